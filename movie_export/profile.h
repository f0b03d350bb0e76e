// movie-export --profile DIR: every agent runs under the measurement
// harness and leaves its results file in DIR; this reads those files back
// and watches each agent's memory while it runs, for the summary and --json.
#ifndef MOVIE_EXPORT_PROFILE_H_
#define MOVIE_EXPORT_PROFILE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "export_agent/batch.h"

namespace movie_export {

/// What one measured agent run cost.
struct JobProfile {
  std::string results_path;
  /// The results file was there and held the main task's times.
  bool read = false;
  /// Why it was not, in words (empty when it was, or was simply missing).
  std::string unread_why;
  double wall_s = 0, user_s = 0, system_s = 0;
  /// The agent's peak resident set, in bytes, as the kernel reports it to
  /// wait4 when the agent is reaped (the most physical memory it held at
  /// once, pages of shared libraries included; a program its publish step
  /// ran and waited for counts when it held more); -1 when unknown.
  int64_t agent_peak_resident_bytes = -1;
  /// Figures of the processes the agent left running at its end (a publish
  /// step's), when there were any.
  bool has_children = false;
  int64_t children_resident_private_bytes = 0;
  double children_cpu_s = 0;
};

/// dir made (with its parents) when missing and checked to be a directory
/// this user may fill: itself, not a link, and in a sticky folder (/tmp)
/// this user's or root's; its absolute path, or empty with *error saying
/// why (a usage error).
std::string PrepareProfileDirectory(const std::string& dir, std::string* error);

/// The environment that makes every agent measure itself into dir.
std::vector<std::string> ProfileEnvironment(const std::string& dir);
/// The task name for job `number` whose output is output_path: the job
/// carries it, and it names the results file.
std::string ProfileTaskName(int number, const std::string& output_path);
/// Where the agent of that task writes its results.
std::string ProfileResultsPath(const std::string& dir, const std::string& task);

/// Reads a results file into *profile (results_path and the agent's memory
/// are left as they are). False when it holds no main-task times; *why, when
/// given, then says what stood in the way (a missing file, a link or a FIFO
/// at its name, a file too large to be one).
bool ReadResultsFile(const std::string& path, JobProfile* profile, std::string* why = nullptr);

/// Passes everything on to the display, and on the way, when a job
/// finishes, reads its results file and takes the agent's peak memory.
class ProfileWatcher final : public export_agent::BatchObserver {
 public:
  /// on_profile, when set, is told each finished job's figures.
  ProfileWatcher(export_agent::BatchObserver& display, std::string dir,
                 std::function<void(const export_agent::JobStatus&, const JobProfile&)> on_profile = nullptr);

  void OnStateChanged(const export_agent::JobStatus& job) override;
  void OnAgentMessage(const export_agent::JobStatus& job, const export_agent::Value& message) override {
    display_.OnAgentMessage(job, message);
  }
  void OnResource(const export_agent::JobStatus& job, const std::string& name, const char* action) override {
    display_.OnResource(job, name, action);
  }
  void OnProgress(const export_agent::JobStatus& job) override { display_.OnProgress(job); }
  void OnStopRequested(int times) override { display_.OnStopRequested(times); }
  void OnTick(const std::vector<export_agent::JobStatus>& jobs) override { display_.OnTick(jobs); }

  /// By job number.
  const std::map<int, JobProfile>& profiles() const { return profiles_; }

 private:
  export_agent::BatchObserver& display_;
  std::string dir_;
  std::function<void(const export_agent::JobStatus&, const JobProfile&)> on_profile_;
  std::map<int, JobProfile> profiles_;
};

/// One line per measured job, for the end of the summary.
std::string ProfileSummary(const std::vector<export_agent::JobStatus>& jobs,
                           const std::map<int, JobProfile>& profiles);

}  // namespace movie_export

#endif  // MOVIE_EXPORT_PROFILE_H_
