// Following a batch submitted to Slurm to its end, with the displays of a
// local batch: the array's states come from squeue (and sacct where the
// cluster keeps accounting: without it sacct knows nothing), what each job
// does from its task's events file (slurm_events.h).
//
// Verdicts: a job is what its task's events say, except that a success is
// believed only when the output is there with the size the task reported.
// A task that ends without saying how its job ended fails with what Slurm
// said of it: its node lost, a time limit, cancelled in Slurm (cancelled),
// or the final state Slurm gives; a task Slurm no longer knows, with
// Slurm's own words.
//
// A stop (Ctrl-C, SIGTERM) runs scancel on the array: pending tasks are
// cancelled, and each running task's movie-export (only it) gets SIGTERM
// from Slurm and cancels and cleans up as it does here; tasks still running
// after the grace time are terminated by Slurm, and the follower waits,
// bounded, until no task is left.
//
// Every Slurm command goes through a SlurmCommandRunner (slurm_command.h).
#ifndef MOVIE_EXPORT_SLURM_SLURM_FOLLOWER_H_
#define MOVIE_EXPORT_SLURM_SLURM_FOLLOWER_H_

#include <optional>
#include <string>

#include "export_agent/batch.h"
#include "movie_export/slurm/slurm_command.h"
#include "movie_export/slurm/slurm_manifest.h"

namespace movie_export {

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
  /// Runs Slurm's commands; null: the real ones.
  SlurmCommandRunner* runner = nullptr;
  /// For a submission with --split: the media helper that finds where to
  /// cut (empty: every export runs in one piece).
  std::string media_helper;
};

/// Follows the submitted jobs of the manifest at manifest_path (absolute;
/// manifest as read from it) until every job has finished, telling
/// observer. planner (may be null) tells media durations to the display.
/// Afterwards, what a task killed outright left at its output's name (the
/// empty file that reserved it) is removed. Null, with *error set naming
/// the file and line, when an events file breaks its rules: the follow
/// stops there and nothing is removed.
std::optional<export_agent::BatchResult> FollowSlurmBatch(
    const std::string& manifest_path, const Manifest& manifest, export_agent::BatchObserver& observer,
    export_agent::BatchPlanner* planner, const SlurmFollowConfig& config, std::string* error);

}  // namespace movie_export

#endif  // MOVIE_EXPORT_SLURM_SLURM_FOLLOWER_H_
