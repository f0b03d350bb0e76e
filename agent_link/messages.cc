/*
 * Packs status, progress, errors and log text into dictionaries under the protocol's keys and
 * passes them to SBSendUpdate through Send. Each dictionary lives only for its call, so messages
 * share no state but the socket and the link's flags. gSocket must be connected first.
 */
#include "agent_link/messages.h"

#include "agent_link/link.h"

namespace {

using plist::Number;

// May not return: SBSendUpdate ends the process when the message cannot be serialised.
void Send(plist::Dictionary& message) { SBSendUpdate(gSocket, message); }

}  // namespace

void SBUpdateStatus(const std::string& status, float progress, int32_t operation) {
  plist::Dictionary message;
  message.Set(protocol::kStatusKey, plist::MakeString(status));
  message.Set(protocol::kProgressKey, Number::Float32(progress));
  message.Set(protocol::kOperationKey, Number::SInt32(operation));
  Send(message);
}

void SBSetProgress(float progress, int32_t operation) {
  plist::Dictionary message;
  message.Set(protocol::kProgressKey, Number::Float32(progress));
  message.Set(protocol::kOperationKey, Number::SInt32(operation));
  Send(message);
}

// Offset and length go out as 64-bit integers, since a position such as 5000000000 does not fit in
// 32 bits; the operation stays 32-bit.
void SBUpdateStatusOffsetLength(const std::string& status, int64_t offset, int64_t length,
                                int32_t operation) {
  plist::Dictionary message;
  message.Set(protocol::kStatusKey, plist::MakeString(status));
  message.Set(protocol::kOffsetKey, Number::SInt64(offset));
  message.Set(protocol::kLengthKey, Number::SInt64(length));
  message.Set(protocol::kOperationKey, Number::SInt32(operation));
  Send(message);
}

void SBSendError(int32_t error_code) {
  plist::Dictionary message;
  message.Set(protocol::kErrorCodeKey, Number::SInt32(error_code));
  Send(message);
}

// The code travels under the same key as in SBSendError, with the text as an additional entry.
void SBSendErrorMessage(int32_t error_code, const std::string& text) {
  plist::Dictionary message;
  message.Set(protocol::kErrorCodeKey, Number::SInt32(error_code));
  message.Set(protocol::kErrorMessageKey, plist::MakeString(text));
  Send(message);
}

void SBLog(const std::string& text) {
  plist::Dictionary message;
  message.Set(protocol::kLogKey, plist::MakeString(text));
  Send(message);
}
