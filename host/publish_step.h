// The publish step the parent asks an agent to run after each successful
// job: a Lua script (--publish-script) or an upload program (--upload).
//
// The script is sent as it is; its first line may ask for a call built from
// the job ("-- dynamicCall publish(\"[[ZRExpNameOut]]\")"), which the agent
// expands with each value escaped for a quoted string. The upload program is
// started by the agent directly, without a shell; an argument "{}" stands
// for the output's final path. So that the path the parent puts there is
// the one the agent writes, a job with "{}" names its output literally
// instead of letting the agent pick a numbered name.
#ifndef HOST_PUBLISH_STEP_H_
#define HOST_PUBLISH_STEP_H_

#include <string>
#include <vector>

#include "host/planned_job.h"
#include "platform/plist/value.h"

namespace host {

/// The argument that stands for the output's final path.
inline constexpr char kOutputPathArgument[] = "{}";

struct PublishRequest {
  PublishKind kind = PublishKind::kNone;
  std::string script_path;  // kScript: the file, as given
  std::string script;       // kScript: its text
  std::string program;      // kUpload: absolute path of the program
  std::vector<std::string> args;
};

/// The program a command line names, as an absolute path: a name without
/// "/" is looked up in PATH (the first executable file), any other is taken
/// relative to the current directory. False with *error set when there is no
/// such executable file.
bool ResolveProgram(const std::string& name, std::string* path, std::string* error);

/// Reads the script file into request (kind PublishKind::kScript). False with *error set
/// when it cannot be read or holds a NUL byte.
bool LoadPublishScript(const std::string& path, PublishRequest* request, std::string* error);

/// The upload arguments name the output's path.
bool NamesOutputPath(const PublishRequest& request);

/// Adds the publish step's entries to job; output_path replaces each "{}".
void AddPublishStep(const PublishRequest& request, const std::string& output_path, plist::Dictionary* job);

}  // namespace host

#endif  // HOST_PUBLISH_STEP_H_
