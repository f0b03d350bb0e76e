// Reads the frames an agent sends (the link's frame: a 4-byte big-endian
// body length, then an XML property-list body; see agent/link.h) without
// ever blocking, so that one agent that stops in the middle of a frame
// cannot hold up the parent's other agents, its display or a cancel.
#ifndef HOST_FRAME_READER_H_
#define HOST_FRAME_READER_H_

#include <cstdint>
#include <string>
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
  /// is not a property-list dictionary is skipped.
  Result ReadAvailable(int socket, std::vector<plist::DictionaryPtr>* messages);

  /// Bytes received that do not make a whole frame yet.
  size_t pending_bytes() const { return buffer_.size() - start_; }

 private:
  void TakeFrames(std::vector<plist::DictionaryPtr>* messages);

  std::string buffer_;
  size_t start_ = 0;  // where the first unparsed frame begins
};

}  // namespace host

#endif  // HOST_FRAME_READER_H_
