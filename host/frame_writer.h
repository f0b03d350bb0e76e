// Encodes the frames the parent sends (the frame is described in
// protocol/frame.h). The whole frame, length and body, is built in one
// buffer so that it goes out in one send: with the length and the body sent
// apart, the body would wait behind the agent's delayed acknowledgement.
#ifndef HOST_FRAME_WRITER_H_
#define HOST_FRAME_WRITER_H_

#include <string>
#include <string_view>

#include "platform/plist/value.h"

namespace host {

/// Appends the length field of body, then body, to *frame.
void AppendFrame(std::string_view body, std::string* frame);

/// *frame becomes the frame of message. False (and *frame empty) when the
/// message cannot be serialised.
bool EncodeFrame(const plist::Dictionary& message, std::string* frame);

}  // namespace host

#endif  // HOST_FRAME_WRITER_H_
