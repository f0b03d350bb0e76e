// Decodes the frames an agent sends (the frame is described in
// protocol/frame.h) and reads them without ever blocking, so that one agent
// that stops in the middle of a frame cannot hold up the parent's other
// agents, its display or a cancel.
#ifndef HOST_FRAME_READER_H_
#define HOST_FRAME_READER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/plist/value.h"

namespace host {

class FrameReader {
 public:
  enum class Result {
    kFrames,  // every complete frame that was pending is in *messages
    kClosed,  // the agent closed its end (or the read failed); pending frames are still returned
  };

  /// Reads what the socket holds now (it must be non-blocking or known to be
  /// readable) and appends every complete frame to *messages. A body that
  /// is not a property-list dictionary is skipped (and counted in
  /// bad_frames).
  Result ReadAvailable(int socket, std::vector<plist::DictionaryPtr>* messages);

  /// Reads what the socket holds now into the buffer, without taking frames
  /// off it (see Next).
  Result Fill(int socket);
  /// Adds bytes received by other means.
  void Append(std::string_view bytes);

  enum class Frame {
    kMessage,     // *message holds the first buffered frame's dictionary
    kBadBody,     // the first buffered frame's body is not a dictionary
    kIncomplete,  // no whole frame is buffered
  };
  /// Takes the first whole frame off the buffer.
  Frame Next(plist::DictionaryPtr* message);

  /// Bytes received that do not make a whole frame yet.
  size_t pending_bytes() const { return buffer_.size() - start_; }
  /// Frames skipped by ReadAvailable because their body did not parse.
  size_t bad_frames() const { return bad_frames_; }

 private:
  // One read of at most one chunk; got is what recv returned.
  ssize_t ReadChunk(int socket);
  void TakeFrames(std::vector<plist::DictionaryPtr>* messages);
  void Compact();

  std::string buffer_;
  size_t start_ = 0;  // where the first unparsed frame begins
  size_t bad_frames_ = 0;
};

/// Makes the next acknowledgements on the link go out at once. The agent
/// sends a frame's length and body with two calls; with the usual delayed
/// acknowledgement, the body would wait up to 40 ms behind the length.
/// Called after every receive (the kernel clears the setting again).
void AcknowledgeAtOnce(int socket);

}  // namespace host

#endif  // HOST_FRAME_READER_H_
