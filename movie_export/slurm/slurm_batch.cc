#include "movie_export/slurm/slurm_batch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>

#include "movie_export/json_reader.h"
#include "movie_export/publish_step.h"
#include "movie_export/slurm/slurm_command.h"
#include "platform/kernel/own_executable.h"
#include "protocol/message_keys.h"

namespace movie_export {

namespace {

constexpr char kProgram[] = "movie-export";
constexpr int kControllerTimeoutMs = 20000;
constexpr int kSubmitTimeoutMs = 60000;
constexpr int kQueryTimeoutMs = 15000;

bool WriteNewFile(const std::string& path, const std::string& text, mode_t mode) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  const bool ok = done == text.size() && close(fd) == 0;
  if (!ok) unlink(path.c_str());
  return ok;
}

void RemoveQuietly(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

// The manifest's companions, removed when the batch is over.
void RemoveBatchFiles(const std::string& manifest_path, int tasks) {
  for (int i = 0; i < tasks; ++i) {
    RemoveQuietly(TaskEventsPath(manifest_path, i));
    RemoveQuietly(TaskLogPath(manifest_path, i));
  }
  RemoveQuietly(manifest_path);
}

// A fresh manifest name in dir: movie-export-YYYYMMDD-HHMMSS-PID[-K].batch.
std::string CreateManifest(const std::string& dir, const std::string& text, std::string* error) {
  char stamp[32];
  const time_t now = time(nullptr);
  struct tm parts;
  localtime_r(&now, &parts);
  strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &parts);
  const std::string base = dir + "/movie-export-" + stamp + "-" + std::to_string(getpid());
  for (int k = 0; k < 100; ++k) {
    const std::string path = base + (k ? "-" + std::to_string(k) : "") + ".batch";
    if (WriteNewFile(path, text, 0644)) return path;
    if (errno != EEXIST) break;
  }
  *error = "cannot write the batch's manifest in " + dir + ": " + strerror(errno);
  return std::string();
}

// ---- following ----

const char* ResourceAction(const std::string& action) {
  for (const char* known : {"requested", "granted", "deferred", "refused", "released", "reclaimed"}) {
    if (action == known) return known;
  }
  return "requested";
}

std::optional<host::JobState> StateNamed(const std::string& name) {
  for (host::JobState s : {host::JobState::kQueued, host::JobState::kStarting, host::JobState::kPreparing,
                           host::JobState::kWaitingForCpu, host::JobState::kRunning,
                           host::JobState::kPublishing, host::JobState::kUploading,
                           host::JobState::kSucceeded, host::JobState::kFailed, host::JobState::kCancelled}) {
    if (name == JobStateName(s)) return s;
  }
  return std::nullopt;
}

std::string Text(const plist::Dictionary& d, std::string_view key) {
  const auto* s = plist::As<plist::String>(d.Find(key));
  return s ? s->text() : std::string();
}

std::optional<double> Real(const plist::Dictionary& d, std::string_view key) {
  double v = 0;
  if (!plist::ReadNumber(d.Find(key), &v)) return std::nullopt;
  return v;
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

// The last line the task wrote on its standard error.
std::string LastLogLine(const std::string& path) {
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return std::string();
  std::string last;
  char line[1024];
  while (fgets(line, sizeof line, f)) {
    std::string l = line;
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    if (!l.empty()) last = l;
  }
  fclose(f);
  return last;
}

struct Task {
  size_t job = 0;  // index into the jobs
  std::string events_path;
  std::string log_path;
  off_t offset = 0;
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
        config_(config) {}

  host::RunResult Run();

 private:
  void SetUp();
  void QuerySlurm();
  void ReadEvents(Task& task);
  void HandleEvent(Task& task, const plist::Dictionary& event);
  void Finish(host::JobStatus& job, host::JobState state, const std::string& error);
  void JudgeEndedTasks(bool stopping);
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
  std::vector<host::JobStatus> jobs_;
  std::vector<Task> tasks_;
  bool squeue_answered_ = false;
  bool sacct_useless_ = false;
  int stops_ = 0;
  host::Clock::time_point terminate_at_{};
  host::Clock::time_point stop_deadline_{};
  bool terminated_ = false;
};

void Follower::SetUp() {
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
    t.events_path = TaskEventsPath(manifest_path_, task_index);
    t.log_path = TaskLogPath(manifest_path_, task_index);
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
}

void Follower::Finish(host::JobStatus& job, host::JobState state, const std::string& error) {
  job.state = state;
  job.ended = host::Clock::now();
  if (job.error.empty()) job.error = error;
  observer_.OnStateChanged(job);
}

void Follower::HandleEvent(Task& task, const plist::Dictionary& event) {
  host::JobStatus& job = jobs_[task.job];
  const std::string kind = Text(event, "event");
  const host::Clock::time_point at =
      *task.epoch + std::chrono::duration_cast<host::Clock::duration>(
                        std::chrono::duration<double>(Real(event, "t").value_or(0)));
  if (kind == "state") {
    const std::optional<host::JobState> state = StateNamed(Text(event, "state"));
    // "queued" is where the task's own run starts; here the task already runs.
    if (!state || *state == host::JobState::kQueued || host::IsFinished(job.state)) return;
    const std::string output = Text(event, "output");
    if (!output.empty()) job.plan.output_path = output;
    int64_t pid = 0;
    if (plist::ReadNumber(event.Find("pid"), &pid)) job.pid = pid_t(pid);
    if (*state == host::JobState::kStarting || job.started == host::Clock::time_point()) job.started = at;
    if ((*state == host::JobState::kRunning) && job.working == host::Clock::time_point()) job.working = at;
    if (*state == host::JobState::kPublishing || *state == host::JobState::kUploading)
      job.publish_started = true;
    if (host::IsFinished(*state)) {
      task.reported = true;
      job.ended = at;
      int64_t n = 0;
      if (plist::ReadNumber(event.Find("bytes"), &n)) job.output_bytes = n;
      if (plist::ReadNumber(event.Find("code"), &n)) job.error_codes.push_back(int32_t(n));
      if (plist::ReadNumber(event.Find("exitStatus"), &n)) job.exit_status = int(n);
      job.agent_output = Text(event, "agentOutput");
      if (*state != host::JobState::kSucceeded) job.error = Text(event, "error");
      if (*state == host::JobState::kSucceeded) job.fraction = 1;
    }
    if (config_.want_media_seconds && planner_ && !job.media_seconds && *state == host::JobState::kRunning)
      job.media_seconds = planner_->MediaSeconds(job.plan);
    job.state = *state;
    observer_.OnStateChanged(job);
  } else if (kind == "message") {
    const auto* message = plist::As<plist::Dictionary>(event.Find("message"));
    if (!message) return;
    observer_.OnAgentMessage(job, *message);
    double fraction = 0;
    if (!message->Find(protocol::kStatusKey) &&
        plist::ReadNumber(message->Find(protocol::kProgressKey), &fraction)) {
      job.fraction = std::clamp(fraction, 0.0, 1.0);
      if (job.working == host::Clock::time_point()) job.working = at;
      observer_.OnProgress(job);
    }
  } else if (kind == "resource") {
    observer_.OnResource(job, Text(event, "resource"), ResourceAction(Text(event, "action")));
  } else if (kind == "summary" && !host::IsFinished(job.state)) {
    // The task's movie-export ended without a finished state for its job.
    task.reported = true;
    Finish(job, host::JobState::kFailed,
           "the task ended with exit status " + std::to_string(int(Real(event, "exitStatus").value_or(-1))));
  }
}

void Follower::ReadEvents(Task& task) {
  const int fd = open(task.events_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_size < task.offset) {
    // Slurm ran the task again (requeued): it starts over.
    task.offset = 0;
    task.pending.clear();
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = pread(fd, buffer, sizeof buffer, task.offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    task.offset += n;
    task.pending.append(buffer, size_t(n));
  }
  close(fd);
  size_t start = 0;
  for (size_t nl; (nl = task.pending.find('\n', start)) != std::string::npos; start = nl + 1) {
    const plist::ValuePtr value = ParseJson(std::string_view(task.pending).substr(start, nl - start));
    const auto* event = plist::As<plist::Dictionary>(value.get());
    if (!event) continue;
    if (!task.epoch)
      task.epoch = host::Clock::now() - std::chrono::duration_cast<host::Clock::duration>(
                                            std::chrono::duration<double>(Real(*event, "t").value_or(0)));
    HandleEvent(task, *event);
  }
  task.pending.erase(0, start);
}

void Follower::QuerySlurm() {
  if (tasks_.empty()) {  // every job was refused: nothing was submitted
    squeue_answered_ = true;
    return;
  }
  const SlurmCommandResult r = RunSlurmCommand(
      {"squeue", "--noheader", "--array", "--jobs=" + manifest_.job_id, "--states=all", "--format=%K %T"},
      kQueryTimeoutMs);
  if (!r.ran || r.timed_out) return;  // asked again next time
  // A job the controller has forgotten (long ended) is "Invalid job id".
  if (r.exit_status != 0 && r.err.find("Invalid job id") == std::string::npos) return;
  squeue_answered_ = true;
  for (Task& t : tasks_) t.listed = false;
  size_t start = 0;
  const std::string& out = r.out;
  while (start < out.size()) {
    size_t nl = out.find('\n', start);
    if (nl == std::string::npos) nl = out.size();
    const std::string line = out.substr(start, nl - start);
    start = nl + 1;
    char* end = nullptr;
    const long index = strtol(line.c_str(), &end, 10);
    if (end == line.c_str() || index < 0 || size_t(index) >= tasks_.size()) continue;
    Task& t = tasks_[size_t(index)];
    t.listed = true;
    t.slurm_state = std::string(end + (*end == ' '));
    host::JobStatus& job = jobs_[t.job];
    if (job.state == host::JobState::kQueued &&
        (t.slurm_state == "RUNNING" || t.slurm_state == "COMPLETING")) {
      job.state = host::JobState::kStarting;
      job.started = host::Clock::now();
      observer_.OnStateChanged(job);
    }
  }
}

// Tasks whose jobs did not say how they ended, once Slurm has them ended
// (or has forgotten them).
void Follower::JudgeEndedTasks(bool stopping) {
  if (!squeue_answered_) return;
  for (Task& t : tasks_) {
    host::JobStatus& job = jobs_[t.job];
    if (t.reported || host::IsFinished(job.state)) continue;
    std::string state = t.listed ? t.slurm_state : std::string();
    if (!t.listed && !sacct_useless_) {
      // Only a cluster with accounting remembers a task squeue no longer
      // lists; without it sacct says "accounting storage is disabled".
      const SlurmCommandResult r = RunSlurmCommand(
          {"sacct", "--noheader", "--parsable2", "--allocations",
           "--jobs=" + manifest_.job_id + "_" + std::to_string(&t - tasks_.data()), "--format=State"},
          kQueryTimeoutMs);
      if (!r.ran || r.exit_status != 0)
        sacct_useless_ = true;
      else
        state = r.out.substr(0, r.out.find('\n'));
    }
    if (t.listed && !IsFinalSlurmState(state)) continue;
    if (state.empty()) state = "COMPLETED";
    if (stopping || state.rfind("CANCELLED", 0) == 0) {
      Finish(job, host::JobState::kCancelled, stopping ? std::string() : SlurmEndWords(state));
      continue;
    }
    std::string words = job.plan.what + " failed: " + SlurmEndWords(state);
    const std::string last = LastLogLine(t.log_path);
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
  const SlurmCommandResult r = RunSlurmCommand(argv, kQueryTimeoutMs);
  if (!r.ran || r.exit_status != 0)
    fprintf(stderr, "%s: scancel %s: %s\n", kProgram, manifest_.job_id.c_str(),
            SlurmCommandReason(r).c_str());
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
    if (t.reported || job.state == host::JobState::kSucceeded || job.plan.output_path.empty()) continue;
    const std::vector<std::string>& options = manifest_.entries[t.job].options;
    if (std::find(options.begin(), options.end(), "--overwrite") != options.end()) continue;
    struct stat st;
    if (lstat(job.plan.output_path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
      RemoveQuietly(job.plan.output_path);
  }
}

host::RunResult Follower::Run() {
  SetUp();
  host::Clock::time_point next_query{};
  for (;;) {
    const host::Clock::time_point now = host::Clock::now();
    const bool stopping = stops_ > 0;
    if (now >= next_query) {
      QuerySlurm();
      next_query = now + std::chrono::milliseconds(config_.squeue_interval_ms);
      for (Task& t : tasks_) ReadEvents(t);  // after squeue: a task it lists as ended has written all
      JudgeEndedTasks(stopping);
    } else {
      for (Task& t : tasks_) ReadEvents(t);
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
      fprintf(stderr, "%s: Slurm job %s still has tasks after %d s; they may still end\n", kProgram,
              manifest_.job_id.c_str(), config_.stop_wait_ms / 1000);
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
  host::RunResult result;
  result.stopped = stops_ > 0;
  RemoveLeftReservations();
  result.jobs = std::move(jobs_);
  return result;
}

// ---- submitting ----

std::string ManifestDirectory(const ExportRequest& request, const Manifest& manifest) {
  if (request.output_is_directory) return std::filesystem::absolute(request.output).string();
  for (const ManifestEntry& e : manifest.entries) {
    if (!e.refused && !e.output.empty()) return std::filesystem::path(e.output).parent_path().string();
  }
  return std::filesystem::current_path().string();
}

// Submits the manifest's tasks; the job id, or empty with *error set.
std::string Submit(const ExportRequest& request, const std::string& manifest_path, int tasks,
                   std::string* error) {
  // The array tasks run this very program, so that a build tree's command and
  // an installed one both work.
  const std::string self = kernel::OwnExecutablePath();
  if (self.empty()) {
    *error = "cannot tell where movie-export itself is";
    return std::string();
  }
  // The batch script only runs the command line sbatch passes it: no word
  // of ours is ever read by a shell.
  const std::string script = manifest_path.substr(0, manifest_path.size() - 6) + ".sh";
  if (!WriteNewFile(script, "#!/bin/sh\n# One task of a movie-export batch.\nexec \"$@\"\n", 0644)) {
    *error = "cannot write " + script + ": " + strerror(errno);
    return std::string();
  }
  std::vector<std::string> argv = {
      "sbatch",
      "--parsable",
      "--array=0-" + std::to_string(tasks - 1) + "%" + std::to_string(std::max(1, request.max_agents)),
      "--job-name=movie-export",
      "--output=/dev/null",
      "--error=/dev/null"};
  argv.insert(argv.end(), request.slurm.sbatch_options.begin(), request.slurm.sbatch_options.end());
  argv.insert(argv.end(), {script, self, "--slurm-task", manifest_path});
  const SlurmCommandResult r = RunSlurmCommand(argv, kSubmitTimeoutMs);
  RemoveQuietly(script);  // sbatch keeps its own copy
  const std::string id = r.out.substr(0, r.out.find_first_of(";\n"));
  if (!r.ran || r.exit_status != 0 || id.empty() || id.find_first_not_of("0123456789") != std::string::npos) {
    *error = "sbatch refused the batch: " + SlurmCommandReason(r);
    return std::string();
  }
  return id;
}

}  // namespace

bool CheckSlurm(std::string* error) {
  std::string path, ignored;
  for (const char* command : {"sbatch", "squeue", "scancel", "scontrol"}) {
    if (!ResolveProgram(command, &path, &ignored)) {
      *error = std::string("--slurm: no ") + command + " in PATH (is this machine a Slurm submit host?)";
      return false;
    }
  }
  const SlurmCommandResult r = RunSlurmCommand({"scontrol", "ping"}, kControllerTimeoutMs);
  if (r.ran && r.exit_status == 0 && r.out.find("UP") != std::string::npos) return true;
  std::string words =
      r.timed_out ? std::string("it did not answer in ") + std::to_string(kControllerTimeoutMs / 1000) + " s"
                  : SlurmCommandReason(r);
  *error = "--slurm: the Slurm controller cannot be reached (scontrol ping: " + words + ")";
  return false;
}

SlurmOutcome RunSlurmBatch(const ExportRequest& request, const std::vector<std::string>& inputs,
                           host::JobPlanner& planner, host::RunObserver& observer,
                           const SlurmFollowConfig& config) {
  SlurmOutcome outcome;
  std::string error;
  if (!CheckSlurm(&error)) {
    fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    outcome.exit_status = kExitUsage;
    return outcome;
  }
  Manifest manifest;
  std::string manifest_path;
  if (!request.slurm.follow_manifest.empty()) {
    manifest_path = std::filesystem::absolute(request.slurm.follow_manifest).string();
    if (!ReadManifest(manifest_path, &manifest, &error) || manifest.job_id.empty()) {
      if (error.empty()) error = manifest_path + " was never submitted";
      fprintf(stderr, "%s: --slurm-follow: %s\n", kProgram, error.c_str());
      outcome.exit_status = kExitUsage;
      return outcome;
    }
  } else {
    for (size_t i = 0; i < inputs.size(); ++i) {
      ManifestEntry e;
      host::PlannedJob plan;
      std::string why;
      if (planner.Plan(int(i) + 1, inputs[i], &plan, &why)) {
        // The task plans the job again with this output named, and would
        // find the empty file that reserved it here: the name stays this
        // run's through the plan (no other job of it takes it), and a file
        // that appears there before the task runs is refused as any
        // existing output is.
        if (plan.reserved_output && host::IdentifyFile(plan.output_path) == plan.reserved_output)
          RemoveQuietly(plan.output_path);
        e.input = plan.input_path;
        e.output = plan.output_path;
        e.options = request.job_options;
      } else {
        e.refused = true;
        e.input = inputs[i];
        e.reason = why;
      }
      manifest.entries.push_back(std::move(e));
    }
    const int tasks = TaskCount(manifest);
    if (tasks > 0) {
      manifest_path = CreateManifest(ManifestDirectory(request, manifest), ManifestText(manifest), &error);
      if (!manifest_path.empty()) manifest.job_id = Submit(request, manifest_path, tasks, &error);
      if (manifest.job_id.empty()) {
        if (!manifest_path.empty()) RemoveQuietly(manifest_path);
        fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        outcome.exit_status = kExitUsage;
        return outcome;
      }
      const int fd = open(manifest_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      const std::string line = "job\t" + manifest.job_id + "\n";
      const bool noted = fd >= 0 && write(fd, line.data(), line.size()) == ssize_t(line.size());
      if (fd >= 0) close(fd);
      if (!noted) fprintf(stderr, "%s: cannot note the job id in %s\n", kProgram, manifest_path.c_str());
    }
    if (request.slurm.detach && tasks > 0) {
      if (request.json) {
        printf("{\"event\":\"submitted\",\"jobId\":\"%s\",\"tasks\":%d,\"manifest\":\"%s\"}\n",
               manifest.job_id.c_str(), tasks, manifest_path.c_str());
      } else {
        printf("job %s\nmanifest %s\n", manifest.job_id.c_str(), manifest_path.c_str());
      }
      fflush(stdout);
      outcome.exit_status = kExitSuccess;
      return outcome;
    }
  }
  Follower follower(manifest_path, manifest, observer, &planner, config);
  outcome.result = follower.Run();
  bool over = true;
  for (const host::JobStatus& job : outcome.result.jobs) over = over && host::IsFinished(job.state);
  if (over && !manifest_path.empty()) RemoveBatchFiles(manifest_path, TaskCount(manifest));
  return outcome;
}

int RunSlurmTask(const std::string& manifest_path, int (*movie_export_main)(int, char**)) {
  std::string error;
  Manifest manifest;
  const char* id = getenv("SLURM_ARRAY_TASK_ID");
  char* end = nullptr;
  const long index = id ? strtol(id, &end, 10) : -1;
  if (!id || *end || index < 0) {
    fprintf(stderr, "%s: --slurm-task runs only as a task of a Slurm job array\n", kProgram);
    return kExitUsage;
  }
  if (!ReadManifest(manifest_path, &manifest, &error)) {
    fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    return kExitUsage;
  }
  const ManifestEntry* entry = TaskEntry(manifest, int(index));
  if (!entry) {
    fprintf(stderr, "%s: %s has no task %ld\n", kProgram, manifest_path.c_str(), index);
    return kExitUsage;
  }
  // The job's events and words go to the task's files, which the
  // submitting movie-export reads.
  const std::string files[2] = {TaskEventsPath(manifest_path, int(index)),
                                TaskLogPath(manifest_path, int(index))};
  for (int i = 0; i < 2; ++i) {
    const int fd = open(files[i].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || dup2(fd, i + 1) < 0) {
      fprintf(stderr, "%s: cannot write %s: %s\n", kProgram, files[i].c_str(), strerror(errno));
      return kExitJobFailed;
    }
    close(fd);
  }
  std::vector<std::string> args = {kProgram, "--json"};
  bool session = false;
  for (const std::string& o : entry->options) session = session || o.rfind("--session=", 0) == 0;
  args.insert(args.end(), entry->options.begin(), entry->options.end());
  if (!session) args.insert(args.end(), {"--", entry->input, entry->output});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int status = movie_export_main(int(args.size()), argv.data());
  fflush(stdout);
  fflush(stderr);
  return status;
}

}  // namespace movie_export
