// Finding out which process made a loopback TCP connection: the kernel's
// socket table (/proc/net/tcp) gives the inode of the connecting socket, and
// the process's descriptor links (/proc/PID/fd/N -> "socket:[INODE]") tell
// whether it holds that socket.
#include <dirent.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/agent_process.h"

namespace host {
namespace {

constexpr char kLoopbackHex[] = "0100007F";  // 127.0.0.1 as the table prints it

// The inode of the socket whose local end is 127.0.0.1:local_port and whose
// remote end is 127.0.0.1:remote_port; 0 when the table has none.
unsigned long FindSocketInode(uint16_t local_port, uint16_t remote_port) {
  FILE* table = fopen("/proc/net/tcp", "re");
  if (!table) return 0;
  char line[512];
  unsigned long found = 0;
  if (!fgets(line, sizeof line, table)) {  // header
    fclose(table);
    return 0;
  }
  while (!found && fgets(line, sizeof line, table)) {
    // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode"
    char local_ip[16], remote_ip[16];
    unsigned local, remote, state, uid;
    unsigned long inode;
    int n = sscanf(line, " %*d: %8[0-9A-Fa-f]:%x %8[0-9A-Fa-f]:%x %x %*x:%*x %*x:%*x %*x %u %*d %lu",
                   local_ip, &local, remote_ip, &remote, &state, &uid, &inode);
    if (n != 7) continue;
    if (local == local_port && remote == remote_port && strcmp(local_ip, kLoopbackHex) == 0 &&
        strcmp(remote_ip, kLoopbackHex) == 0) {
      found = inode;
    }
  }
  fclose(table);
  return found;
}

bool HoldsSocket(pid_t pid, unsigned long inode) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* fds = opendir(dir.c_str());
  if (!fds) return false;
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  bool holds = false;
  while (struct dirent* entry = readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    char target[64];
    const ssize_t n = readlink((dir + "/" + entry->d_name).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    if (wanted == target) {
      holds = true;
      break;
    }
  }
  closedir(fds);
  return holds;
}

}  // namespace

bool ConnectionComesFrom(pid_t pid, uint16_t local_port, uint16_t remote_port) {
  const unsigned long inode = FindSocketInode(local_port, remote_port);
  return inode != 0 && HoldsSocket(pid, inode);
}

}  // namespace host
