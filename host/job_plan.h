// Turning one input of a run into the job dictionary an agent runs, and
// deciding where its output goes.
//
// Output naming: with OUTPUT omitted or a directory, the job carries the
// name template DIR/[[ZRExpSourceName]].EXT and the input's base name as
// the source name, and the agent takes the first of "Trip.mp4",
// "Trip 1.mp4", "Trip 2.mp4", ... at which nothing stands, reserving it as
// it takes it. That reservation is what keeps concurrent jobs (of this run
// or of another) from ever sharing a name; the name planned here, by the
// same rule and skipping the names the run's earlier jobs were planned to
// take, is what the job shows until its agent registers the name it took.
#ifndef HOST_JOB_PLAN_H_
#define HOST_JOB_PLAN_H_

#include <optional>
#include <set>
#include <string>

#include "host/export_format.h"
#include "host/export_settings.h"
#include "host/planned_job.h"
#include "host/publish_step.h"

namespace host {

/// What shapes each job of a run, whatever its input.
struct JobRequest {
  JobKind kind = JobKind::kExport;
  /// Empty: each output goes beside its input. Otherwise a file (one input)
  /// or an existing directory.
  std::string output;
  bool output_is_directory = false;
  std::string session_file;  // JobKind::kSession
  /// Null: from the output's extension, else mov.
  const ExportFormat* format = nullptr;
  VideoSettings video;
  std::optional<double> from_s;
  std::optional<double> to_s;
  /// Sends the movie's bytes instead of a reference naming its file.
  bool inline_movie = false;
  bool overwrite = false;
  /// Run by the agent after each successful job.
  PublishRequest publish;
};

/// Plans the job for input (ignored for a session). claimed holds the
/// outputs of the run's earlier jobs; the new job's output is added. False
/// with *error set when the job cannot run: the input cannot be read, the
/// output exists and --overwrite was not given, the output is the input.
/// start_s is where the input's own time line starts: the reference names
/// --from and --to on it. Nothing where that time line cannot name every
/// point of the movie (recordings joined end to end, timestamps that
/// wrap): the reference then names them on the movie's.
bool PlanJob(const JobRequest& request, const std::string& input, std::set<std::string>* claimed,
             PlannedJob* out, std::string* error, std::optional<double> start_s = 0.0);

}  // namespace host

#endif  // HOST_JOB_PLAN_H_
