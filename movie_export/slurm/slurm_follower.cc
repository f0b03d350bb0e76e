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
#include "movie_export/split_layout.h"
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
  ManifestEntry::Role role = ManifestEntry::Role::kTask;
  std::string slurm_job;  // the Slurm job it is a task of
  /// A part's or a join's own job; the job shown is their sum (Split).
  export_agent::JobStatus own;
  std::string events_name;
  std::string log_name;
  std::string output_name;  // in the manifest's directory; empty when none
  off_t offset = 0;
  int lines = 0;                                         // complete lines read
  std::string pending;                                   // an incomplete last line
  std::optional<export_agent::Clock::time_point> epoch;  // the task's "t" 0, on our clock
  bool reported = false;                                 // its job reached a finished state in its events
  std::string slurm_state;                               // as squeue last listed it
  bool listed = false;                                   // squeue listed it in the last answer
};

// An export split into parts: the job shown, and its tasks.
struct Split {
  size_t job = 0;             // index into the jobs
  std::vector<size_t> tasks;  // indexes into the tasks: the parts, then the join
  double total = 0;           // the weights' sum
  bool failed = false;        // a task failed: the others are being stopped
};

class Follower {
 public:
  Follower(const std::string& manifest_path, const Manifest& manifest, export_agent::BatchObserver& observer,
           export_agent::BatchPlanner* planner, const SlurmFollowConfig& config)
      : manifest_path_(manifest_path),
        manifest_(manifest),
        observer_(observer),
        planner_(planner),
        config_(config),
        runner_(config.runner ? *config.runner : real_runner_) {}

  std::optional<export_agent::BatchResult> Run(std::string* error);

 private:
  bool SetUp(std::string* error);
  void QuerySlurm();
  bool ReadEvents(Task& task);
  void HandleEvent(Task& task, const TaskEvent& event);
  export_agent::JobStatus& JobOf(Task& task) {
    return task.role == ManifestEntry::Role::kTask ? jobs_[task.job] : task.own;
  }
  void StateChanged(Task& task);
  void Progressed(Task& task, const TaskEvent& event);
  void StopSplit(Split& split);
  double SplitDone(const Split& split) const;  // the fraction of the export done
  void ShowSplitProgress(const Split& split);
  void SettleSplits();
  std::string CheckedOutput(const Task& task, int64_t bytes) const;
  void Finish(Task& task, export_agent::State state, const std::string& error);
  size_t TaskEntryIndex(const Task& task) const {
    return size_t(TaskEntry(manifest_, task.index) - manifest_.entries.data());
  }
  void RunScancel(const std::vector<std::string>& options_and_ids);
  void JudgeEndedTasks(bool stopping);
  std::string SacctState(const Task& task);
  bool AnyActiveInSlurm() const;
  bool AllFinished() const;
  void Stop();
  void Scancel(std::vector<std::string> options);
  void RemoveLeftReservations();

  const std::string manifest_path_;
  const Manifest& manifest_;
  export_agent::BatchObserver& observer_;
  export_agent::BatchPlanner* planner_;
  const SlurmFollowConfig config_;
  RealSlurmCommandRunner real_runner_;
  SlurmCommandRunner& runner_;
  int dir_ = -1;  // the manifest's directory, where every file of the batch lies
  std::vector<export_agent::JobStatus> jobs_;
  std::vector<Task> tasks_;
  std::vector<Split> splits_;
  std::vector<int> split_of_task_;  // index into splits_, -1: none
  bool squeue_answered_ = false;
  std::string squeue_forgot_;  // squeue's words when it no longer knows the job
  bool sacct_useless_ = false;
  std::string events_error_;
  int stops_ = 0;
  export_agent::Clock::time_point terminate_at_{};
  export_agent::Clock::time_point stop_deadline_{};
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
  // The jobs shown: one per task, refused or join line; tasks in their
  // order (the array's, then the joins).
  std::vector<size_t> job_of_entry(manifest_.entries.size());
  std::vector<int> split_of_entry(manifest_.entries.size(), -1);
  for (size_t i = 0; i < manifest_.entries.size(); ++i) {
    const ManifestEntry& e = manifest_.entries[i];
    if (e.role == ManifestEntry::Role::kPart) {
      job_of_entry[i] = job_of_entry[size_t(e.join)];
      split_of_entry[i] = split_of_entry[size_t(e.join)];
      splits_[size_t(split_of_entry[i])].total += e.weight;
      continue;
    }
    export_agent::JobStatus job;
    job.number = int(jobs_.size()) + 1;
    job.input = e.input;
    job.plan.input_path = e.input;
    job.plan.output_path = e.output;
    job.plan.what = "export";
    for (const std::string& o : e.options) {
      if (o == "--flatten") job.plan.kind = export_agent::JobKind::kFlatten, job.plan.what = "flatten";
      if (o == "--reference") job.plan.kind = export_agent::JobKind::kReference, job.plan.what = "reference";
      if (o.rfind("--session=", 0) == 0)
        job.plan.kind = export_agent::JobKind::kSession, job.plan.what = "export session";
      if (o.rfind("--upload=", 0) == 0)
        job.plan.publish = export_agent::Publish::Kind::kUpload, job.plan.publish_name = o.substr(9);
      if (o.rfind("--publish-script=", 0) == 0)
        job.plan.publish = export_agent::Publish::Kind::kScript, job.plan.publish_name = o.substr(17);
    }
    job_of_entry[i] = jobs_.size();
    if (e.role == ManifestEntry::Role::kJoin) {
      split_of_entry[i] = int(splits_.size());
      Split split;
      split.job = jobs_.size();
      split.total = e.weight;
      splits_.push_back(split);
    }
    jobs_.push_back(std::move(job));
  }
  for (int index = 0; index < TaskCount(manifest_); ++index) {
    const ManifestEntry* e = TaskEntry(manifest_, index);
    const size_t i = size_t(e - manifest_.entries.data());
    Task t;
    t.job = job_of_entry[i];
    t.index = index;
    t.role = e->role;
    t.slurm_job = TaskJobId(manifest_, index);
    t.events_name = name_of(TaskEventsPath(manifest_path_, index));
    t.log_name = name_of(TaskLogPath(manifest_path_, index));
    // A part's file is not the user's: only the join's output is checked.
    if (e->role != ManifestEntry::Role::kPart) t.output_name = NameInDirectory(directory, e->output);
    t.own = jobs_[t.job];
    t.own.plan.output_path = e->output;
    split_of_task_.push_back(split_of_entry[i]);
    if (split_of_entry[i] >= 0) splits_[size_t(split_of_entry[i])].tasks.push_back(tasks_.size());
    tasks_.push_back(std::move(t));
  }
  // Jobs that could not be planned fail at once, as they do locally.
  for (size_t i = 0; i < manifest_.entries.size(); ++i) {
    const ManifestEntry& e = manifest_.entries[i];
    if (!e.refused) continue;
    export_agent::JobStatus& job = jobs_[job_of_entry[i]];
    job.started = job.ended = export_agent::Clock::now();
    job.state = export_agent::State::kFailed;
    job.error = e.reason;
    observer_.OnStateChanged(job);
  }
  return true;
}

void Follower::Finish(Task& task, export_agent::State state, const std::string& error) {
  export_agent::JobStatus& job = JobOf(task);
  job.state = state;
  job.ended = export_agent::Clock::now();
  if (job.error.empty()) job.error = error;
  StateChanged(task);
}

// A task's job changed state: the job shown changes with it (a split
// export's once all its tasks are over, SettleSplits).
void Follower::StateChanged(Task& task) {
  const int which = split_of_task_[size_t(&task - tasks_.data())];
  if (which < 0) {
    observer_.OnStateChanged(jobs_[task.job]);
    return;
  }
  Split& split = splits_[size_t(which)];
  export_agent::JobStatus& shown = jobs_[split.job];
  if (export_agent::IsFinished(shown.state)) return;
  const export_agent::JobStatus& own = task.own;
  if (own.state == export_agent::State::kFailed && !split.failed) {
    // The first failure is the export's; the other tasks are stopped.
    split.failed = true;
    if (task.role == ManifestEntry::Role::kPart) {
      shown.error = manifest_.entries[TaskEntryIndex(task)].words + ": " + own.error;
    } else {
      const std::string refusal = SplitJoinRefusal(own.agent_output);
      shown.error = refusal.empty() ? own.error : "export failed: the parts cannot be joined: " + refusal;
    }
    shown.agent_output = own.agent_output;
    shown.error_codes = own.error_codes;
    shown.exit_status = own.exit_status;
    StopSplit(split);
  }
  if (export_agent::IsFinished(own.state)) {
    // A part done counts whole; SettleSplits says how the export ends.
    if (own.state == export_agent::State::kSucceeded && task.role == ManifestEntry::Role::kPart)
      ShowSplitProgress(split);
    return;
  }
  if (task.role == ManifestEntry::Role::kJoin) {
    shown.pid = own.pid;
    shown.publish_started = shown.publish_started || own.publish_started;
  }
  export_agent::State state = shown.state;
  for (size_t t : split.tasks) {
    const export_agent::State st = tasks_[t].own.state;
    if (st == export_agent::State::kPublishing || st == export_agent::State::kUploading) state = st;
    if (st == export_agent::State::kRunning && state != export_agent::State::kPublishing &&
        state != export_agent::State::kUploading)
      state = export_agent::State::kRunning;
    if (st == export_agent::State::kStarting && state == export_agent::State::kQueued) state = st;
  }
  if (state == export_agent::State::kStarting && shown.started == export_agent::Clock::time_point())
    shown.started = export_agent::Clock::now();
  if (state == export_agent::State::kRunning && shown.working == export_agent::Clock::time_point())
    shown.working = export_agent::Clock::now();
  if (config_.want_media_seconds && planner_ && !shown.media_seconds &&
      state == export_agent::State::kRunning)
    shown.media_seconds = planner_->MediaSeconds(shown.plan);
  if (state != shown.state) {
    shown.state = state;
    observer_.OnStateChanged(shown);
  }
}

// A task's message: a split export's progress is its tasks' summed by
// their weights, and only its join's other messages are shown.
void Follower::Progressed(Task& task, const TaskEvent& event) {
  const int which = split_of_task_[size_t(&task - tasks_.data())];
  if (which < 0) {
    export_agent::JobStatus& job = jobs_[task.job];
    observer_.OnAgentMessage(job, event.message);
    if (event.fraction) observer_.OnProgress(job);
    return;
  }
  const Split& split = splits_[size_t(which)];
  export_agent::JobStatus& shown = jobs_[split.job];
  if (export_agent::IsFinished(shown.state)) return;
  if (event.fraction)
    observer_.OnAgentMessage(shown, SummedProgressMessage(event.message, SplitDone(split)));
  else if (task.role == ManifestEntry::Role::kJoin)
    observer_.OnAgentMessage(shown, event.message);
  ShowSplitProgress(split);
}

double Follower::SplitDone(const Split& split) const {
  double done = 0;
  for (size_t t : split.tasks)
    done += manifest_.entries[TaskEntryIndex(tasks_[t])].weight * tasks_[t].own.fraction;
  return std::clamp(split.total > 0 ? done / split.total : 0.0, 0.0, 1.0);
}

void Follower::ShowSplitProgress(const Split& split) {
  export_agent::JobStatus& shown = jobs_[split.job];
  const double done = SplitDone(split);
  if (done <= shown.fraction) return;
  shown.fraction = done;
  if (shown.working == export_agent::Clock::time_point()) shown.working = export_agent::Clock::now();
  observer_.OnProgress(shown);
}

// A task of a split export failed: its join will not run (Slurm cancels a
// job whose dependency cannot be met; it is cancelled here all the same),
// and its other parts are stopped as a stop stops every task.
void Follower::StopSplit(Split& split) {
  std::vector<std::string> pending = {"--state=PENDING"};
  std::vector<std::string> running = {"--batch", "--signal=TERM"};
  for (size_t t : split.tasks) {
    const Task& task = tasks_[t];
    if (export_agent::IsFinished(task.own.state)) continue;
    const std::string id = task.role == ManifestEntry::Role::kJoin
                               ? task.slurm_job
                               : task.slurm_job + "_" + std::to_string(task.index);
    pending.push_back(id);
    if (task.role != ManifestEntry::Role::kJoin) running.push_back(id);
  }
  if (pending.size() > 1) RunScancel(pending);
  if (running.size() > 2) RunScancel(running);
}

// Once every task of a split export is over, the export ends: as its join
// did, or failed as its first failed task did, or cancelled.
void Follower::SettleSplits() {
  for (Split& split : splits_) {
    export_agent::JobStatus& shown = jobs_[split.job];
    if (export_agent::IsFinished(shown.state)) continue;
    bool over = true, cancelled = false;
    for (size_t t : split.tasks) {
      over = over && export_agent::IsFinished(tasks_[t].own.state);
      cancelled = cancelled || tasks_[t].own.state == export_agent::State::kCancelled;
    }
    if (!over) continue;
    const export_agent::JobStatus& join = tasks_[split.tasks.back()].own;
    if (split.failed) {
      shown.state = export_agent::State::kFailed;
    } else if (join.state == export_agent::State::kSucceeded) {
      shown.state = join.state;
      shown.output_bytes = join.output_bytes;
      shown.exit_status = join.exit_status;
      shown.agent_output = join.agent_output;
      shown.error_codes = join.error_codes;
      shown.fraction = 1;
    } else {
      shown.state = cancelled ? export_agent::State::kCancelled : join.state;
      if (shown.error.empty()) shown.error = join.error;
    }
    if (shown.started == export_agent::Clock::time_point()) shown.started = export_agent::Clock::now();
    shown.ended = export_agent::Clock::now();
    observer_.OnStateChanged(shown);
  }
}

// Why a success the task reported is not to be believed: its output is
// not a file of the size it said. Empty when it is.
std::string Follower::CheckedOutput(const Task& task, int64_t bytes) const {
  const std::string& output = manifest_.entries[TaskEntryIndex(task)].output;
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
  export_agent::JobStatus& job = JobOf(task);
  const export_agent::Clock::time_point at =
      *task.epoch +
      std::chrono::duration_cast<export_agent::Clock::duration>(std::chrono::duration<double>(event.t));
  switch (event.kind) {
    case TaskEvent::Kind::kState: {
      export_agent::State state = event.state;
      // "queued" is where the task's own run starts; here the task already runs.
      if (state == export_agent::State::kQueued || export_agent::IsFinished(job.state)) return;
      if (event.pid > 0) job.pid = event.pid;
      if (state == export_agent::State::kStarting || job.started == export_agent::Clock::time_point())
        job.started = at;
      if (state == export_agent::State::kRunning && job.working == export_agent::Clock::time_point())
        job.working = at;
      if (state == export_agent::State::kPublishing || state == export_agent::State::kUploading)
        job.publish_started = true;
      if (export_agent::IsFinished(state)) {
        task.reported = true;
        job.ended = at;
        job.output_bytes = event.bytes;
        if (event.code) job.error_codes.push_back(*event.code);
        job.exit_status = event.exit_status;
        job.agent_output = event.agent_output;
        if (state != export_agent::State::kSucceeded) job.error = event.error;
        if (state == export_agent::State::kSucceeded) {
          const std::string why = CheckedOutput(task, event.bytes);
          if (why.empty()) {
            job.fraction = 1;
          } else {
            state = export_agent::State::kFailed;
            job.output_bytes = -1;
            job.error = job.plan.what + " failed: " + why;
          }
        }
      }
      if (config_.want_media_seconds && planner_ && !job.media_seconds &&
          state == export_agent::State::kRunning)
        job.media_seconds = planner_->MediaSeconds(job.plan);
      job.state = state;
      StateChanged(task);
      break;
    }
    case TaskEvent::Kind::kMessage:
      if (event.fraction) {
        job.fraction = *event.fraction;
        if (job.working == export_agent::Clock::time_point()) job.working = at;
      }
      Progressed(task, event);
      break;
    case TaskEvent::Kind::kResource:
      // What a part holds is the parts' directory's, which goes with the batch.
      if (task.role != ManifestEntry::Role::kPart)
        observer_.OnResource(jobs_[task.job], event.resource, event.action);
      break;
    case TaskEvent::Kind::kSummary:
      if (export_agent::IsFinished(job.state)) break;
      // The task's movie-export ended without a finished state for its job.
      task.reported = true;
      Finish(task, export_agent::State::kFailed,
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
  const std::string& output = manifest_.entries[TaskEntryIndex(task)].output;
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
      task.epoch = export_agent::Clock::now() - std::chrono::duration_cast<export_agent::Clock::duration>(
                                                    std::chrono::duration<double>(event.t));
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
  std::string jobs = manifest_.job_id;
  for (const std::string& id : manifest_.join_job_ids) jobs += "," + id;
  const SlurmCommandResult r =
      runner_.Run({"squeue", "--noheader", "--array", "--jobs=" + jobs, "--states=all", "--format=%K %T"},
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
    export_agent::JobStatus& job = JobOf(t);
    if (job.state == export_agent::State::kQueued &&
        (t.slurm_state == "RUNNING" || t.slurm_state == "COMPLETING")) {
      job.state = export_agent::State::kStarting;
      job.started = export_agent::Clock::now();
      StateChanged(t);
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
                   "--jobs=" + task.slurm_job + "_" + std::to_string(task.index), "--format=State"},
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
    export_agent::JobStatus& job = JobOf(t);
    if (t.reported || export_agent::IsFinished(job.state)) continue;
    if (t.listed && !IsFinalSlurmState(t.slurm_state)) continue;
    const std::string state = t.listed ? t.slurm_state : SacctState(t);
    if (stopping || state.rfind("CANCELLED", 0) == 0) {
      Finish(t, export_agent::State::kCancelled, stopping ? std::string() : SlurmEndWords(state));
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
    Finish(t, export_agent::State::kFailed, words);
  }
}

bool Follower::AnyActiveInSlurm() const {
  for (const Task& t : tasks_) {
    if (t.listed && !IsFinalSlurmState(t.slurm_state)) return true;
  }
  return false;
}

bool Follower::AllFinished() const {
  for (const export_agent::JobStatus& job : jobs_) {
    if (!export_agent::IsFinished(job.state)) return false;
  }
  return true;
}

// The array while a task of it may be left, and the joins that squeue last
// listed in a state the options act on: scancel refuses a job that has
// left, and --batch a job that does not run.
void Follower::Scancel(std::vector<std::string> options) {
  const bool pending_only = std::find(options.begin(), options.end(), "--state=PENDING") != options.end();
  const bool running_only = std::find(options.begin(), options.end(), "--batch") != options.end();
  const size_t before = options.size();
  bool array_left = false;
  for (const Task& t : tasks_) {
    const bool ended = t.listed && IsFinalSlurmState(t.slurm_state);
    if (t.role != ManifestEntry::Role::kJoin) {
      array_left = array_left || !ended;
      continue;
    }
    const bool pending = !t.listed || t.slurm_state == "PENDING";
    if (ended || (pending_only && !pending) || (running_only && pending)) continue;
    options.push_back(t.slurm_job);
  }
  if (array_left) options.insert(options.begin() + long(before), manifest_.job_id);
  if (options.size() > before) RunScancel(options);
}

void Follower::RunScancel(const std::vector<std::string>& options_and_ids) {
  std::vector<std::string> argv = {"scancel"};
  argv.insert(argv.end(), options_and_ids.begin(), options_and_ids.end());
  const SlurmCommandResult r = runner_.Run(argv, kQueryTimeoutMs);
  if (!r.ran || r.exit_status != 0) {
    std::string ids;
    for (const std::string& a : options_and_ids) {
      if (a.rfind("--", 0) != 0) ids += (ids.empty() ? "" : " ") + a;
    }
    PrintSlurmMessage("scancel " + ids + ": " + SlurmCommandReason(r));
  }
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
    const export_agent::Clock::time_point now = export_agent::Clock::now();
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
    const export_agent::JobStatus& job = jobs_[t.job];
    if (t.reported || job.state == export_agent::State::kSucceeded || t.output_name.empty()) continue;
    const std::vector<std::string>& options = manifest_.entries[TaskEntryIndex(t)].options;
    if (std::find(options.begin(), options.end(), "--overwrite") != options.end()) continue;
    struct stat st;
    if (fstatat(dir_, t.output_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_size == 0)
      unlinkat(dir_, t.output_name.c_str(), 0);
  }
}

std::optional<export_agent::BatchResult> Follower::Run(std::string* error) {
  if (!SetUp(error)) return std::nullopt;
  const kernel::UniqueFd dir(dir_);
  const auto read_all = [this] {
    for (Task& t : tasks_) {
      if (!ReadEvents(t)) return false;
    }
    return true;
  };
  export_agent::Clock::time_point next_query{};
  for (;;) {
    const export_agent::Clock::time_point now = export_agent::Clock::now();
    const bool stopping = stops_ > 0;
    if (now >= next_query) {
      QuerySlurm();
      next_query = now + std::chrono::milliseconds(config_.squeue_interval_ms);
      if (!read_all()) break;  // after squeue: a task it lists as ended has written all
      JudgeEndedTasks(stopping);
    } else if (!read_all()) {
      break;
    }
    SettleSplits();
    observer_.OnTick(jobs_);
    const bool finished = AllFinished();
    if (finished && (!stopping || !AnyActiveInSlurm())) break;
    if (stopping && !terminated_ && now >= terminate_at_) {
      terminated_ = true;
      Scancel({});
    }
    if (stopping && now >= stop_deadline_) {
      for (export_agent::JobStatus& job : jobs_) {
        if (export_agent::IsFinished(job.state)) continue;
        job.state = export_agent::State::kCancelled;
        job.ended = now;
        observer_.OnStateChanged(job);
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
      next_query = export_agent::Clock::now();
    }
  }
  if (!events_error_.empty()) {
    *error = events_error_;
    return std::nullopt;
  }
  export_agent::BatchResult result;
  result.stopped = stops_ > 0;
  RemoveLeftReservations();
  result.jobs = std::move(jobs_);
  return result;
}

}  // namespace

std::optional<export_agent::BatchResult> FollowSlurmBatch(
    const std::string& manifest_path, const Manifest& manifest, export_agent::BatchObserver& observer,
    export_agent::BatchPlanner* planner, const SlurmFollowConfig& config, std::string* error) {
  Follower follower(manifest_path, manifest, observer, planner, config);
  return follower.Run(error);
}

}  // namespace movie_export
