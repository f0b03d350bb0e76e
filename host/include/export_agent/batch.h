// The batch layer, under Run (export_agent.h): for an application that
// plans its own jobs and follows everything of a run, as the movie-export
// command does. RunBatch runs the jobs on the caller's thread; a planner
// gives each job's dictionary right before its agent starts, and an
// observer is told every change of state, every message of every agent and
// every move of a CPU slot.
//
//   struct Shown : export_agent::BatchObserver {
//     void OnProgress(const export_agent::JobStatus& job) override { ... job.fraction ... }
//   } shown;
//   export_agent::OrderPlanner planner(orders);
//   export_agent::BatchOptions options;
//   options.agent_program = "/usr/libexec/export-agent/export-agent";
//   export_agent::BatchResult result = export_agent::RunBatch(options, inputs, planner, shown);
//
// Threading: RunBatch calls the planner and the observer on the caller's
// thread, one call at a time, and returns once every job has ended. Other
// threads (and signal handlers) stop the run by making options.stop_fd
// readable, one byte per request. The observer must not call RunBatch.
//
// Ownership: every value handed to the planner or the observer is the
// caller's to copy; a reference is valid during the call only.
#ifndef EXPORT_AGENT_BATCH_H_
#define EXPORT_AGENT_BATCH_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "export_agent/export_agent.h"
#include "export_agent/value.h"

namespace export_agent {

using Clock = std::chrono::steady_clock;

/// Device and inode of a file, to tell whether a path still names it.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileId& o) const { return device == o.device && inode == o.inode; }
  bool operator!=(const FileId& o) const { return !(*this == o); }
};
/// What path names now (following a link), or nothing when nothing is there.
std::optional<FileId> IdentifyFile(const std::string& path);

/// What a job was planned to do, as a run shows it.
struct JobPlan {
  JobKind kind = JobKind::kExport;
  /// "export", "flatten", "reference", "export session": how errors name it.
  std::string what;
  std::string input_path;   // absolute; for a session, the session file
  std::string output_path;  // where the output is expected; the name its agent took once it said
  /// The publish step, and what names it in messages (the script file, or
  /// the program).
  Publish::Kind publish = Publish::Kind::kNone;
  std::string publish_name;
};

/// A job ready for its agent.
struct PlannedJob : JobPlan {
  /// The job dictionary the agent is sent.
  Value job;
  /// A file that was at output_path before the job (an order with
  /// overwrite): it is the user's and stays when the job fails.
  std::optional<FileId> previous_output;
  /// The empty file that reserved output_path before the agent ran, when
  /// the name had to be fixed then: removed after a job that did not
  /// succeed, if it is still there.
  std::optional<FileId> reserved_output;
};

/// Plans the job order asks for, as Run does: checks the order, and for an
/// output given as a directory or left out, plans the first free name,
/// skipping the names in *claimed (the run's earlier jobs'), and adds the
/// job's name to it. False with *error set when the job cannot run (the
/// input cannot be read, the output exists and overwrite is not set, the
/// output is the input). from_s and to_s count from the movie's start as a
/// player shows it; start_s is where the file's own time line starts there
/// (an MPEG-TS may start later than 0), or nothing where that time line
/// cannot name every point of the movie (recordings joined end to end,
/// timestamps that wrap): the agent then cuts on the movie's time line.
bool PlanJob(const JobOrder& order, std::set<std::string>* claimed, PlannedJob* out, std::string* error,
             std::optional<double> start_s = 0.0);

/// What a run shows of one job.
struct JobStatus {
  int number = 0;  // 1-based, in the order of the inputs
  State state = State::kQueued;
  std::string input;  // the input as given to RunBatch
  JobPlan plan;       // valid from State::kStarting on
  int pid = -1;       // the agent's process
  uint16_t port = 0;  // the loopback port its link came to
  bool holds_cpu = false;
  /// Fraction done of the job's media operation, 0 to 1.
  double fraction = 0;
  /// Seconds of media the job covers, when the planner knows
  /// (BatchOptions::want_media_seconds).
  std::optional<double> media_seconds;
  Clock::time_point started{};  // the agent was started
  Clock::time_point working{};  // a CPU slot granted, or the first progress
  Clock::time_point ended{};
  // Valid once finished:
  std::vector<int32_t> error_codes;  // every status code the agent reported, in order
  bool publish_started = false;      // the agent began the job's publish step
  int exit_status = -1;              // the agent's (128 + signal when one ended it)
  long agent_peak_rss_kb = 0;        // the agent's own peak resident size, 0 when unknown
  std::string error;                 // the line that says why a job failed or was cancelled
  int64_t output_bytes = -1;         // the output's size, -1 when none
  std::string agent_output;          // what the agent wrote on its standard output and error
  std::string agent_log;             // the text of its log messages, one a line
};

/// Told everything that happens in a run, in order, on RunBatch's thread.
/// Every call does nothing unless overridden.
class BatchObserver {
 public:
  virtual ~BatchObserver() = default;
  /// The job's state changed (also into a finished state).
  virtual void OnStateChanged(const JobStatus& job);
  /// Every message the agent sent (a dictionary), before it is acted on.
  virtual void OnAgentMessage(const JobStatus& job, const Value& message);
  /// A resource was "requested", "granted", "deferred" (no reply until a
  /// CPU slot frees), "refused" (answered with a cancel), "released" (given
  /// back by the agent) or "reclaimed" (its agent ended holding it).
  virtual void OnResource(const JobStatus& job, const std::string& name, const char* action);
  /// A progress message moved job.fraction.
  virtual void OnProgress(const JobStatus& job);
  /// options.stop_fd became readable, for the times-th time.
  virtual void OnStopRequested(int times);
  /// Called at least every BatchOptions::tick_ms while jobs run.
  virtual void OnTick(const std::vector<JobStatus>& jobs);
};

/// Plans each job right before its agent starts, so that the names the
/// run's earlier jobs took are known.
class BatchPlanner {
 public:
  virtual ~BatchPlanner() = default;
  /// Job number's plan (input as given to RunBatch). False with *error
  /// set when the job cannot run: it fails with that reason.
  virtual bool Plan(int number, const std::string& input, PlannedJob* plan, std::string* error) = 0;
  /// Seconds of media the job covers, if they can be found out (asked only
  /// with BatchOptions::want_media_seconds).
  virtual std::optional<double> MediaSeconds(const JobPlan&) { return std::nullopt; }
  /// Words that say more about a job that failed with code than the code's
  /// own (e.g. how far a cut-short input could be read); nothing when there
  /// is nothing more to say.
  virtual std::optional<std::string> ExplainFailure(const JobPlan&, int32_t) { return std::nullopt; }
};

/// The planner Run uses: job number n is PlanJob(orders[n - 1]), each job
/// skipping the names of the ones before.
class OrderPlanner : public BatchPlanner {
 public:
  explicit OrderPlanner(std::vector<JobOrder> orders) : orders_(std::move(orders)) {}
  bool Plan(int number, const std::string& input, PlannedJob* plan, std::string* error) override;

 private:
  std::vector<JobOrder> orders_;
  std::set<std::string> claimed_;
};

struct BatchOptions : Options {
  /// Readable when the application asks the run to stop, one byte per
  /// request; -1: none. A first stop cancels (as Run::Cancel), a second
  /// kills.
  int stop_fd = -1;
  int connect_timeout_ms = 10000;  // for an agent's link to come
  int tick_ms = 100;
  /// Ask the planner for each job's media seconds (for speed, time left).
  bool want_media_seconds = false;
  /// A directory for the agents' standard output and error (the caller
  /// removes it); empty: their output is discarded.
  std::string log_dir;
};

struct BatchResult {
  std::vector<JobStatus> jobs;
  bool stopped = false;  // stop_fd asked the run to stop
};

/// How many of wanted agents can run at once within this process's limit
/// of open files (ulimit -n); at least 1. RunBatch never runs more.
int AgentsWithinDescriptorLimit(int wanted);

/// Runs one job per input (a planner of sessions gets one input, which it
/// may ignore) up to options.max_agents at once, and returns when every job
/// has ended. Options::agent_program empty: the one installed with the
/// library (none found: every job fails saying so).
BatchResult RunBatch(const BatchOptions& options, const std::vector<std::string>& inputs,
                     BatchPlanner& planner, BatchObserver& observer);

/// The words for a status code an agent reports, e.g. -43 -> "the output's
/// directory does not exist"; a generic text for a code not known.
std::string StatusCodeText(int32_t code);

/// When an agent's output (JobStatus::agent_output) says that its publish
/// script ran without its call (the call named a value the job lacks), the
/// line that says so; else empty.
std::string DroppedPublishCall(const std::string& agent_output);

}  // namespace export_agent

#endif  // EXPORT_AGENT_BATCH_H_
