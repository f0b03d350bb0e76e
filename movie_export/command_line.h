// movie-export's command line: what the user asked for, checked for
// consistency, before anything is started.
#ifndef MOVIE_EXPORT_COMMAND_LINE_H_
#define MOVIE_EXPORT_COMMAND_LINE_H_

#include <optional>
#include <string>
#include <vector>

#include "export_agent/batch.h"
#include "movie_export/split_plan.h"

namespace movie_export {

/// Exit statuses of movie-export.
constexpr int kExitSuccess = 0;      // every job succeeded
constexpr int kExitJobFailed = 1;    // at least one job failed
constexpr int kExitUsage = 2;        // the command line was wrong
constexpr int kExitCancelled = 130;  // Ctrl-C or SIGTERM

/// How a batch goes to Slurm instead of running here.
struct SlurmRequest {
  bool submit = false;                      // --slurm (or --slurm-detach)
  std::vector<std::string> sbatch_options;  // --slurm-opt, each one sbatch argument
  bool detach = false;                      // --slurm-detach
  std::string follow_manifest;              // --slurm-follow MANIFEST
  std::string task_manifest;                // --slurm-task MANIFEST (what a task runs)
};

/// What shapes each job (the library's JobOrder; its input is the session
/// file of a session, and left empty otherwise: each job's input is one of
/// inputs), and how the run goes.
struct ExportRequest : export_agent::JobOrder {
  std::vector<std::string> inputs;
  /// output is a directory, which receives every output.
  bool output_is_directory = false;
  bool keep_partial = false;
  bool json = false;
  bool quiet = false;
  int max_agents = 1;
  int cpu_slots = 0;       // 0: as many as agents run at once
  std::string agent_path;  // empty: beside the command
  /// --profile: every agent runs measured and leaves its results file in
  /// this directory (made if missing); empty: not measured.
  std::string profile_dir;
  /// --slurm and its companions (slurm_batch.h).
  SlurmRequest slurm;
  /// --split N|auto: each export cut into parts that agents export side by
  /// side (split_job.h).
  SplitRequest split;
  /// What a Slurm task of a split export does with its job (split_layout.h).
  SplitTask split_task;
  /// The options that shape each job (not -j, --cpu-slots, --json, --quiet
  /// nor the --slurm ones), as "--name" or "--name=value" in command-line
  /// order: what a Slurm task is given to run its job as this run would.
  std::vector<std::string> job_options;
};

struct SampleRequest {
  std::string output;
  double duration_s = 10;
  int width = 640;
  int height = 360;
  double frame_rate = 30;
  bool overwrite = false;  // replace an existing OUT (once the new one is complete)
};

enum class Command { kExport, kSample, kHelp, kVersion };

struct CommandLine {
  Command command = Command::kHelp;
  ExportRequest export_request;
  SampleRequest sample;
};

/// Parses argv (argv[0] is the program). False with *error set on a usage
/// error. Which operands are inputs and which the output is depends on the
/// file system: with -j, or with more than two operands, every operand is
/// an input except a last one that names an existing directory, which
/// receives the outputs; otherwise the operands are INPUT [OUTPUT].
bool ParseCommandLine(int argc, const char* const* argv, CommandLine* out, std::string* error);

}  // namespace movie_export

#endif  // MOVIE_EXPORT_COMMAND_LINE_H_
