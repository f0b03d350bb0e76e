#include "movie_export/slurm/slurm_follower.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "movie_export/slurm/slurm_events.h"
#include "platform/files/read_file.h"
#include "platform/kernel/proc_file.h"

namespace movie_export {

namespace {

constexpr int kQueryTimeoutMs = 15000;
// What one look at an events file reads at most, so that a huge file
// cannot hold the loop (and a stop) up; the rest is read on the next tick.
constexpr size_t kMaxEventsReadBytes = 4 << 20;
// A task's standard error, of which the end is read for its last line.
constexpr files::ReadKind kTaskLog{"a task's log", 64 << 10, true};

// Slurm's job states are words of capitals and underscores; sacct adds
// " by UID" to CANCELLED. Anything else is not a state Slurm said.
bool IsSlurmStateWord(const std::string& state) {
  const std::string word = state.substr(0, state.find(' '));
  return !word.empty() && word.size() <= 32 &&
         word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_") == std::string::npos;
}

// Slurm's job states that are final, and the words for those that end a
// task without its job saying how it ended.
bool IsFinalSlurmState(const std::string& state) {
  static const char* const kFinal[] = {"COMPLETED", "FAILED",    "CANCELLED", "TIMEOUT",      "NODE_FAIL",
                                       "PREEMPTED", "BOOT_FAIL", "DEADLINE",  "OUT_OF_MEMORY"};
  for (const char* f : kFinal) {
    if (state.rfind(f, 0) == 0) return true;  // sacct writes "CANCELLED by 0"
  }
  return false;
}

std::string SlurmEndWords(const std::string& state) {
  if (state.rfind("NODE_FAIL", 0) == 0) return "its node was lost";
  if (state.rfind("TIMEOUT", 0) == 0) return "it ran past its time limit";
  if (state.rfind("OUT_OF_MEMORY", 0) == 0) return "it ran out of memory";
  if (state.rfind("PREEMPTED", 0) == 0) return "it was preempted";
  if (state.rfind("BOOT_FAIL", 0) == 0) return "its node failed to boot";
  if (state.rfind("DEADLINE", 0) == 0) return "it missed its deadline";
  if (state.rfind("CANCELLED", 0) == 0) return "it was cancelled in Slurm";
  return "its task ended without the job's result (Slurm: " + state + ")";
}

// The last line the task wrote on its standard error (nothing when the
// log is not a file it wrote).
std::string LastLogLine(int dir, const std::string& name) {
  std::string ignored;
  int opened = -1;
  files::OpenFileAt(dir, name, name, kTaskLog, &opened, &ignored);
  const kernel::UniqueFd fd(opened);
  struct stat st;
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0) return std::string();
  const off_t from = std::max<off_t>(0, st.st_size - off_t(kTaskLog.max_bytes));
  std::string tail(kTaskLog.max_bytes, '\0');
  const ssize_t n = pread(fd.get(), tail.data(), tail.size(), from);
  tail.resize(n > 0 ? size_t(n) : 0);
  while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) tail.pop_back();
  const size_t start = tail.find_last_of('\n');
  std::string last = start == std::string::npos ? tail : tail.substr(start + 1);
  if (!last.empty() && last.back() == '\r') last.pop_back();
  return last;
}

struct Task {
  size_t job = 0;  // index into the jobs
  int index = 0;   // the array task's index
  std::string events_name;
  std::string log_name;
  std::string output_name;  // in the manifest's directory; empty when none
  off_t offset = 0;
  int lines = 0;                                 // complete lines read
  std::string pending;                           // an incomplete last line
  std::optional<host::Clock::time_point> epoch;  // the task's "t" 0, on our clock
  bool reported = false;                         // its job reached a finished state in its events
  std::string slurm_state;                       // as squeue last listed it
  bool listed = false;                           // squeue listed it in the last answer
};

class Follower {
 public:
  Follower(const std::string& manifest_path, const Manifest& manifest, host::RunObserver& observer,
           host::JobPlanner* planner, const SlurmFollowConfig& config)
      : manifest_path_(manifest_path),
        manifest_(manifest),
        observer_(observer),
        planner_(planner),
        config_(config),
        runner_(config.runner ? *config.runner : real_runner_) {}

  std::optional<host::RunResult> Run(std::string* error);

 private:
  bool SetUp(std::string* error);
  void QuerySlurm();
  bool ReadEvents(Task& task);
  void HandleEvent(Task& task, const TaskEvent& event);
  std::string CheckedOutput(const Task& task, int64_t bytes) const;
  void Finish(host::JobStatus& job, host::JobState state, const std::string& error);
  void JudgeEndedTasks(bool stopping);
  std::string SacctState(const Task& task);
  bool AnyActiveInSlurm() const;
  bool AllFinished() const;
  void Stop();
  void Scancel(std::vector<std::string> options);
  void RemoveLeftReservations();

  const std::string manifest_path_;
  const Manifest& manifest_;
  host::RunObserver& observer_;
  host::JobPlanner* planner_;
  const SlurmFollowConfig config_;
  RealSlurmCommandRunner real_runner_;
  SlurmCommandRunner& runner_;
  int dir_ = -1;  // the manifest's directory, where every file of the batch lies
  std::vector<host::JobStatus> jobs_;
  std::vector<Task> tasks_;
  bool squeue_answered_ = false;
  std::string squeue_forgot_;  // squeue's words when it no longer knows the job
  bool sacct_useless_ = false;
  std::string events_error_;
  int stops_ = 0;
  host::Clock::time_point terminate_at_{};
  host::Clock::time_point stop_deadline_{};
  bool terminated_ = false;
};

bool Follower::SetUp(std::string* error) {
  const std::string directory = ManifestDirectory(manifest_path_);
  dir_ = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_ < 0) {
    *error = "cannot open " + directory + ": " + strerror(errno);
    return false;
  }
  const auto name_of = [](const std::string& path) {
    return std::filesystem::path(path).filename().string();
  };
  int task_index = 0;
  for (size_t i = 0; i < manifest_.entries.size(); ++i) {
    const ManifestEntry& e = manifest_.entries[i];
    host::JobStatus job;
    job.number = int(i) + 1;
    job.input = e.input;
    job.plan.input_path = e.input;
    job.plan.output_path = e.output;
    job.plan.what = "export";
    for (const std::string& o : e.options) {
      if (o == "--flatten") job.plan.kind = host::JobKind::kFlatten, job.plan.what = "flatten";
      if (o == "--reference") job.plan.kind = host::JobKind::kReference, job.plan.what = "reference";
      if (o.rfind("--session=", 0) == 0)
        job.plan.kind = host::JobKind::kSession, job.plan.what = "export session";
      if (o.rfind("--upload=", 0) == 0)
        job.plan.publish = host::PublishKind::kUpload, job.plan.publish_name = o.substr(9);
      if (o.rfind("--publish-script=", 0) == 0)
        job.plan.publish = host::PublishKind::kScript, job.plan.publish_name = o.substr(17);
    }
    jobs_.push_back(std::move(job));
    if (e.refused) continue;
    Task t;
    t.job = i;
    t.index = task_index;
    t.events_name = name_of(TaskEventsPath(manifest_path_, task_index));
    t.log_name = name_of(TaskLogPath(manifest_path_, task_index));
    t.output_name = NameInDirectory(directory, e.output);
    tasks_.push_back(std::move(t));
    ++task_index;
  }
  // Jobs that could not be planned fail at once, as they do locally.
  for (size_t i = 0; i < manifest_.entries.size(); ++i) {
    const ManifestEntry& e = manifest_.entries[i];
    if (!e.refused) continue;
    host::JobStatus& job = jobs_[i];
    job.started = job.ended = host::Clock::now();
    job.state = host::JobState::kFailed;
    job.error = e.reason;
    observer_.OnStateChanged(job);
  }
  return true;
}

void Follower::Finish(host::JobStatus& job, host::JobState state, const std::string& error) {
  job.state = state;
  job.ended = host::Clock::now();
  if (job.error.empty()) job.error = error;
  observer_.OnStateChanged(job);
}

// Why a success the task reported is not to be believed: its output is
// not a file of the size it said. Empty when it is.
std::string Follower::CheckedOutput(const Task& task, int64_t bytes) const {
  const std::string& output = manifest_.entries[task.job].output;
  if (task.output_name.empty()) return std::string();  // a session whose destination is not known here
  struct stat st;
  if (fstatat(dir_, task.output_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return "no output was written to " + output;
  if (!S_ISREG(st.st_mode)) return output + " is not a file";
  if (bytes < 0) return "its task did not say how large " + output + " is";
  if (st.st_size != bytes)
    return output + " holds " + std::to_string(st.st_size) + " bytes, not the " + std::to_string(bytes) +
           " its task reported";
  return std::string();
}

void Follower::HandleEvent(Task& task, const TaskEvent& event) {
  host::JobStatus& job = jobs_[task.job];
  const host::Clock::time_point at =
      *task.epoch + std::chrono::duration_cast<host::Clock::duration>(std::chrono::duration<double>(event.t));
  switch (event.kind) {
    case TaskEvent::Kind::kState: {
      host::JobState state = event.state;
      // "queued" is where the task's own run starts; here the task already runs.
      if (state == host::JobState::kQueued || host::IsFinished(job.state)) return;
      if (event.pid > 0) job.pid = event.pid;
      if (state == host::JobState::kStarting || job.started == host::Clock::time_point()) job.started = at;
      if (state == host::JobState::kRunning && job.working == host::Clock::time_point()) job.working = at;
      if (state == host::JobState::kPublishing || state == host::JobState::kUploading)
        job.publish_started = true;
      if (host::IsFinished(state)) {
        task.reported = true;
        job.ended = at;
        job.output_bytes = event.bytes;
        if (event.code) job.error_codes.push_back(*event.code);
        job.exit_status = event.exit_status;
        job.agent_output = event.agent_output;
        if (state != host::JobState::kSucceeded) job.error = event.error;
        if (state == host::JobState::kSucceeded) {
          const std::string why = CheckedOutput(task, event.bytes);
          if (why.empty()) {
            job.fraction = 1;
          } else {
            state = host::JobState::kFailed;
            job.output_bytes = -1;
            job.error = job.plan.what + " failed: " + why;
          }
        }
      }
      if (config_.want_media_seconds && planner_ && !job.media_seconds && state == host::JobState::kRunning)
        job.media_seconds = planner_->MediaSeconds(job.plan);
      job.state = state;
      observer_.OnStateChanged(job);
      break;
    }
    case TaskEvent::Kind::kMessage:
      observer_.OnAgentMessage(job, *event.message);
      if (event.fraction) {
        job.fraction = *event.fraction;
        if (job.working == host::Clock::time_point()) job.working = at;
        observer_.OnProgress(job);
      }
      break;
    case TaskEvent::Kind::kResource:
      observer_.OnResource(job, event.resource, event.action);
      break;
    case TaskEvent::Kind::kSummary:
      if (host::IsFinished(job.state)) break;
      // The task's movie-export ended without a finished state for its job.
      task.reported = true;
      Finish(job, host::JobState::kFailed,
             "the task ended with exit status " + std::to_string(event.summary_status));
      break;
    case TaskEvent::Kind::kNone:
      break;
  }
}

// Reads what the task's events file holds past what was read; false, with
// events_error_ set, when a line breaks the file's rules.
bool Follower::ReadEvents(Task& task) {
  const std::string path = ManifestDirectory(manifest_path_) + "/" + task.events_name;
  std::string why;
  int opened = -1;
  const files::ReadResult open =
      files::OpenFileAt(dir_, task.events_name, path, files::kEventsFile, &opened, &why);
  if (open == files::ReadResult::kMissing) return true;  // not written yet
  if (open != files::ReadResult::kRead) {
    events_error_ = why;
    return false;
  }
  const kernel::UniqueFd fd(opened);
  struct stat st;
  if (fstat(fd.get(), &st) == 0 && st.st_size < task.offset) {
    // Slurm ran the task again (requeued): it starts over.
    task.offset = 0;
    task.lines = 0;
    task.pending.clear();
  }
  char buffer[65536];
  for (size_t read_now = 0; read_now < kMaxEventsReadBytes;) {
    const ssize_t n = pread(fd.get(), buffer, sizeof buffer, task.offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    task.offset += n;
    read_now += size_t(n);
    task.pending.append(buffer, size_t(n));
    if (task.pending.find('\n') == std::string::npos && task.pending.size() > kMaxTaskEventLineBytes) break;
  }
  const std::string& output = manifest_.entries[task.job].output;
  size_t start = 0;
  for (size_t nl;; start = nl + 1) {
    nl = task.pending.find('\n', start);
    const size_t length = (nl == std::string::npos ? task.pending.size() : nl) - start;
    if (nl == std::string::npos && length <= kMaxTaskEventLineBytes) break;
    ++task.lines;
    TaskEvent event;
    if (!ParseTaskEvent(std::string_view(task.pending).substr(start, length), output, &event, &why)) {
      events_error_ = path + " line " + std::to_string(task.lines) + ": " + why;
      return false;
    }
    if (event.kind == TaskEvent::Kind::kNone) continue;
    if (!task.epoch)
      task.epoch = host::Clock::now() -
                   std::chrono::duration_cast<host::Clock::duration>(std::chrono::duration<double>(event.t));
    HandleEvent(task, event);
  }
  task.pending.erase(0, start);
  return true;
}

void Follower::QuerySlurm() {
  if (tasks_.empty()) {  // every job was refused: nothing was submitted
    squeue_answered_ = true;
    return;
  }
  const SlurmCommandResult r = runner_.Run(
      {"squeue", "--noheader", "--array", "--jobs=" + manifest_.job_id, "--states=all", "--format=%K %T"},
      kQueryTimeoutMs);
  if (!r.ran || r.timed_out) return;  // asked again next time
  // A job the controller has forgotten (long ended) is "Invalid job id".
  if (r.exit_status != 0 && r.err.find("Invalid job id") == std::string::npos) return;
  squeue_answered_ = true;
  squeue_forgot_ = r.exit_status != 0 ? SlurmCommandReason(r) : std::string();
  for (Task& t : tasks_) t.listed = false;
  size_t start = 0;
  const std::string& out = r.out;
  while (start < out.size()) {
    size_t nl = out.find('\n', start);
    if (nl == std::string::npos) nl = out.size();
    const std::string line = out.substr(start, nl - start);
    start = nl + 1;
    // "INDEX STATE"
    const size_t space = line.find(' ');
    if (space == 0 || space > 7 || line.find_first_not_of("0123456789") != space) continue;
    const size_t index = std::stoul(line.substr(0, space));
    const std::string state = line.substr(space + 1);
    if (index >= tasks_.size() || !IsSlurmStateWord(state) || state.find(' ') != std::string::npos) continue;
    Task& t = tasks_[index];
    t.listed = true;
    t.slurm_state = state;
    host::JobStatus& job = jobs_[t.job];
    if (job.state == host::JobState::kQueued &&
        (t.slurm_state == "RUNNING" || t.slurm_state == "COMPLETING")) {
      job.state = host::JobState::kStarting;
      job.started = host::Clock::now();
      observer_.OnStateChanged(job);
    }
  }
}

// What sacct says of a task squeue no longer lists; empty when it cannot
// tell. Only a cluster with accounting remembers such a task; without it
// sacct says "accounting storage is disabled", and is not asked again.
std::string Follower::SacctState(const Task& task) {
  if (sacct_useless_) return std::string();
  const SlurmCommandResult r =
      runner_.Run({"sacct", "--noheader", "--parsable2", "--allocations",
                   "--jobs=" + manifest_.job_id + "_" + std::to_string(task.index), "--format=State"},
                  kQueryTimeoutMs);
  if (!r.ran || r.exit_status != 0) {
    sacct_useless_ = true;
    return std::string();
  }
  const std::string state = r.out.substr(0, r.out.find('\n'));
  return IsSlurmStateWord(state) ? state : std::string();
}

// Tasks whose jobs did not say how they ended, once Slurm has them ended
// (or has forgotten them).
void Follower::JudgeEndedTasks(bool stopping) {
  if (!squeue_answered_) return;
  for (Task& t : tasks_) {
    host::JobStatus& job = jobs_[t.job];
    if (t.reported || host::IsFinished(job.state)) continue;
    if (t.listed && !IsFinalSlurmState(t.slurm_state)) continue;
    const std::string state = t.listed ? t.slurm_state : SacctState(t);
    if (stopping || state.rfind("CANCELLED", 0) == 0) {
      Finish(job, host::JobState::kCancelled, stopping ? std::string() : SlurmEndWords(state));
      continue;
    }
    std::string words = job.plan.what + " failed: ";
    if (!state.empty())
      words += SlurmEndWords(state);
    else if (!squeue_forgot_.empty())
      words += "Slurm no longer knows its task (squeue: " + squeue_forgot_ + ")";
    else
      words += "Slurm no longer lists its task";
    const std::string last = LastLogLine(dir_, t.log_name);
    if (!last.empty()) words += " (" + last + ")";
    Finish(job, host::JobState::kFailed, words);
  }
}

bool Follower::AnyActiveInSlurm() const {
  for (const Task& t : tasks_) {
    if (t.listed && !IsFinalSlurmState(t.slurm_state)) return true;
  }
  return false;
}

bool Follower::AllFinished() const {
  for (const host::JobStatus& job : jobs_) {
    if (!host::IsFinished(job.state)) return false;
  }
  return true;
}

void Follower::Scancel(std::vector<std::string> options) {
  std::vector<std::string> argv = {"scancel"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(manifest_.job_id);
  const SlurmCommandResult r = runner_.Run(argv, kQueryTimeoutMs);
  if (!r.ran || r.exit_status != 0)
    PrintSlurmMessage("scancel " + manifest_.job_id + ": " + SlurmCommandReason(r));
}

// A plain scancel would signal every process of a task at once, its agents
// too, which then die before they can tell their movie-export what they
// reserved. So pending tasks are cancelled, and each running task's
// movie-export alone gets SIGTERM, to cancel its agents as it does here;
// Slurm's own terminate (SIGTERM to all, SIGKILL after its KillWait) comes
// only for tasks still running after the grace time, or at a second stop.
void Follower::Stop() {
  ++stops_;
  observer_.OnStopRequested(stops_);
  if (stops_ == 1) {
    Scancel({"--state=PENDING"});
    Scancel({"--batch", "--signal=TERM"});
    const host::Clock::time_point now = host::Clock::now();
    terminate_at_ = now + std::chrono::milliseconds(config_.stop_grace_ms);
    stop_deadline_ = now + std::chrono::milliseconds(config_.stop_wait_ms);
  } else if (!terminated_) {
    terminated_ = true;
    Scancel({});
  }
}

// A task killed outright (a second stop, or Slurm's KillWait) cannot
// remove the empty file its agent reserved the output's name with; the
// agent's unfinished output has no name and went with it. A file that was
// there before (--overwrite) is the user's, and so is anything not empty.
void Follower::RemoveLeftReservations() {
  for (const Task& t : tasks_) {
    const host::JobStatus& job = jobs_[t.job];
    if (t.reported || job.state == host::JobState::kSucceeded || t.output_name.empty()) continue;
    const std::vector<std::string>& options = manifest_.entries[t.job].options;
    if (std::find(options.begin(), options.end(), "--overwrite") != options.end()) continue;
    struct stat st;
    if (fstatat(dir_, t.output_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_size == 0)
      unlinkat(dir_, t.output_name.c_str(), 0);
  }
}

std::optional<host::RunResult> Follower::Run(std::string* error) {
  if (!SetUp(error)) return std::nullopt;
  const kernel::UniqueFd dir(dir_);
  const auto read_all = [this] {
    for (Task& t : tasks_) {
      if (!ReadEvents(t)) return false;
    }
    return true;
  };
  host::Clock::time_point next_query{};
  for (;;) {
    const host::Clock::time_point now = host::Clock::now();
    const bool stopping = stops_ > 0;
    if (now >= next_query) {
      QuerySlurm();
      next_query = now + std::chrono::milliseconds(config_.squeue_interval_ms);
      if (!read_all()) break;  // after squeue: a task it lists as ended has written all
      JudgeEndedTasks(stopping);
    } else if (!read_all()) {
      break;
    }
    observer_.OnTick(jobs_);
    const bool finished = AllFinished();
    if (finished && (!stopping || !AnyActiveInSlurm())) break;
    if (stopping && !terminated_ && now >= terminate_at_) {
      terminated_ = true;
      Scancel({});
    }
    if (stopping && now >= stop_deadline_) {
      for (host::JobStatus& job : jobs_) {
        if (!host::IsFinished(job.state)) Finish(job, host::JobState::kCancelled, std::string());
      }
      PrintSlurmMessage("Slurm job " + manifest_.job_id + " still has tasks after " +
                        std::to_string(config_.stop_wait_ms / 1000) + " s; they may still end");
      break;
    }
    pollfd stop = {config_.stop_fd, POLLIN, 0};
    const int n = poll(&stop, config_.stop_fd >= 0 ? 1 : 0, config_.tick_ms);
    if (n > 0 && (stop.revents & POLLIN)) {
      char bytes[16];
      const ssize_t got = read(config_.stop_fd, bytes, sizeof bytes);
      for (ssize_t i = 0; i < got; ++i) Stop();
      next_query = host::Clock::now();
    }
  }
  if (!events_error_.empty()) {
    *error = events_error_;
    return std::nullopt;
  }
  host::RunResult result;
  result.stopped = stops_ > 0;
  RemoveLeftReservations();
  result.jobs = std::move(jobs_);
  return result;
}

}  // namespace

std::optional<host::RunResult> FollowSlurmBatch(const std::string& manifest_path, const Manifest& manifest,
                                                host::RunObserver& observer, host::JobPlanner* planner,
                                                const SlurmFollowConfig& config, std::string* error) {
  Follower follower(manifest_path, manifest, observer, planner, config);
  return follower.Run(error);
}

}  // namespace movie_export
