#include "host/frame_reader.h"

#include <sys/socket.h>

#include <cerrno>

#include "host/agent_process.h"
#include "platform/big_endian.h"
#include "platform/plist/xml.h"
#include "protocol/frame.h"

namespace host {
namespace {

using protocol::kFrameHeaderSize;
constexpr size_t kReadChunk = 64 * 1024;
constexpr int kReadsPerCall = 16;  // bounds the time one agent can take

}  // namespace

FrameReader::Result FrameReader::ReadAvailable(int socket, std::vector<plist::DictionaryPtr>* messages) {
  for (int i = 0; i < kReadsPerCall; ++i) {
    const size_t old_size = buffer_.size();
    buffer_.resize(old_size + kReadChunk);
    const ssize_t got = recv(socket, buffer_.data() + old_size, kReadChunk, MSG_DONTWAIT);
    AcknowledgeAtOnce(socket);
    buffer_.resize(old_size + size_t(got > 0 ? got : 0));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (got <= 0) {
      TakeFrames(messages);
      return Result::kClosed;
    }
    TakeFrames(messages);
    if (size_t(got) < kReadChunk) break;
  }
  return Result::kFrames;
}

void FrameReader::TakeFrames(std::vector<plist::DictionaryPtr>* messages) {
  for (;;) {
    if (buffer_.size() - start_ < kFrameHeaderSize) break;
    const auto* p = reinterpret_cast<const uint8_t*>(buffer_.data() + start_);
    const size_t length = LoadBigEndian32(p);
    if (buffer_.size() - start_ - kFrameHeaderSize < length) break;
    if (plist::DictionaryPtr message = plist::ReadXmlDictionary(p + kFrameHeaderSize, length)) {
      messages->push_back(std::move(message));
    }
    start_ += kFrameHeaderSize + length;
  }
  // Drop what has been parsed once it is most of the buffer.
  if (start_ > 0 && start_ * 2 >= buffer_.size()) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
}

}  // namespace host
