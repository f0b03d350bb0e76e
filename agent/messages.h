// The messages in which the agent tells its parent what it is doing. Each
// builds one dictionary and sends it at once on gSocket; none waits, returns
// a result or reports a failure (a failed send only sets gWriteFail).
//
//   status          "status" string, "progress" real (32-bit), "operation" integer (32-bit)
//   progress        "progress" real (32-bit), "operation" integer (32-bit)
//   status + range  "status", "offset" integer (64-bit), "length" integer (64-bit), "operation"
//   error           "errorCode" integer (32-bit)
//   error + text    "errorCode", "errorMessage" string
//   log             "log" string
#ifndef AGENT_MESSAGES_H_
#define AGENT_MESSAGES_H_

#include <cstdint>
#include <string>

void SBUpdateStatus(const std::string& status, float progress, int32_t operation);
void SBSetProgress(float progress, int32_t operation);
void SBUpdateStatusOffsetLength(const std::string& status, int64_t offset, int64_t length, int32_t operation);
void SBSendError(int32_t error_code);
void SBSendErrorMessage(int32_t error_code, const std::string& message);
void SBLog(const std::string& text);

/// Phase names of status messages.
inline constexpr char kExportState[] = "ExportState";
inline constexpr char kPublishState[] = "PublishState";
inline constexpr char kUploadingState[] = "VEVOCastUploadingState";

#endif  // AGENT_MESSAGES_H_
