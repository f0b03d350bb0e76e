#include "agent/link.h"

#include <arpa/inet.h>
#include <sys/select.h>
#include <sys/socket.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "platform/big_endian.h"
#include "platform/plist/xml.h"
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

}  // namespace

plist::DictionaryPtr SBRecvDictionary(int socket, bool wait) {
  if (!wait && !Pending(socket)) return nullptr;

  uint8_t length_bytes[kFrameHeaderSize];
  if (recv(socket, length_bytes, kFrameHeaderSize, MSG_WAITALL) != ssize_t(kFrameHeaderSize)) {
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
  if (length > 0 && recv(socket, body.get(), length, MSG_WAITALL) != ssize_t(length)) {
    gReadFail = true;
    return nullptr;
  }
  // An empty body does not parse; neither does one whose top-level value is
  // not a dictionary. Neither is a link failure.
  return plist::ReadXmlDictionary(body.get(), length);
}

plist::DictionaryPtr SBReadDictionary(bool wait) { return SBRecvDictionary(gSocket, wait); }

void SBSendUpdate(int socket, const plist::Dictionary& message) {
  std::string xml;
  if (!plist::WriteXml(message, &xml)) exit(-4);

  // MSG_NOSIGNAL: a parent that has gone must show as a short send, not end
  // the process; unlike ignoring SIGPIPE it leaves launched programs alone.
  const uint32_t length = uint32_t(xml.size());
  uint8_t length_bytes[kFrameHeaderSize];
  StoreBigEndian32(length_bytes, length);
  if (send(socket, length_bytes, kFrameHeaderSize, MSG_NOSIGNAL) != ssize_t(kFrameHeaderSize))
    gWriteFail = true;
  if (send(socket, xml.data(), xml.size(), MSG_NOSIGNAL) != ssize_t(xml.size())) gWriteFail = true;
}
