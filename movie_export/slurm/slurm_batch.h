// movie-export --slurm: a batch handed to Slurm as one job array, then
// followed to its end with the displays of a local batch.
//
// Submitting: every job is planned here, exactly as a local batch plans it
// (output names, the no-clobber rule, no two jobs on one output); the plan
// is written as a manifest beside the outputs (slurm_manifest.h) and one
// `sbatch --array=0-(n-1)%N` is run, N being -j. Array task I runs
// `movie-export --slurm-task MANIFEST` on a node: the very program that
// submitted (its absolute path, on the shared file system), which runs the
// I-th task line as a one-job movie-export with --json, into the task's
// events file. A job that could not be planned is not submitted; it fails
// in the summary with its reason.
//
// Following: slurm_follower.h.
//
// Every Slurm command runs from an argument vector (slurm_command.h).
#ifndef MOVIE_EXPORT_SLURM_SLURM_BATCH_H_
#define MOVIE_EXPORT_SLURM_SLURM_BATCH_H_

#include <string>
#include <vector>

#include "export_agent/batch.h"
#include "movie_export/command_line.h"
#include "movie_export/slurm/slurm_command.h"
#include "movie_export/slurm/slurm_follower.h"
#include "movie_export/slurm/slurm_manifest.h"

namespace movie_export {

struct SlurmOutcome {
  /// >= 0: the run is over with this status and nothing more is to be
  /// shown (an error already reported, or a detached submission printed).
  int exit_status = -1;
  /// Otherwise the followed batch, as a local run would have it.
  export_agent::BatchResult result;
};

/// --slurm and --slurm-follow. planner plans the jobs of a submission and
/// tells media durations to the display. A manifest to follow is read
/// (and refused, with exit status 2) before Slurm is asked anything.
SlurmOutcome RunSlurmBatch(const ExportRequest& request, const std::vector<std::string>& inputs,
                           export_agent::BatchPlanner& planner, export_agent::BatchObserver& observer,
                           const SlurmFollowConfig& config);

/// --slurm-task MANIFEST, in an array task: runs the task's line through
/// movie_export_main with its standard output and error sent to the task's
/// files. Returns movie-export's exit status.
int RunSlurmTask(const std::string& manifest_path, int (*movie_export_main)(int, char**));

/// Whether Slurm can take a batch here: its commands on PATH and the
/// controller answering. False with *error set (the words for the user).
bool CheckSlurm(SlurmCommandRunner& runner, std::string* error);

}  // namespace movie_export

#endif  // MOVIE_EXPORT_SLURM_SLURM_BATCH_H_
