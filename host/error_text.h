// Plain words for what can go wrong in a job: the status codes an agent
// reports in its "errorCode" message, and the agent's exit statuses as a
// parent sees them. One table serves the terminal and --json alike.
#ifndef HOST_ERROR_TEXT_H_
#define HOST_ERROR_TEXT_H_

#include <cstdint>
#include <string>

#include "host/planned_job.h"

namespace host {

/// The words for a job's status code, e.g. -43 -> "the output's directory
/// does not exist". Codes the table does not know get a generic text.
std::string StatusCodeText(int32_t code);

/// The words for an agent's exit status (low 8 bits, or 128 + signal as
/// host::Agent reports it), e.g. 253 -> "the agent lost its link to
/// movie-export". 0 means the link held.
std::string AgentExitText(int exit_status);

/// "<what> failed: <words> (<code>)", the form every job error is shown in;
/// words, when given, say more than the code's own words.
std::string JobErrorLine(const std::string& what, int32_t code, const std::string& words = std::string());
/// "<what> failed: <words> (exit status <n>)".
std::string AgentErrorLine(const std::string& what, int exit_status);

/// The line for a job whose publish step failed with code: "upload failed:
/// PROGRAM ended with exit status 3", "publish script FILE failed: <the
/// engine's error>". name is the program or the script file; the agent's
/// standard error (agent_output) holds the reason its step logged, which is
/// quoted when found.
std::string PublishErrorLine(PublishKind kind, const std::string& name, int32_t code,
                             const std::string& agent_output);

/// When the agent's standard error says that a publish script ran without
/// its dynamic call (a "[[" without "]]", or a key the job lacks), that
/// line's text; else empty.
std::string DroppedCallText(const std::string& agent_output);

}  // namespace host

#endif  // HOST_ERROR_TEXT_H_
