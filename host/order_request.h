// What the public API's parts share: a JobOrder as the planner's request,
// and where the installed agent is.
#ifndef HOST_ORDER_REQUEST_H_
#define HOST_ORDER_REQUEST_H_

#include <string>

#include "export_agent/export_agent.h"
#include "host/job_plan.h"

namespace host {

/// The request for one job of order, or false with *error set when the
/// order cannot run at all (no input, an unknown format, a size or rate
/// out of range, a script that cannot be read, no upload program).
bool OrderToRequest(const export_agent::JobOrder& order, JobRequest* request, std::string* error);

/// A regular file this user may execute.
bool IsExecutableFile(const std::string& path);

/// export-agent where the library's installation puts it, or where a build
/// tree has it; empty with *error set when it is in neither.
std::string FindInstalledAgent(std::string* error);

}  // namespace host

#endif  // HOST_ORDER_REQUEST_H_
