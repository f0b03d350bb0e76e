// libFuzzer target for the agent's frame reader: the input is what the
// parent sends on the link, read frame by frame until the stream ends.
//
// Each announced length is first brought within what the input still holds
// (plus a little, so that a frame cut short by the end of the stream stays
// in reach): the agent allocates whatever a frame announces, and runs that
// wait on gigabyte allocations for bodies that never come explore nothing.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "agent_link/link.h"
#include "platform/big_endian.h"
#include "protocol/frame.h"

namespace {

constexpr size_t kMaxInput = 1 << 20;
constexpr uint32_t kSlack = 64;

std::string CapLengths(const uint8_t* data, size_t size) {
  std::string stream;
  size_t at = 0;
  while (size - at >= protocol::kFrameHeaderSize) {
    uint32_t length = LoadBigEndian32(data + at);
    at += protocol::kFrameHeaderSize;
    const size_t rest = size - at;
    if (length > rest + kSlack) length = uint32_t(length % (rest + kSlack + 1));
    uint8_t header[protocol::kFrameHeaderSize];
    StoreBigEndian32(header, length);
    stream.append(reinterpret_cast<const char*>(header), sizeof header);
    const size_t body = std::min<size_t>(length, rest);
    stream.append(reinterpret_cast<const char*>(data + at), body);
    at += body;
  }
  stream.append(reinterpret_cast<const char*>(data + at), size - at);
  return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  const std::string stream = CapLengths(data, size);
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  const int buffer = 4 << 20;
  setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  if (write(fds[1], stream.data(), stream.size()) != ssize_t(stream.size())) {
    close(fds[0]);
    close(fds[1]);
    return 0;
  }
  shutdown(fds[1], SHUT_WR);
  gReadFail = false;
  // A length beyond the end of the stream ends in a short read, so this
  // loop always ends.
  while (!gReadFail) SBRecvDictionary(fds[0], false);
  close(fds[0]);
  close(fds[1]);
  return 0;
}
