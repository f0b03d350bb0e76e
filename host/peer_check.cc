// Finding out which process made a loopback TCP connection: the kernel
// gives the inode of the connecting socket (asked through sock_diag netlink
// for that one socket, by its addresses and ports; where netlink is refused,
// or finds nothing, read from its socket table /proc/net/tcp), and the
// process's descriptor links (/proc/PID/fd/N -> "socket:[INODE]") tell
// whether it holds that socket. The files are read through the kernel layer.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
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
long long FindSocketInodeInTable(uint16_t local_port, uint16_t remote_port, std::string* why) {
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

// How long the kernel may take to answer one lookup: it answers at once,
// so this only bounds a kernel that never does.
constexpr int kDiagReplyTimeoutMs = 1000;

// What a sock_diag lookup found.
enum class DiagAnswer {
  kFound,     // *inode is the socket's
  kNotFound,  // the kernel found no such socket, or has no TCP lookup to ask
  kRefused,   // netlink or its sock_diag family is not ours to use here
  kFailed,    // *why: a descriptor shortage, a broken answer
};

// Errors that mean "this process may not ask the kernel this way" rather
// than "the kernel could not answer": the socket table is read instead.
bool Refused(int err) {
  return err == EPERM || err == EACCES || err == EAFNOSUPPORT || err == EPROTONOSUPPORT || err == ENOSYS ||
         err == EINVAL || err == EOPNOTSUPP;
}

// Asks the kernel for the one TCP socket whose local end is
// 127.0.0.1:local_port and whose remote end is 127.0.0.1:remote_port.
DiagAnswer LookUpSocket(uint16_t local_port, uint16_t remote_port, unsigned long long* inode,
                        std::string* why) {
  kernel::UniqueFd fd(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!fd.valid()) {
    if (Refused(errno)) return DiagAnswer::kRefused;
    *why = Failed("sock_diag socket", errno);
    return DiagAnswer::kFailed;
  }
  struct {
    struct nlmsghdr header;
    struct inet_diag_req_v2 body;
  } request;
  memset(&request, 0, sizeof request);
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;  // one socket, no dump
  request.header.nlmsg_seq = 1;
  request.body.sdiag_family = AF_INET;
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = ~0u;
  request.body.id.idiag_sport = htons(local_port);
  request.body.id.idiag_dport = htons(remote_port);
  request.body.id.idiag_src[0] = htonl(INADDR_LOOPBACK);
  request.body.id.idiag_dst[0] = htonl(INADDR_LOOPBACK);
  request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  struct sockaddr_nl kernel_address;
  memset(&kernel_address, 0, sizeof kernel_address);
  kernel_address.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    sent = sendto(fd.get(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel_address),
                  sizeof kernel_address);
  } while (sent < 0 && errno == EINTR);
  if (sent != ssize_t(sizeof request)) {
    if (sent < 0 && Refused(errno)) return DiagAnswer::kRefused;
    *why = Failed("sock_diag request", sent < 0 ? errno : EIO);
    return DiagAnswer::kFailed;
  }
  struct pollfd ready = {fd.get(), POLLIN, 0};
  int polled;
  do {
    polled = poll(&ready, 1, kDiagReplyTimeoutMs);
  } while (polled < 0 && errno == EINTR);
  if (polled <= 0) {
    *why = Failed("sock_diag reply", polled < 0 ? errno : ETIMEDOUT);
    return DiagAnswer::kFailed;
  }
  // One message: the socket's description, or an error.
  alignas(struct nlmsghdr) char reply[1024];
  ssize_t got;
  do {
    got = recv(fd.get(), reply, sizeof reply, MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    *why = Failed("sock_diag reply", errno);
    return DiagAnswer::kFailed;
  }
  const auto* header = reinterpret_cast<const struct nlmsghdr*>(reply);
  if (!NLMSG_OK(header, size_t(got))) {
    *why = Failed("sock_diag reply", EBADMSG);
    return DiagAnswer::kFailed;
  }
  if (header->nlmsg_type == NLMSG_ERROR) {
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(struct nlmsgerr))) {
      *why = Failed("sock_diag reply", EBADMSG);
      return DiagAnswer::kFailed;
    }
    const int err = -static_cast<const struct nlmsgerr*>(NLMSG_DATA(header))->error;
    // ENOENT: no such socket, or no TCP handler loaded: the table tells.
    if (err == ENOENT) return DiagAnswer::kNotFound;
    if (Refused(err)) return DiagAnswer::kRefused;
    *why = Failed("sock_diag lookup", err);
    return DiagAnswer::kFailed;
  }
  if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
      header->nlmsg_len < NLMSG_LENGTH(sizeof(struct inet_diag_msg))) {
    *why = Failed("sock_diag reply", EBADMSG);
    return DiagAnswer::kFailed;
  }
  const auto* found = static_cast<const struct inet_diag_msg*>(NLMSG_DATA(header));
  // The lookup may settle for a listening socket on the local end: only the
  // very connection counts, as in the table.
  if (found->idiag_family != AF_INET || found->id.idiag_sport != htons(local_port) ||
      found->id.idiag_dport != htons(remote_port) || found->id.idiag_src[0] != htonl(INADDR_LOOPBACK) ||
      found->id.idiag_dst[0] != htonl(INADDR_LOOPBACK) || found->idiag_inode == 0) {
    return DiagAnswer::kNotFound;
  }
  *inode = found->idiag_inode;
  return DiagAnswer::kFound;
}

// As FindSocketInodeInTable, asking the kernel for the one socket first:
// reading the whole table costs milliseconds on a machine with many
// connections. What the lookup does not find is looked for in the table
// too, so that a kernel without the TCP lookup still gets its answer.
long long FindSocketInode(uint16_t local_port, uint16_t remote_port, std::string* why) {
  unsigned long long inode = 0;
  switch (LookUpSocket(local_port, remote_port, &inode, why)) {
    case DiagAnswer::kFound:
      return static_cast<long long>(inode);
    case DiagAnswer::kFailed:
      return -1;
    case DiagAnswer::kNotFound:
    case DiagAnswer::kRefused:
      break;
  }
  return FindSocketInodeInTable(local_port, remote_port, why);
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
