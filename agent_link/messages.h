// The messages in which the agent tells its parent what it is doing. Each
// builds one dictionary and sends it at once on gSocket; none waits, returns
// a result or reports a failure (a failed send only sets gWriteFail).
//
// Their keys are in protocol/messages.h.
#ifndef AGENT_LINK_MESSAGES_H_
#define AGENT_LINK_MESSAGES_H_

#include <cstdint>
#include <string>

#include "protocol/message_keys.h"

void SBUpdateStatus(const std::string& status, float progress, int32_t operation);
void SBSetProgress(float progress, int32_t operation);
void SBUpdateStatusOffsetLength(const std::string& status, int64_t offset, int64_t length, int32_t operation);
void SBSendError(int32_t error_code);
void SBSendErrorMessage(int32_t error_code, const std::string& message);
void SBLog(const std::string& text);

#endif  // AGENT_LINK_MESSAGES_H_
