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
// Following: the array's states come from squeue (and sacct where the
// cluster keeps accounting: without it sacct knows nothing), what each job
// does from its task's events file. A task that ends without saying how
// its job ended (its node lost, a time limit, killed) fails with the reason
// Slurm gives. A stop (Ctrl-C, SIGTERM) runs scancel on the array: pending
// tasks are cancelled, and each running task's movie-export (only it) gets
// SIGTERM from Slurm and cancels and cleans up as it does here; the
// follower waits, bounded, until no task is left.
//
// Every Slurm command runs from an argument vector (slurm_command.h).
#ifndef MOVIE_EXPORT_SLURM_SLURM_BATCH_H_
#define MOVIE_EXPORT_SLURM_SLURM_BATCH_H_

#include <string>
#include <vector>

#include "host/batch_runner.h"
#include "movie_export/command_line.h"
#include "movie_export/slurm/slurm_manifest.h"

namespace movie_export {

struct SlurmOutcome {
  /// >= 0: the run is over with this status and nothing more is to be
  /// shown (an error already reported, or a detached submission printed).
  int exit_status = -1;
  /// Otherwise the followed batch, as a local run would have it.
  host::RunResult result;
};

struct SlurmFollowConfig {
  int stop_fd = -1;
  int tick_ms = 100;
  int squeue_interval_ms = 500;
  /// After a stop, how long the tasks' movie-export are given to cancel
  /// their jobs before Slurm terminates the tasks, and how long the tasks
  /// are given to end.
  int stop_grace_ms = 15000;
  int stop_wait_ms = 60000;
  bool want_media_seconds = false;
};

/// --slurm and --slurm-follow. planner plans the jobs of a submission and
/// tells media durations to the display.
SlurmOutcome RunSlurmBatch(const ExportRequest& request, const std::vector<std::string>& inputs,
                           host::JobPlanner& planner, host::RunObserver& observer,
                           const SlurmFollowConfig& config);

/// --slurm-task MANIFEST, in an array task: runs the task's line through
/// movie_export_main with its standard output and error sent to the task's
/// files. Returns movie-export's exit status.
int RunSlurmTask(const std::string& manifest_path, int (*movie_export_main)(int, char**));

/// Whether Slurm can take a batch here: its commands on PATH and the
/// controller answering. False with *error set (the words for the user).
bool CheckSlurm(std::string* error);

}  // namespace movie_export

#endif  // MOVIE_EXPORT_SLURM_SLURM_BATCH_H_
