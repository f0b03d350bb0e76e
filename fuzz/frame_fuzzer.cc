// libFuzzer target for the agent's frame reader: the input is what the
// parent sends on the link, read frame by frame until the stream ends.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "agent/link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  const int buffer = 4 << 20;
  setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  if (write(fds[1], data, size) != ssize_t(size)) {
    close(fds[0]);
    close(fds[1]);
    return 0;
  }
  shutdown(fds[1], SHUT_WR);
  gReadFail = false;
  // Announced lengths beyond the input end in a short read, so this loop
  // always ends.
  while (!gReadFail) SBRecvDictionary(fds[0], false);
  close(fds[0]);
  close(fds[1]);
  return 0;
}
