// The messages of the parent link: the keys of every dictionary either side
// sends after the job, the resource names and the status phases.
//
// Agent to parent:
//   status          kStatusKey string, kProgressKey real (32-bit), kOperationKey integer (32-bit)
//   progress        kProgressKey real (32-bit), kOperationKey integer (32-bit)
//   status + range  kStatusKey, kOffsetKey integer (64-bit), kLengthKey integer (64-bit), kOperationKey
//   error           kErrorCodeKey integer (32-bit)
//   error + text    kErrorCodeKey, kErrorMessageKey string
//   log             kLogKey string
//   one-entry dictionaries:
//     kRequestResourceKey = name   answered by exactly one frame
//     kReleaseResourceKey = name
//     kRegisterFileKey    = path   an output file about to be written
//     kUnregisterFileKey  = path
//
// Parent to agent: the reply to a request (empty: granted), and cancel
// requests at any time; only their kCancelKey entry (an integer, non-zero =
// cancel) is read.
#ifndef PROTOCOL_MESSAGE_KEYS_H_
#define PROTOCOL_MESSAGE_KEYS_H_

namespace protocol {

inline constexpr char kStatusKey[] = "status";
inline constexpr char kProgressKey[] = "progress";
inline constexpr char kOperationKey[] = "operation";
inline constexpr char kOffsetKey[] = "offset";
inline constexpr char kLengthKey[] = "length";
inline constexpr char kErrorCodeKey[] = "errorCode";
inline constexpr char kErrorMessageKey[] = "errorMessage";
inline constexpr char kLogKey[] = "log";

inline constexpr char kRequestResourceKey[] = "requestResource";
inline constexpr char kReleaseResourceKey[] = "releaseResource";
inline constexpr char kRegisterFileKey[] = "registerFile";
inline constexpr char kUnregisterFileKey[] = "unregisterFile";

inline constexpr char kCancelKey[] = "Cancel";

/// Resource names: "CPU" for the movie export, flatten and export session,
/// the script resource for the script publish step, "Network" for the
/// upload.
inline constexpr char kResourceCPU[] = "CPU";
inline constexpr char kResourceScript[] = "OrvelScript";
inline constexpr char kResourceNetwork[] = "Network";

/// Phase names of status messages.
inline constexpr char kExportState[] = "ExportState";
inline constexpr char kPublishState[] = "PublishState";
inline constexpr char kUploadingState[] = "VEVOCastUploadingState";

}  // namespace protocol

#endif  // PROTOCOL_MESSAGE_KEYS_H_
