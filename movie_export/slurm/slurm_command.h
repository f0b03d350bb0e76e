// Running one of Slurm's own commands (sbatch, squeue, scancel, scontrol,
// sacct) and reading what it prints. Every argument is passed as it is, as
// an argument vector: no shell ever sees a word the user or a file gave.
#ifndef MOVIE_EXPORT_SLURM_SLURM_COMMAND_H_
#define MOVIE_EXPORT_SLURM_SLURM_COMMAND_H_

#include <string>
#include <vector>

namespace movie_export {

struct SlurmCommandResult {
  bool ran = false;        // the program was started
  bool timed_out = false;  // it was killed after the time allowed
  int exit_status = -1;    // its exit status, or 128 + signal
  std::string out;         // its standard output
  std::string err;         // its standard error
};

/// Runs argv[0] (a path, or a name looked up in PATH) with argv, standard
/// input from /dev/null, in its own process group (a Ctrl-C at the terminal
/// is ours to act on, not the command's), and waits for it, at most
/// timeout_ms; then it is killed.
SlurmCommandResult RunSlurmCommand(const std::vector<std::string>& argv, int timeout_ms);

/// Runs Slurm's commands for the Slurm mode: the seam between its decisions
/// (what a task's state means, when to cancel what) and the cluster, so that
/// they can be tested with a runner whose answers are scripted as well as
/// against a real cluster.
class SlurmCommandRunner {
 public:
  virtual ~SlurmCommandRunner() = default;
  /// As RunSlurmCommand.
  virtual SlurmCommandResult Run(const std::vector<std::string>& argv, int timeout_ms) = 0;
};

/// Runs the real commands (RunSlurmCommand).
class RealSlurmCommandRunner : public SlurmCommandRunner {
 public:
  SlurmCommandResult Run(const std::vector<std::string>& argv, int timeout_ms) override {
    return RunSlurmCommand(argv, timeout_ms);
  }
};

/// One line of the Slurm mode on standard error, "movie-export: WORDS": the
/// words quote paths and what Slurm said, so they are shown in their
/// terminal form.
void PrintSlurmMessage(const std::string& words);

/// The first line of the command's standard error (else of its output),
/// without Slurm's "sbatch: error: " prefix: the reason it gives.
std::string SlurmCommandReason(const SlurmCommandResult& result);

}  // namespace movie_export

#endif  // MOVIE_EXPORT_SLURM_SLURM_COMMAND_H_
