// Turning one input of the command line into the job dictionary an agent
// runs, and deciding where its output goes.
//
// Output naming: with OUTPUT omitted or a directory, the job carries the
// name template DIR/[[ZRExpSourceName]].EXT and the input's base name as
// the source name, and the agent takes the first of "Trip.mp4",
// "Trip 1.mp4", "Trip 2.mp4", ... at which nothing stands, reserving it as
// it takes it. That reservation is what keeps concurrent jobs (of this run
// or of another) from ever sharing a name; the name planned here, by the
// same rule and skipping the names the run's earlier jobs were planned to
// take, is what the job shows until its agent registers the name it took.
#ifndef MOVIE_EXPORT_JOB_PLAN_H_
#define MOVIE_EXPORT_JOB_PLAN_H_

#include <set>
#include <string>

#include "host/planned_job.h"
#include "movie_export/command_line.h"

namespace movie_export {

/// Plans the job for input (ignored for a session). claimed holds the
/// outputs of the run's earlier jobs; the new job's output is added. False
/// with *error set when the job cannot run: the input cannot be read, the
/// output exists and --overwrite was not given, the output is the input.
/// start_s is where the input's own time line starts: the reference names
/// --from and --to on it.
bool PlanJob(const ExportRequest& request, const std::string& input, std::set<std::string>* claimed,
             host::PlannedJob* out, std::string* error, double start_s = 0);

}  // namespace movie_export

#endif  // MOVIE_EXPORT_JOB_PLAN_H_
