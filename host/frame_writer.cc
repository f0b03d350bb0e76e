/*
 * Builds outgoing frames: a big-endian 32-bit body length, then the body. EncodeFrame serialises a
 * dictionary to XML and passes it to AppendFrame, which can also be used alone for a body that is
 * ready.
 */
#include "host/frame_writer.h"

#include "platform/big_endian.h"
#include "platform/plist/xml.h"
#include "protocol/frame.h"

namespace host {

void AppendFrame(std::string_view body, std::string* frame) {
  uint8_t length[protocol::kFrameHeaderSize];
  // The length counts the body only, not the header: a body of 5 bytes is preceded by 00 00 00 05.
  StoreBigEndian32(length, uint32_t(body.size()));
  frame->append(reinterpret_cast<const char*>(length), sizeof length);
  frame->append(body);
}

bool EncodeFrame(const plist::Dictionary& message, std::string* frame) {
  // Cleared before anything can fail, so a failure cannot leave an earlier frame behind to be
  // sent.
  frame->clear();
  std::string xml;
  // The XML goes to a string of its own because its length must be written ahead of it.
  if (!plist::WriteXml(message, &xml)) return false;
  frame->reserve(protocol::kFrameHeaderSize + xml.size());
  AppendFrame(xml, frame);
  return true;
}

}  // namespace host
