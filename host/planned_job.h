// One job of a run as the parent library runs it: what kind it is, the job
// dictionary to send, and where its output is expected, so that the batch
// runner can judge the job and clean up after it. The command plans jobs
// (job_plan.h); the library only runs them.
#ifndef HOST_PLANNED_JOB_H_
#define HOST_PLANNED_JOB_H_

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/plist/value.h"

namespace host {

enum class JobKind { kExport, kFlatten, kReference, kSession };

/// The step the agent runs after a successful job: none, a script, or an
/// upload program.
enum class PublishKind { kNone, kScript, kUpload };

/// Device and inode of a file, to tell whether a path still names it.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};
std::optional<FileId> IdentifyFile(const std::string& path);

struct PlannedJob {
  JobKind kind = JobKind::kExport;
  /// "export", "flatten", "reference", "export session": how errors name it.
  std::string what;
  std::string input_path;   // absolute; for a session, the session file
  std::string output_path;  // where the output is expected
  /// The job dictionary to send.
  plist::DictionaryPtr job;
  /// A file that was at output_path before the job (only with --overwrite):
  /// it is the user's and stays when the job fails.
  std::optional<FileId> previous_output;
  /// The publish step the job dictionary carries, and what names it in
  /// messages (the script file, or the program).
  PublishKind publish = PublishKind::kNone;
  std::string publish_name;
  /// The empty file this side put at output_path to reserve the name, when
  /// it had to fix the name before the agent runs: removed after a job that
  /// did not succeed, if it is still there.
  std::optional<FileId> reserved_output;
};

}  // namespace host

#endif  // HOST_PLANNED_JOB_H_
