// Runs the jobs of one movie-export run: up to max_agents agents at once,
// each on its own link, served from one poll() loop.
//
// The "CPU" resource is granted to at most cpu_slots agents at a time; an
// agent asking for it while every slot is taken gets no reply until a slot
// frees (it waits in its request, as the protocol intends). A slot frees
// when its agent gives "CPU" back or ends, whichever comes first; an agent
// that gives back a resource it does not hold changes nothing. Every other
// resource is granted at once.
//
// Stopping: when the stop descriptor becomes readable (a signal handler
// writes to it), every connected agent is sent a cancel request, a request
// still waiting for a slot is answered with it, agents that have not
// connected are killed, and queued jobs never start. Agents still running
// after cancel_grace_ms are killed; a second stop kills them at once.
//
// Clean-up: after a job that did not succeed, what its agent left at a path
// it registered and did not unregister is removed when it is the empty file
// that reserved the output name (an agent killed mid-job leaves it; its
// unfinished output had no name and is gone with it). keep_partial leaves it.
#ifndef HOST_BATCH_RUNNER_H_
#define HOST_BATCH_RUNNER_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/planned_job.h"
#include "platform/plist/value.h"

namespace host {

using Clock = std::chrono::steady_clock;

enum class JobState {
  kQueued,         // not started
  kStarting,       // the agent runs; its connection has not come yet
  kPreparing,      // the job was sent; the agent opens the movie
  kWaitingForCpu,  // the agent asked for "CPU" and waits for a slot
  kRunning,        // the agent holds "CPU" (or needs none) and works
  kPublishing,     // the job is done; the agent runs its publish script
  kUploading,      // the job is done; the agent runs its upload program
  kSucceeded,
  kFailed,
  kCancelled,
};
const char* JobStateName(JobState state);  // "queued", "waiting-for-cpu", "publishing", ...
inline bool IsFinished(JobState s) {
  return s == JobState::kSucceeded || s == JobState::kFailed || s == JobState::kCancelled;
}

/// What the displays see of one job.
struct JobStatus {
  int number = 0;  // 1-based, in command-line order
  JobState state = JobState::kQueued;
  std::string input;  // the operand as given
  PlannedJob plan;    // valid from kStarting on
  pid_t pid = -1;
  uint16_t port = 0;
  bool holds_cpu = false;
  /// Fraction done of the media operation, 0 to 1.
  double fraction = 0;
  /// Seconds of media the job covers, when known (for speed and ETA).
  std::optional<double> media_seconds;
  Clock::time_point started{};  // the agent was started
  Clock::time_point working{};  // "CPU" granted, or the first progress
  Clock::time_point ended{};
  // Results, valid once finished.
  std::vector<int32_t> error_codes;  // every "errorCode", in order
  bool publish_started = false;      // the agent began the job's publish step
  int exit_status = -1;              // the agent's, as a parent sees it
  long agent_peak_rss_kb = 0;        // its peak resident set (Agent::peak_rss_kb), 0 when unknown
  std::string error;                 // the line shown for a failed job
  int64_t output_bytes = -1;         // size of the output, -1 when none
  std::string agent_output;          // what the agent wrote on stdout/stderr
  std::string agent_log;             // the text of its "log" messages, one a line
};

/// Told everything that happens, in order, on the loop's thread.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  /// The job's state changed (also into a finished state).
  virtual void OnStateChanged(const JobStatus& job) = 0;
  /// Every message the agent sent, before it is acted on.
  virtual void OnAgentMessage(const JobStatus& job, const plist::Dictionary& message) = 0;
  /// A resource was "requested", "granted", "deferred" (no reply until a
  /// slot frees), "refused" (answered with a cancel), "released" (given
  /// back by the agent) or "reclaimed" (its agent ended holding it).
  virtual void OnResource(const JobStatus& job, const std::string& name, const char* action) = 0;
  /// A progress message moved job.fraction.
  virtual void OnProgress(const JobStatus& job) = 0;
  /// The user asked to stop.
  virtual void OnStopRequested(int times) = 0;
  /// Called at least every tick_ms while jobs run.
  virtual void OnTick(const std::vector<JobStatus>& jobs) = 0;
};

/// Plans a job right before its agent starts, so that names claimed by the
/// run's earlier jobs are known.
class JobPlanner {
 public:
  virtual ~JobPlanner() = default;
  /// False with *error set when the job cannot run.
  virtual bool Plan(int number, const std::string& input, PlannedJob* plan, std::string* error) = 0;
  /// Seconds of media the job covers, if it can be found out (called only
  /// when a display wants it).
  virtual std::optional<double> MediaSeconds(const PlannedJob& plan) = 0;
  /// Words that say more about a job that failed with code than the
  /// code's own (e.g. how far a cut-short input could be read); nothing
  /// when there is nothing more to say.
  virtual std::optional<std::string> ExplainFailure(const PlannedJob&, int32_t) { return std::nullopt; }
};

class AgentLauncher;

struct RunConfig {
  std::string agent_program;
  /// Starts the agents; null: real export-agent processes.
  AgentLauncher* launcher = nullptr;
  int max_agents = 1;
  int cpu_slots = 1;
  bool keep_partial = false;
  int cancel_grace_ms = 5000;
  int connect_timeout_ms = 10000;
  int tick_ms = 100;
  /// Readable when the user asked to stop; one byte per request.
  int stop_fd = -1;
  bool want_media_seconds = false;
  /// A directory for the agents' standard output and error (removed by the
  /// caller); empty: the agents' output is discarded.
  std::string log_dir;
  /// NAME=VALUE entries every agent gets on top of our environment.
  std::vector<std::string> agent_environment;
};

struct RunResult {
  std::vector<JobStatus> jobs;
  bool stopped = false;  // the user asked to stop
};

/// How many of wanted agents can run at once within this process's limit
/// of open files (ulimit -n): each holds two of ours while it runs (its
/// listening socket and its connection), and a few more are needed
/// briefly (checking who connected, reading its log). At least 1. RunBatch
/// never runs more agents at once than this allows.
int AgentsWithinDescriptorLimit(int wanted);

/// Runs one job per input (one in all for a session; inputs then holds one
/// empty string) and returns when every job has finished.
RunResult RunBatch(const RunConfig& config, const std::vector<std::string>& inputs, JobPlanner& planner,
                   RunObserver& observer);

}  // namespace host

#endif  // HOST_BATCH_RUNNER_H_
