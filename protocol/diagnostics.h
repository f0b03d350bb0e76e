// Lines the agent writes to its system log (copied to its standard error,
// which the parent captures) that the parent reads back: it quotes the
// reason a publish step gives when the step fails.
//
//   kScriptErrorPrefix + the script engine's error text
//   kUploadNotStartedPrefix + why the upload program was not started
#ifndef PROTOCOL_DIAGNOSTICS_H_
#define PROTOCOL_DIAGNOSTICS_H_

namespace protocol {

inline constexpr char kScriptErrorPrefix[] = "OrvelScript Error: ";
inline constexpr char kUploadNotStartedPrefix[] = "Upload not started: ";

}  // namespace protocol

#endif  // PROTOCOL_DIAGNOSTICS_H_
