/*
 * Finds a process's sockets by reading the links in its /proc fd directory, which look like
 * "socket:[12345]".
 */
#include "tests/support/process_sockets.h"

#include <unistd.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace testing_support {

std::vector<int> SocketDescriptors(pid_t pid) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::vector<int> sockets;
  for (const std::string& fd : DirectoryEntries(fds)) {
    // readlink adds no terminator; the zeroed last byte supplies it.
    char target[64] = {};
    if (readlink((fds + "/" + fd).c_str(), target, sizeof target - 1) <= 0) continue;
    if (std::string(target).rfind("socket:", 0) == 0) sockets.push_back(std::stoi(fd));
  }
  return sockets;
}

}  // namespace testing_support
