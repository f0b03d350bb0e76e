/*
 * Collects bytes from an agent's socket in one buffer and cuts whole frames off its front. start_
 * marks the first byte not yet parsed; taking a frame only moves it forward, and Compact later
 * removes the bytes before it. ReadAvailable reads and parses in one call, while Fill or Append
 * followed by Next leaves the pace to the caller. Both ways share the buffer, so a frame may
 * arrive in pieces over several calls.
 */
#include "host/frame_reader.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/big_endian.h"
#include "platform/plist/xml.h"
#include "protocol/frame.h"

namespace host {
namespace {

using protocol::kFrameHeaderSize;
// With kReadsPerCall this limits one call to 16 x 64 KiB = 1 MiB; what is left stays in the socket
// for the next call.
constexpr size_t kReadChunk = 64 * 1024;
constexpr int kReadsPerCall = 16;  // bounds the time one agent can take

}  // namespace

void AcknowledgeAtOnce(int socket) {
  const int one = 1;
  // The result is not checked: without the option, data still arrives, only later.
  setsockopt(socket, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

// Grows the buffer by a chunk, receives straight into the new space and trims it to what came, so
// an error or a closed link leaves the buffered bytes as they were. Compact has to run before
// old_size is taken, as it may shorten the buffer.
ssize_t FrameReader::ReadChunk(int socket) {
  Compact();
  const size_t old_size = buffer_.size();
  buffer_.resize(old_size + kReadChunk);
  const ssize_t got = recv(socket, buffer_.data() + old_size, kReadChunk, MSG_DONTWAIT);
  // AcknowledgeAtOnce makes a system call that may change errno, and the callers decide by errno
  // what a failed recv means.
  const int saved = errno;
  AcknowledgeAtOnce(socket);
  buffer_.resize(old_size + size_t(got > 0 ? got : 0));
  errno = saved;
  return got;
}

FrameReader::Result FrameReader::ReadAvailable(int socket, std::vector<plist::DictionaryPtr>* messages) {
  for (int i = 0; i < kReadsPerCall; ++i) {
    const ssize_t got = ReadChunk(socket);
    // An interrupted read counts as one of the kReadsPerCall tries, so repeated signals cannot
    // keep the loop going.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // 0 means the agent closed its end; a negative value here is a real error. Frames already
    // buffered are still handed over before kClosed is reported.
    if (got <= 0) {
      TakeFrames(messages);
      return Result::kClosed;
    }
    TakeFrames(messages);
    // Less than a full chunk means the socket had no more to give just then, which saves a recv
    // that would probably find nothing.
    if (size_t(got) < kReadChunk) break;
  }
  return Result::kFrames;
}

// Reads as ReadAvailable does but parses nothing, so after kClosed too the caller should call Next
// until it returns kIncomplete.
FrameReader::Result FrameReader::Fill(int socket) {
  for (int i = 0; i < kReadsPerCall; ++i) {
    const ssize_t got = ReadChunk(socket);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (got <= 0) return Result::kClosed;
    if (size_t(got) < kReadChunk) break;
  }
  return Result::kFrames;
}

void FrameReader::Append(std::string_view bytes) {
  Compact();
  buffer_.append(bytes);
}

FrameReader::Frame FrameReader::Next(plist::DictionaryPtr* message) {
  if (buffer_.size() - start_ < kFrameHeaderSize) return Frame::kIncomplete;
  const auto* p = reinterpret_cast<const uint8_t*>(buffer_.data() + start_);
  const size_t length = LoadBigEndian32(p);
  // The check above guarantees that the header is there, so the subtraction cannot wrap. Comparing
  // what remains with length also avoids a sum that could overflow. On kIncomplete start_ does not
  // move, and the same frame is tried again once more bytes are in.
  if (buffer_.size() - start_ - kFrameHeaderSize < length) return Frame::kIncomplete;
  *message = plist::ReadXmlDictionary(p + kFrameHeaderSize, length);
  // The frame is passed over whether or not its body parsed; otherwise a bad body would be met
  // again at every call and block the frames behind it.
  start_ += kFrameHeaderSize + length;
  return *message ? Frame::kMessage : Frame::kBadBody;
}

// Stops at the first incomplete frame, whose bytes stay buffered. A bad body is counted, and the
// loop goes on with the next frame.
void FrameReader::TakeFrames(std::vector<plist::DictionaryPtr>* messages) {
  for (;;) {
    plist::DictionaryPtr message;
    const Frame frame = Next(&message);
    if (frame == Frame::kIncomplete) break;
    if (frame == Frame::kMessage) {
      messages->push_back(std::move(message));
    } else {
      ++bad_frames_;
    }
  }
}

// Drops what has been parsed once it is most of the buffer.
void FrameReader::Compact() {
  // Waiting until at least half is parsed means an erase moves no more bytes than it drops: with
  // 600 of 1000 bytes parsed 400 move, with 400 parsed nothing happens yet. A fully parsed buffer
  // is simply emptied.
  if (start_ > 0 && start_ * 2 >= buffer_.size()) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
}

}  // namespace host
