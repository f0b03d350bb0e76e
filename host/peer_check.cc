// Finding out which process made a loopback TCP connection: the kernel's
// socket table (/proc/net/tcp) gives the inode of the connecting socket, and
// the process's descriptor links (/proc/PID/fd/N -> "socket:[INODE]") tell
// whether it holds that socket. Both are read through the kernel layer.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "host/agent_process.h"
#include "platform/kernel/proc_file.h"

namespace host {
namespace {

constexpr std::string_view kLoopbackHex = "0100007F";  // 127.0.0.1 as the table prints it
// The table of a busy machine runs to megabytes; past this it is not read.
constexpr size_t kMaxTableBytes = size_t{64} << 20;

std::string Failed(const char* what, int err) { return std::string(what) + ": " + strerror(err); }

// The inode of the socket whose local end is 127.0.0.1:local_port and whose
// remote end is 127.0.0.1:remote_port: 0 when the table has none, -1 (with
// *why) when the table cannot be read.
long long FindSocketInode(uint16_t local_port, uint16_t remote_port, std::string* why) {
  kernel::FileBuffer table;
  if (const int err = table.ReadAtMost(AT_FDCWD, "/proc/net/tcp", kMaxTableBytes); err != 0) {
    *why = Failed("/proc/net/tcp", err);
    return -1;
  }
  std::string_view text = table.text();
  text.remove_prefix(std::min(text.size(), text.find('\n') + 1));  // the header
  while (!text.empty()) {
    const size_t end = std::min(text.size(), text.find('\n'));
    const std::string line(text.substr(0, end));
    text.remove_prefix(std::min(text.size(), end + 1));
    // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode"
    char local_ip[16], remote_ip[16];
    unsigned local, remote, state, uid;
    unsigned long inode;
    const int n =
        sscanf(line.c_str(), " %*d: %8[0-9A-Fa-f]:%x %8[0-9A-Fa-f]:%x %x %*x:%*x %*x:%*x %*x %u %*d %lu",
               local_ip, &local, remote_ip, &remote, &state, &uid, &inode);
    if (n == 7 && local == local_port && remote == remote_port && local_ip == kLoopbackHex &&
        remote_ip == kLoopbackHex) {
      return static_cast<long long>(inode);
    }
  }
  return 0;
}

// Whether pid holds the socket: 1, 0, or -1 (with *why) when its
// descriptors cannot be listed.
int HoldsSocket(pid_t pid, unsigned long long inode, std::string* why) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  kernel::UniqueFd fd = kernel::OpenAt(AT_FDCWD, dir.c_str(), O_DIRECTORY);
  if (!fd.valid()) {
    *why = Failed(dir.c_str(), errno);
    return -1;
  }
  DIR* fds = fdopendir(fd.get());
  if (!fds) {
    *why = Failed(dir.c_str(), errno);
    return -1;
  }
  const int dir_fd = fd.Release();  // closedir closes it
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  int holds = 0;
  while (struct dirent* entry = readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    char target[64];
    const ssize_t n = readlinkat(dir_fd, entry->d_name, target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    if (wanted == target) {
      holds = 1;
      break;
    }
  }
  closedir(fds);
  return holds;
}

}  // namespace

PeerVerdict WhoConnected(pid_t pid, uint16_t local_port, uint16_t remote_port, std::string* why) {
  std::string ignored;
  if (!why) why = &ignored;
  const long long inode = FindSocketInode(local_port, remote_port, why);
  if (inode < 0) return PeerVerdict::kUnknown;
  if (inode == 0) return PeerVerdict::kStranger;
  const int holds = HoldsSocket(pid, static_cast<unsigned long long>(inode), why);
  return holds < 0 ? PeerVerdict::kUnknown : holds ? PeerVerdict::kChild : PeerVerdict::kStranger;
}

}  // namespace host
