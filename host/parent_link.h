// The parent's end of one agent's link: a connected stream socket, written
// in whole frames and read without blocking.
#ifndef HOST_PARENT_LINK_H_
#define HOST_PARENT_LINK_H_

#include <cstddef>
#include <vector>

#include "host/frame_reader.h"
#include "platform/plist/value.h"

namespace host {

enum class ReceiveResult {
  kMessage,   // *message holds one dictionary
  kNothing,   // no whole frame pending (polling only)
  kClosed,    // the agent closed its end (or a read failed)
  kBadFrame,  // a frame arrived whose body is not a dictionary
};

class ParentLink {
 public:
  /// Takes ownership of socket (closed by Close or the destructor).
  explicit ParentLink(int socket);
  ~ParentLink();
  ParentLink(const ParentLink&) = delete;
  ParentLink& operator=(const ParentLink&) = delete;

  /// Sends one frame, whole; false when it cannot be serialised or the send
  /// failed.
  bool Send(const plist::Dictionary& message);
  /// Sends raw bytes as they are (tests of malformed frames).
  bool SendRaw(const void* bytes, size_t length);
  /// The reply to a resource request: granted ({}), or refused with a
  /// cancel (kCancelKey 1).
  bool ReplyToRequest(bool grant);
  /// A cancel request (kCancelKey 1).
  bool SendCancel() { return ReplyToRequest(false); }

  /// Every complete frame the socket holds now, without blocking (see
  /// FrameReader::ReadAvailable).
  FrameReader::Result ReadAvailable(std::vector<plist::DictionaryPtr>* messages);
  /// One frame; with wait false returns kNothing when no whole frame is
  /// pending. Do not mix with ReadAvailable on one link: both take frames
  /// from the same buffer, in order.
  ReceiveResult Receive(plist::DictionaryPtr* message, bool wait);
  /// Frames whose body did not parse, skipped by ReadAvailable.
  size_t bad_frames() const { return reader_.bad_frames(); }

  /// Closes the socket (the agent sees end of stream); -1 afterwards.
  void Close();
  int socket() const { return socket_; }

 private:
  int socket_;
  bool closed_by_peer_ = false;
  FrameReader reader_;
};

}  // namespace host

#endif  // HOST_PARENT_LINK_H_
