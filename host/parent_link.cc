/*
 * Carries dictionaries to and from an agent over one stream socket. An outgoing message is encoded
 * whole before its first byte is written, so one that cannot be encoded leaves the stream
 * untouched. Incoming bytes collect in reader_, which both receiving methods draw on.
 */
#include "host/parent_link.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "host/frame_writer.h"
#include "protocol/message_keys.h"

namespace host {
namespace {

bool WriteFully(int fd, const void* buffer, size_t n) {
  auto* p = static_cast<const uint8_t*>(buffer);
  while (n > 0) {
    // MSG_NOSIGNAL makes a closed peer a false return instead of a SIGPIPE. A send may be partial:
    // if 4 of 10 bytes go, the next pass sends 6 from p + 4.
    const ssize_t sent = send(fd, p, n, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    p += sent;
    n -= size_t(sent);
  }
  return true;
}

}  // namespace

ParentLink::ParentLink(int socket) : socket_(socket) {}

ParentLink::~ParentLink() { Close(); }

bool ParentLink::Send(const plist::Dictionary& message) {
  std::string frame;
  if (!EncodeFrame(message, &frame)) return false;
  return WriteFully(socket_, frame.data(), frame.size());
}

bool ParentLink::SendRaw(const void* bytes, size_t length) { return WriteFully(socket_, bytes, length); }

bool ParentLink::ReplyToRequest(bool grant) {
  plist::Dictionary reply;
  if (!grant) reply.Set(protocol::kCancelKey, plist::Number::SInt32(1));
  return Send(reply);
}

FrameReader::Result ParentLink::ReadAvailable(std::vector<plist::DictionaryPtr>* messages) {
  if (socket_ < 0) return FrameReader::Result::kClosed;
  return reader_.ReadAvailable(socket_, messages);
}

ReceiveResult ParentLink::Receive(plist::DictionaryPtr* message, bool wait) {
  for (;;) {
    switch (reader_.Next(message)) {
      case FrameReader::Frame::kMessage:
        return ReceiveResult::kMessage;
      case FrameReader::Frame::kBadBody:
        return ReceiveResult::kBadFrame;
      case FrameReader::Frame::kIncomplete:
        break;
    }
    // Tested only once Next has no whole frame left, so frames buffered before the close are still
    // delivered.
    if (socket_ < 0 || closed_by_peer_) return ReceiveResult::kClosed;
    struct pollfd pfd = {socket_, POLLIN, 0};
    const int ready = poll(&pfd, 1, wait ? -1 : 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return ReceiveResult::kNothing;
    if (ready < 0 || reader_.Fill(socket_) == FrameReader::Result::kClosed) closed_by_peer_ = true;
  }
}

void ParentLink::Close() {
  if (socket_ >= 0) close(socket_);
  // Keeps the destructor, after an explicit Close, from closing a descriptor number that may since
  // have been reused.
  socket_ = -1;
}

}  // namespace host
