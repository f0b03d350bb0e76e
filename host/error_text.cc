/*
 * Turns the numbers that come back from a job into sentences for people. Status codes and exit
 * statuses are looked up in two constant tables, and what the tables lack falls back to signal
 * names or a general phrase. The line builders put the job's or program's name in front, and two
 * of the functions also search the agent's captured output for marked lines that say more than a
 * number can. Nothing here keeps state, so the functions can be called in any order.
 */
#include "host/error_text.h"

#include <string.h>

#include "protocol/agent_exit.h"
#include "protocol/diagnostics.h"
#include "protocol/status_codes.h"

namespace host {
namespace {

// One row of either table. The text is a string literal, so the tables can be constexpr and the
// pointer stays valid for the whole run.
struct CodeText {
  int32_t code;
  const char* text;
};

// Status codes of the media layer and of the agent's own checks.
constexpr CodeText kStatusCodes[] = {
    {protocol::kIoErr, "a file could not be read or written (disk full or I/O error)"},
    {protocol::kDirNotFound, "the output's directory does not exist"},
    {protocol::kParamErr, "a parameter is missing or unusable"},
    {protocol::kPermissionErr, "permission denied on the output"},
    {protocol::kMemFullErr, "out of memory"},
    {protocol::kUserCanceled, "cancelled"},
    {protocol::kCannotResolveDataRef, "a referenced media file is missing or is not a local file"},
    {protocol::kNothingToExport, "the movie has nothing this format can hold"},
    {protocol::kUserDataNotFound, "a user-data item was not found"},
    {protocol::kNotAMovie, "the input is not a movie that can be read"},
    {protocol::kEncoderFailed, "the encoder failed"},
};

// Exit statuses of the agent, as a wait sees its codes.
constexpr CodeText kExitStatuses[] = {
    {0, "the agent ended normally"},
    {protocol::ExitStatusSeen(protocol::kExitWrongCommandLine),
     "the agent was started with a wrong command line"},
    {protocol::ExitStatusSeen(protocol::kExitNoConnection), "the agent could not connect to movie-export"},
    {protocol::ExitStatusSeen(protocol::kExitLinkLost), "the agent lost its link to movie-export"},
    {protocol::ExitStatusSeen(protocol::kExitEncodeFailed),
     "the agent could not encode a message to movie-export"},
    {protocol::ExitStatusSeen(protocol::kExitSendFailed), "the agent could not send to movie-export"},
};

// "killed by signal 9 (SIGKILL)" for a status of 128 + a signal number;
// empty for any other status.
std::string SignalText(int status) {
  // Accepts 129 to 192, which is signals 1 to 64. A higher status such as 253 is one the agent
  // chose itself and must not be read as a signal.
  if (status <= 128 || status >= 128 + 65) return std::string();
  const int signal_number = status - 128;
  // Null for a number without an abbreviation, such as a real-time signal; the text then gives the
  // number alone.
  const char* name = sigabbrev_np(signal_number);
  return "killed by signal " + std::to_string(signal_number) +
         (name ? std::string(" (SIG") + name + ")" : std::string());
}

// The rest of the line of text that follows marker; empty when there is
// none.
std::string LineAfter(const std::string& text, const std::string& marker) {
  const size_t at = text.find(marker);
  // The first occurrence counts, wherever in a line it stands.
  if (at == std::string::npos) return std::string();
  const size_t start = at + marker.size();
  // Without a newline, find gives npos and the length is still larger than what remains, so substr
  // stops at the end of the text.
  return text.substr(start, text.find('\n', start) - start);
}

}  // namespace

std::string StatusCodeText(int32_t code) {
  for (const CodeText& c : kStatusCodes) {
    if (c.code == code) return c.text;
  }
  // Reached only by codes the table lacks: positive ones are read as a command's exit status,
  // while 0 and unknown negative ones get the general text.
  if (code > 0) return "a publish command ended with exit status " + std::to_string(code);
  return "unknown error";
}

std::string AgentExitText(int exit_status) {
  for (const CodeText& c : kExitStatuses) {
    if (c.code == exit_status) return c.text;
  }
  const std::string signal = SignalText(exit_status);
  if (!signal.empty()) return "the agent was " + signal;
  if (exit_status < 0) return "the agent could not be started";
  return "the agent ended with an unexpected exit status";
}

std::string JobErrorLine(const std::string& what, int32_t code, const std::string& words) {
  // The number is shown even when words replace the table's text, so it can still be looked up.
  return what + " failed: " + (words.empty() ? StatusCodeText(code) : words) + " (" + std::to_string(code) +
         ")";
}

std::string AgentErrorLine(const std::string& what, int exit_status) {
  return what + " failed: " + AgentExitText(exit_status) + " (exit status " + std::to_string(exit_status) +
         ")";
}

std::string PublishErrorLine(PublishKind kind, const std::string& name, int32_t code,
                             const std::string& agent_output) {
  // For an upload, code is the program's exit status; for a script it is a status code, hence the
  // separate wording.
  if (kind == PublishKind::kUpload) {
    std::string words = SignalText(code);
    // 127 and 126 follow the shell's convention. Code 137 becomes "was killed by signal 9
    // (SIGKILL)", and code 3 "ended with exit status 3".
    if (code == 127) {
      words = "was not found or could not be started";
    } else if (code == 126) {
      words = "could not be executed";
    } else if (words.empty()) {
      words = "ended with exit status " + std::to_string(code);
    } else {
      words = "was " + words;
    }
    std::string line = "upload failed: " + name + " " + words;
    // The agent logs why a program did not start.
    const std::string reason = LineAfter(agent_output, protocol::kUploadNotStartedPrefix);
    return reason.empty() ? line : line + " (" + reason + ")";
  }
  const std::string reason = LineAfter(agent_output, protocol::kScriptErrorPrefix);
  return "publish script " + name + " failed: " + (reason.empty() ? StatusCodeText(code) : reason);
}

std::string DroppedCallText(const std::string& agent_output) {
  const std::string unmatched = LineAfter(agent_output, protocol::kUnmatchedPrefix);
  if (!unmatched.empty()) return protocol::kUnmatchedPrefix + unmatched;
  // Other lines may carry the same prefix, so each occurrence is tried until one also ends with
  // the suffix. Searching on from at + 1 keeps the loop moving.
  for (size_t at = agent_output.find(protocol::kKeyPrefix); at != std::string::npos;
       at = agent_output.find(protocol::kKeyPrefix, at + 1)) {
    const std::string line = LineAfter(agent_output.substr(at), protocol::kKeyPrefix);
    const std::string suffix = protocol::kNotFoundSuffix;
    // The size test comes first because the subtraction below is unsigned and would wrap on a
    // shorter line.
    if (line.size() >= suffix.size() &&
        line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return protocol::kKeyPrefix + line;
    }
  }
  return std::string();
}

}  // namespace host
