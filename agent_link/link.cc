#include "agent_link/link.h"

#include <arpa/inet.h>
#include <errno.h>
#include <sys/select.h>
#include <sys/socket.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "platform/big_endian.h"
#include "platform/plist/xml.h"
#include "protocol/agent_exit.h"
#include "protocol/frame.h"

int gSocket = -1;
plist::DictionaryPtr gParams;
bool gReadFail = false;
bool gWriteFail = false;
int32_t gCanceled = 0;

namespace {

using protocol::kFrameHeaderSize;

// True when a byte (or the end of the stream) is pending. An error of the
// readiness check itself counts as pending, so that the read that follows
// reports it.
bool Pending(int socket) {
  if (socket < 0 || socket >= FD_SETSIZE) return true;
  fd_set read_set;
  FD_ZERO(&read_set);
  FD_SET(socket, &read_set);
  struct timeval zero = {0, 0};
  return select(socket + 1, &read_set, nullptr, nullptr, &zero) != 0;
}

// Moves exactly n bytes through move(offset, count), a recv or a send of
// part of the field; false when the stream ends or fails first. One call
// moves at most about 2 GiB, and a signal (a stop and continue, as job
// control or a debugger does) ends its wait early, so the transfer goes on
// until the count is complete.
template <class Move>
bool MoveAll(size_t n, Move move) {
  size_t done = 0;
  while (done < n) {
    const ssize_t moved = move(done, n - done);
    if (moved > 0) {
      done += size_t(moved);
    } else if (moved == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

bool RecvAll(int socket, uint8_t* p, size_t n) {
  return MoveAll(n, [&](size_t at, size_t count) { return recv(socket, p + at, count, MSG_WAITALL); });
}

// MSG_NOSIGNAL: a parent that has gone must show as a failed send, not end
// the process; unlike ignoring SIGPIPE it leaves launched programs alone.
bool SendAll(int socket, const char* p, size_t n) {
  return MoveAll(n, [&](size_t at, size_t count) { return send(socket, p + at, count, MSG_NOSIGNAL); });
}

}  // namespace

plist::DictionaryPtr SBRecvDictionary(int socket, bool wait) {
  if (!wait && !Pending(socket)) return nullptr;

  uint8_t length_bytes[kFrameHeaderSize];
  if (!RecvAll(socket, length_bytes, kFrameHeaderSize)) {
    gReadFail = true;
    return nullptr;
  }
  const uint32_t length = LoadBigEndian32(length_bytes);

  // The parent may announce any length; one for which no buffer can be had
  // is treated like a short read.
  std::unique_ptr<uint8_t[]> body(new (std::nothrow) uint8_t[length ? length : 1]);
  if (!body) {
    gReadFail = true;
    return nullptr;
  }
  if (!RecvAll(socket, body.get(), length)) {
    gReadFail = true;
    return nullptr;
  }
  // Parsed where it lies, so that the body is not copied. An empty body
  // does not parse; neither does one whose top-level value is not a
  // dictionary, nor one the reader has no memory for. None is a link
  // failure.
  return plist::ReadXmlDictionaryInPlace(body.get(), length);
}

plist::DictionaryPtr SBReadDictionary(bool wait) { return SBRecvDictionary(gSocket, wait); }

void SBSendUpdate(int socket, const plist::Dictionary& message) {
  std::string xml;
  // A body the 32-bit length cannot announce is as unwritable as one the
  // serialiser refuses: sent, it would wrap and break the stream.
  if (!plist::WriteXml(message, &xml) || xml.size() > protocol::kMaxFrameBody)
    exit(protocol::kExitEncodeFailed);

  uint8_t length_bytes[kFrameHeaderSize];
  StoreBigEndian32(length_bytes, uint32_t(xml.size()));
  if (!SendAll(socket, reinterpret_cast<const char*>(length_bytes), kFrameHeaderSize)) gWriteFail = true;
  if (!SendAll(socket, xml.data(), xml.size())) gWriteFail = true;
}
