// Lines the agent writes to its system log (copied to its standard error,
// which the parent captures) that the parent reads back; the first also
// reaches the parent as a "log" message on the link: it quotes the
// reason a publish step gives when the step fails, and says when a script
// ran without its dynamic call.
//
//   kScriptErrorPrefix + the script engine's error text
//   kUploadNotStartedPrefix + why the upload program was not started
//   kUnmatchedPrefix + "[[' : " + the script's first line
//   kKeyPrefix + key + kNotFoundSuffix
#ifndef PROTOCOL_DIAGNOSTICS_H_
#define PROTOCOL_DIAGNOSTICS_H_

namespace protocol {

inline constexpr char kScriptErrorPrefix[] = "OrvelScript Error: ";
inline constexpr char kUploadNotStartedPrefix[] = "Upload not started: ";
inline constexpr char kUnmatchedPrefix[] = "Unmatched '";
inline constexpr char kKeyPrefix[] = "Key:";
inline constexpr char kNotFoundSuffix[] = " not found";

}  // namespace protocol

#endif  // PROTOCOL_DIAGNOSTICS_H_
