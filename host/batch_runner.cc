/*
 * Drives a batch of export jobs on one thread: a poll() loop watches the stop descriptor and, for
 * each live agent, its listener until it connects and its link after that. Messages read off a
 * link go through Conversation to the agent's Active, which forwards them to the Runner; there
 * they change the job's status, the CPU slots and what the observer is told. A started agent
 * leaves through Finish, which reaps it, frees its slot, settles the verdict and cleans up. The
 * loop ends when no agent is live and no job is left to start.
 */
#include "host/batch_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <memory>
#include <optional>

#include "host/agent_launcher.h"
#include "host/conversation.h"
#include "host/error_text.h"
#include "host/frame_writer.h"
#include "protocol/message_keys.h"
#include "protocol/status_codes.h"

namespace host {

const char* JobStateName(JobState state) {
  switch (state) {
    case JobState::kQueued:
      return "queued";
    case JobState::kStarting:
      return "starting";
    case JobState::kPreparing:
      return "preparing";
    case JobState::kWaitingForCpu:
      return "waiting-for-cpu";
    case JobState::kRunning:
      return "running";
    case JobState::kPublishing:
      return "publishing";
    case JobState::kUploading:
      return "uploading";
    case JobState::kSucceeded:
      return "succeeded";
    case JobState::kFailed:
      return "failed";
    case JobState::kCancelled:
      return "cancelled";
  }
  return "unknown";
}

namespace {

using protocol::kResourceCPU;
// Applied to each of the two output files separately, so agent_output can reach 128 KiB; for
// logged text it is the size from which nothing more is added.
constexpr size_t kMaxAgentOutputBytes = 64 * 1024;

// Keeps the start of the file, not its end. A file that cannot be opened gives an empty string,
// since the read then counts zero characters and the buffer is cut to that count.
std::string ReadLog(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text(kMaxAgentOutputBytes, '\0');
  in.read(text.data(), std::streamsize(text.size()));
  text.resize(size_t(in.gcount()));
  return text;
}

// A path that is already gone is what clean-up wants; one that cannot be
// removed stays as it is, with nothing more to be done about it.
void RemoveQuietly(const std::string& path) { unlink(path.c_str()); }

class Runner;

// One agent and what the run knows of its conversation. Its conversation's
// decisions are the run's: each handler call goes to the Runner with this
// agent.
struct Active : ConversationHandler {
  Runner* runner = nullptr;
  size_t index = 0;  // into the run's jobs
  std::unique_ptr<AgentProcess> agent;
  // Declared after agent, whose link it borrows, so that it is destroyed first. Once Finish has
  // closed the link, only the records kept here are read.
  std::optional<Conversation> conversation;  // from the connection on
  // True while cpu_queue_ holds a pointer to this agent, so the two must change together.
  bool waiting_for_cpu = false;
  // Unlike job.holds_cpu, this and cpu_released stay set after the slot is given back; Finish
  // judges a session by them.
  bool cpu_granted = false;
  bool cpu_released = false;
  bool finished = false;
  Clock::time_point connect_deadline;
  // Both stay empty when the run has no log_dir, which tells Finish there is nothing to read or
  // delete.
  std::string stdout_path, stderr_path;

  bool connected() const { return conversation.has_value(); }
  bool cancel_sent() const { return conversation && conversation->cancel_sent(); }

  void OnMessage(const plist::DictionaryPtr& message) override;
  Answer OnResourceRequest(const std::string& name) override;
  void OnResourceReleased(const std::string& name) override;
  void OnFileRegistered(const std::string& path) override;
  void OnErrorCode(int32_t code) override;
  void OnStatus(const std::string& status) override;
  void OnProgress(double fraction) override;
};

class Runner {
 public:
  friend struct Active;

  // config, planner and observer are kept by reference and must outlive the run; the inputs are
  // copied. jobs_ gets its full length here and does not grow afterwards, so references to its
  // elements stay valid. Slot and agent counts below one are raised to one, as a run with none
  // could not progress.
  Runner(const RunConfig& config, const std::vector<std::string>& inputs, JobPlanner& planner,
         RunObserver& observer)
      : config_(config),
        planner_(planner),
        observer_(observer),
        launcher_(config.launcher ? *config.launcher : real_launcher_),
        cpu_free_(std::max(1, config.cpu_slots)),
        agents_at_once_(AgentsWithinDescriptorLimit(std::max(1, config.max_agents))) {
    for (size_t i = 0; i < inputs.size(); ++i) {
      JobStatus status;
      status.number = int(i + 1);
      status.input = inputs[i];
      jobs_.push_back(std::move(status));
    }
  }

  RunResult Run() {
    // SetState reports changes only, so the initial queued state has to be announced here.
    for (const JobStatus& job : jobs_) observer_.OnStateChanged(job);
    Clock::time_point next_tick = Clock::now();
    for (;;) {
      if (!stopping_) StartQueued();
      if (active_.empty() && (stopping_ || next_ >= jobs_.size())) break;

      std::vector<pollfd> fds;
      // Runs parallel to fds: owners[k] is the agent behind fds[k], and null marks the stop
      // descriptor.
      std::vector<Active*> owners;
      if (config_.stop_fd >= 0) {
        fds.push_back({config_.stop_fd, POLLIN, 0});
        owners.push_back(nullptr);
      }
      for (const auto& a : active_) {
        fds.push_back({a->connected() ? a->agent->link()->socket() : a->agent->listener(), POLLIN, 0});
        owners.push_back(a.get());
      }
      const int ready = poll(fds.data(), fds.size(), config_.tick_ms);
      // Stops are read before any agent is served, so a resource request arriving in the same pass
      // is already refused.
      for (size_t k = 0; ready > 0 && k < fds.size(); ++k) {
        if (!owners[k] && fds[k].revents) ReadStops();
      }
      for (size_t k = 0; k < fds.size(); ++k) {
        Active* a = owners[k];
        if (!a || a->finished) continue;
        // Any event counts, including a hang-up without data, as that is how a closed link reaches
        // ServeLink. When poll times out or fails, nothing counts as readable.
        const bool readable = ready > 0 && fds[k].revents != 0;
        if (a->connected()) {
          if (readable) ServeLink(*a);
        } else {
          // Called even with nothing to read, because an early exit or a missed deadline need not
          // raise an event on the listener.
          ServeConnecting(*a, readable);
        }
      }
      if (stopping_ && !killed_ && Clock::now() >= kill_at_) KillAll();
      // Finished agents are destroyed only here, since owners holds plain pointers to them until
      // the pass is over.
      active_.erase(std::remove_if(active_.begin(), active_.end(), [](const auto& a) { return a->finished; }),
                    active_.end());
      if (Clock::now() >= next_tick) {
        observer_.OnTick(jobs_);
        next_tick = Clock::now() + std::chrono::milliseconds(config_.tick_ms);
      }
    }
    observer_.OnTick(jobs_);
    RunResult result;
    result.jobs = jobs_;
    result.stopped = stops_ > 0;
    return result;
  }

 private:
  void SetState(JobStatus& job, JobState state) {
    if (job.state == state) return;
    job.state = state;
    observer_.OnStateChanged(job);
  }

  // A job that fails to plan or launch adds no agent, so one call can go through more jobs than
  // there are places. With four jobs and two places, if job 1 fails to plan, jobs 2 and 3 are
  // started in the same call.
  void StartQueued() {
    while (next_ < jobs_.size() && int(active_.size()) < agents_at_once_) Start(next_++);
  }

  void Start(size_t index) {
    JobStatus& job = jobs_[index];
    std::string error;
    if (!planner_.Plan(job.number, job.input, &job.plan, &error)) {
      job.error = error;
      job.ended = Clock::now();
      SetState(job, JobState::kFailed);
      return;
    }
    if (config_.want_media_seconds) job.media_seconds = planner_.MediaSeconds(job.plan);

    auto active = std::make_unique<Active>();
    active->runner = this;
    active->index = index;
    AgentOptions options;
    options.program = config_.agent_program;
    options.own_process_group = true;
    options.environment = config_.agent_environment;
    if (!config_.log_dir.empty()) {
      active->stdout_path = config_.log_dir + "/agent-" + std::to_string(job.number) + ".out";
      active->stderr_path = config_.log_dir + "/agent-" + std::to_string(job.number) + ".err";
    }
    options.stdout_path = active->stdout_path.empty() ? "/dev/null" : active->stdout_path;
    options.stderr_path = active->stderr_path.empty() ? "/dev/null" : active->stderr_path;
    // Taken before the launch, so the connect deadline includes the time the launch itself takes.
    job.started = Clock::now();
    active->agent = launcher_.Start(options, &error);
    if (!active->agent) {
      job.error = job.plan.what + " failed: " + error;
      job.ended = Clock::now();
      SetState(job, JobState::kFailed);
      return;
    }
    job.pid = active->agent->pid();
    job.port = active->agent->port();
    active->connect_deadline = job.started + std::chrono::milliseconds(config_.connect_timeout_ms);
    SetState(job, JobState::kStarting);
    // The poll loop and cpu_queue_ keep raw pointers to agents; owning each one through a
    // unique_ptr keeps those addresses fixed while active_ grows and shrinks.
    active_.push_back(std::move(active));
  }

  // Takes the agent's connection or ends its job. A pending connection is tried before the exit
  // check, so an agent that connected and quit at once can still have its messages read. A
  // recorded accept failure, an early exit and the deadline follow in that order; if none applies,
  // the next pass tries again.
  void ServeConnecting(Active& a, bool readable) {
    JobStatus& job = jobs_[a.index];
    std::string error;
    if (readable && a.agent->AcceptChild(20, &error)) {
      a.conversation.emplace(*a.agent->link());
      SetState(job, JobState::kPreparing);
      // A job that cannot be encoded would leave the agent waiting for it
      // for ever; a failed send shows as the link closing.
      std::string frame;
      if (!EncodeFrame(*job.plan.job, &frame)) {
        a.agent->Kill(SIGKILL);
        a.agent->Wait();
        Finish(
            a,
            "the job holds text the link to the agent cannot carry (invalid UTF-8 or a control character)");
        return;
      }
      a.agent->link()->SendRaw(frame.data(), frame.size());
      // Stop kills agents that are not connected, but a connection may already have been pending
      // by then; such an agent is told to cancel right after its job.
      if (stopping_) SendCancel(a);
      return;
    }
    if (!a.agent->accept_failure().empty()) {
      a.agent->Kill(SIGKILL);
      a.agent->Wait();
      Finish(a, a.agent->accept_failure());
      return;
    }
    int status = 0;
    if (a.agent->TryWait(&status)) {
      Finish(a);
      return;
    }
    if (Clock::now() >= a.connect_deadline) {
      a.agent->Kill(SIGKILL);
      a.agent->Wait();
      Finish(a, "the agent did not connect in time");
    }
  }

  void ServeLink(Active& a) {
    // Messages that arrived before the close are handled by the time kClosed is returned, so
    // Finish sees their error codes and registrations.
    if (a.conversation->Serve(a) == FrameReader::Result::kClosed) Finish(a);
  }

  void OnMessage(Active& a, const plist::Dictionary& message) {
    JobStatus& job = jobs_[a.index];
    // What the agent logs on the link (why its publish step failed) is kept
    // beside what it wrote to its standard error, which may be lost.
    if (const auto* text = plist::As<plist::String>(message.Find(protocol::kLogKey))) {
      // The test looks at the size before the text is added, so the log can pass the limit once:
      // 65535 bytes plus a full 65536-byte text and its newline makes 131072, and nothing is added
      // after that.
      if (job.agent_log.size() < kMaxAgentOutputBytes)
        job.agent_log += text->text().substr(0, kMaxAgentOutputBytes) + "\n";
    }
    observer_.OnAgentMessage(job, message);
  }

  // The publish step announces itself with its status (the upload's second
  // one, after a failure, changes nothing here).
  void OnStatus(Active& a, const std::string& status) {
    JobStatus& job = jobs_[a.index];
    // A status other than these two yields the current state, which the test below then drops.
    const JobState step = status == protocol::kPublishState     ? JobState::kPublishing
                          : status == protocol::kUploadingState ? JobState::kUploading
                                                                : job.state;
    if (step != job.state && !IsFinished(job.state)) {
      // Finish reads this to tell a failed publish step from a failed job.
      job.publish_started = true;
      SetState(job, step);
    }
  }

  ConversationHandler::Answer OnResourceRequest(Active& a, const std::string& name) {
    JobStatus& job = jobs_[a.index];
    observer_.OnResource(job, name, "requested");
    if (stopping_) {
      observer_.OnResource(job, name, "refused");
      return ConversationHandler::Answer::kRefuse;
    }
    // A holder asking again is granted without taking a second slot, so a single release still
    // frees all it has.
    if (name != kResourceCPU || job.holds_cpu) {
      observer_.OnResource(job, name, "granted");
      return ConversationHandler::Answer::kGrant;
    }
    if (cpu_free_ > 0) {
      GrantCpu(a);
    } else {
      a.waiting_for_cpu = true;
      cpu_queue_.push_back(&a);
      observer_.OnResource(job, kResourceCPU, "deferred");
      SetState(job, JobState::kWaitingForCpu);
    }
    // When a slot was free, GrantCpu has already replied, and deferring keeps the conversation
    // from replying twice. Otherwise the reply comes later, from ReleaseCpu's grant or from
    // SendCancel.
    return ConversationHandler::Answer::kDefer;
  }

  void OnResourceReleased(Active& a, const std::string& name) {
    JobStatus& job = jobs_[a.index];
    if (name == kResourceCPU) {
      if (job.holds_cpu) {
        ReleaseCpu(a, "released");
        // Set only when the agent itself gives the slot back. A slot reclaimed in Finish leaves it
        // false, so a session that ended while holding "CPU" does not count as having done its
        // work.
        a.cpu_released = true;
      }
    } else {
      observer_.OnResource(job, name, "released");
    }
  }

  // The last path registered replaces the planned one, and CheckOutput then looks there.
  void OnFileRegistered(Active& a, const std::string& path) { jobs_[a.index].plan.output_path = path; }

  void OnErrorCode(Active& a, int32_t code) { jobs_[a.index].error_codes.push_back(code); }

  void OnProgress(Active& a, double fraction) {
    JobStatus& job = jobs_[a.index];
    job.fraction = std::clamp(fraction, 0.0, 1.0);
    // A default time_point means no start of work has been recorded yet.
    if (job.working == Clock::time_point()) job.working = Clock::now();
    // Progress moves a job on only from kPreparing, so a late message cannot pull a waiting or
    // publishing job back to running.
    if (job.state == JobState::kPreparing) SetState(job, JobState::kRunning);
    observer_.OnProgress(job);
  }

  // Callers make sure that a slot is free and that the agent is not in cpu_queue_. It sends the
  // reply itself, so it serves both an immediate grant and one made long after the request.
  void GrantCpu(Active& a) {
    JobStatus& job = jobs_[a.index];
    --cpu_free_;
    job.holds_cpu = true;
    a.cpu_granted = true;
    a.waiting_for_cpu = false;
    a.conversation->Reply(true);
    observer_.OnResource(job, kResourceCPU, "granted");
    // Replaces a time recorded by progress that came before the grant.
    job.working = Clock::now();
    SetState(job, JobState::kRunning);
  }

  // action: "released" when the agent gave "CPU" back, "reclaimed" when it
  // ended while holding it.
  void ReleaseCpu(Active& a, const char* action) {
    JobStatus& job = jobs_[a.index];
    job.holds_cpu = false;
    ++cpu_free_;
    observer_.OnResource(job, kResourceCPU, action);
    // Waiters are served in order of arrival. With one slot and two agents queued, the first grant
    // takes cpu_free_ from 1 back to 0 and the second agent goes on waiting. Once a stop has
    // begun, freed slots are not handed on.
    while (cpu_free_ > 0 && !cpu_queue_.empty() && !stopping_) {
      Active* next = cpu_queue_.front();
      cpu_queue_.pop_front();
      GrantCpu(*next);
    }
  }

  void SendCancel(Active& a) {
    if (a.cancel_sent()) return;
    // For an agent waiting for "CPU" this is the reply to its request.
    a.conversation->SendCancel();
    // Flag and queue entry go together: Finish looks for an entry to remove only while the flag is
    // set.
    if (a.waiting_for_cpu) {
      a.waiting_for_cpu = false;
      cpu_queue_.erase(std::remove(cpu_queue_.begin(), cpu_queue_.end(), &a), cpu_queue_.end());
      observer_.OnResource(jobs_[a.index], kResourceCPU, "refused");
    }
  }

  void ReadStops() {
    char bytes[64];
    const ssize_t n = read(config_.stop_fd, bytes, sizeof bytes);
    // Each byte is one stop request. If three arrive in one read, the first cancels and the other
    // two kill, with no grace period between them. A failed read gives -1 and the loop does
    // nothing.
    for (ssize_t i = 0; i < n; ++i) {
      ++stops_;
      observer_.OnStopRequested(stops_);
      if (stops_ == 1) {
        Stop();
      } else {
        KillAll();
      }
    }
  }

  void Stop() {
    stopping_ = true;
    kill_at_ = Clock::now() + std::chrono::milliseconds(config_.cancel_grace_ms);
    // These jobs never get an agent and so never pass through Finish; their final state is set
    // here and their error text stays empty.
    for (; next_ < jobs_.size(); ++next_) SetState(jobs_[next_], JobState::kCancelled);
    for (const auto& a : active_) {
      if (a->connected()) {
        SendCancel(*a);
      } else {
        // Only the signal is sent here; ServeConnecting notices the exit and ends the job.
        a->agent->Kill(SIGKILL);  // it has not been sent the job: nothing to lose
      }
    }
  }

  // Jobs still end through Finish, once the closed link or the exit is noticed. Setting killed_
  // keeps the grace timer in Run from repeating the signals on every pass.
  void KillAll() {
    killed_ = true;
    for (const auto& a : active_) a->agent->Kill(SIGKILL);
  }

  // The agent has ended (or its link has closed): reap it, judge the job,
  // clean up after it.
  void Finish(Active& a, const std::string& why = std::string()) {
    JobStatus& job = jobs_[a.index];
    a.finished = true;
    a.agent->CloseLink();
    job.exit_status = a.agent->Wait();
    job.agent_peak_rss_kb = a.agent->peak_rss_kb();
    job.ended = Clock::now();
    // The queue holds a raw pointer and this agent is destroyed at the end of the pass, so its
    // entry must go before a later release could reach it.
    if (a.waiting_for_cpu) {
      cpu_queue_.erase(std::remove(cpu_queue_.begin(), cpu_queue_.end(), &a), cpu_queue_.end());
      a.waiting_for_cpu = false;
    }
    if (job.holds_cpu) ReleaseCpu(a, "reclaimed");  // an agent that ended no longer needs it
    if (!a.stdout_path.empty()) {
      job.agent_output = ReadLog(a.stdout_path) + ReadLog(a.stderr_path);
      RemoveQuietly(a.stdout_path);
      RemoveQuietly(a.stderr_path);
    }

    // The last non-zero code wins, and a zero after it does not erase it: codes 7, 0, 9, 0 give 9.
    int32_t code = 0;
    for (int32_t c : job.error_codes) {
      if (c != 0) code = c;
    }
    const bool asked_to_stop = a.cancel_sent() || stopping_;
    // Evidence that the job did its work: the output was registered and
    // then unregistered, or (a session, which registers nothing) "CPU" was
    // given back after it was granted.
    const bool did_work = job.plan.kind == JobKind::kSession
                              ? a.cpu_granted && a.cpu_released
                              : a.conversation && a.conversation->output_unregistered();
    JobState state = JobState::kSucceeded;
    if (!why.empty()) {
      state = asked_to_stop ? JobState::kCancelled : JobState::kFailed;
      job.error = job.plan.what + " failed: " + why;
    } else if (code == protocol::kUserCanceled) {
      state = JobState::kCancelled;
    } else if (code != 0 && job.publish_started) {
      // The job itself succeeded: its output stays, and its size is shown.
      state = JobState::kFailed;
      // Called for the size it records; its verdict is ignored, and an error it sets is replaced
      // by the publish line just below.
      CheckOutput(job);
      job.error =
          PublishErrorLine(job.plan.publish, job.plan.publish_name, code, job.agent_log + job.agent_output);
    } else if (code != 0) {
      state = JobState::kFailed;
      job.error = JobErrorLine(job.plan.what, code, planner_.ExplainFailure(job.plan, code).value_or(""));
    } else if (job.exit_status != 0) {
      // The agent died without reporting a code. During a stop that is the expected end of a
      // killed agent, so it counts as cancelled rather than failed.
      state = asked_to_stop ? JobState::kCancelled : JobState::kFailed;
      job.error = AgentErrorLine(job.plan.what, job.exit_status);
    } else if (asked_to_stop && !did_work) {
      state = JobState::kCancelled;
    } else {
      state = CheckOutput(job) ? JobState::kSucceeded : JobState::kFailed;
    }
    // Replaces any text set above, so that a cancelled job reads the same whichever branch led
    // here.
    if (state == JobState::kCancelled)
      job.error = (job.plan.what.empty() ? "job" : job.plan.what) + " cancelled";
    if (state != JobState::kSucceeded) CleanUp(a, job);
    if (state == JobState::kSucceeded) job.fraction = 1;
    // Comes last, so that an observer told of the finished state finds the error, sizes and
    // fraction already final.
    SetState(job, state);
  }

  // A job that reported success must have left its output.
  bool CheckOutput(JobStatus& job) {
    const std::string& path = job.plan.output_path;
    // With no path planned or registered, as for a session, there is nothing to check.
    if (path.empty()) return true;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
      job.error = job.plan.what + " failed: no output was written to " + path;
      return false;
    }
    job.output_bytes = st.st_size;
    return true;
  }

  // An agent writes its output where nobody sees it and puts it in place
  // only when it is complete, so what a failed job can leave at a
  // registered path is the empty file that reserved the name (when the
  // agent was killed before it could remove it, or when this side reserved
  // it). Anything else there is
  // someone else's: the file that was there before the job (--overwrite),
  // or another job's that took the name since.
  void CleanUp(Active& a, const JobStatus& job) {
    if (config_.keep_partial) return;
    // Removes path only if it is an empty regular file; lstat keeps a symbolic link from being
    // followed to its target. If only is given, the file must also be that very one by device and
    // inode.
    const auto remove_reservation = [&](const std::string& path, const std::optional<FileId>& only) {
      struct stat st;
      if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) return;
      const FileId id{st.st_dev, st.st_ino};
      // A name can outlive its file: if this run reserved inode 120 and the name now belongs to
      // inode 131, the file is left alone even when it is empty.
      if (job.plan.previous_output == id || (only && *only != id)) return;
      RemoveQuietly(path);
    };
    // output_path may have been replaced by a registered path since the reservation, so the
    // reserved identity is passed along as well.
    if (job.plan.reserved_output) remove_reservation(job.plan.output_path, job.plan.reserved_output);
    // An agent that never connected registered nothing, so the reservation above was all there
    // could be.
    if (!a.conversation) return;
    for (const std::string& path : a.conversation->registered_files()) remove_reservation(path, std::nullopt);
  }

  const RunConfig& config_;
  JobPlanner& planner_;
  RunObserver& observer_;
  // Used only when the config supplies no launcher; launcher_ refers to whichever of the two
  // applies.
  RealAgentLauncher real_launcher_;
  AgentLauncher& launcher_;
  std::vector<JobStatus> jobs_;
  std::vector<std::unique_ptr<Active>> active_;
  std::deque<Active*> cpu_queue_;
  // Free slots plus jobs with holds_cpu set equal the number of slots; GrantCpu and ReleaseCpu
  // keep that balance.
  int cpu_free_;
  const int agents_at_once_;
  // Index of the first job not yet taken up; from here on the jobs are still queued until Stop
  // cancels them.
  size_t next_ = 0;
  int stops_ = 0;
  bool stopping_ = false;
  bool killed_ = false;
  Clock::time_point kill_at_{};
};

// These forwarders are defined down here because they call into Runner, which is incomplete where
// Active is declared.
void Active::OnMessage(const plist::DictionaryPtr& message) { runner->OnMessage(*this, *message); }
ConversationHandler::Answer Active::OnResourceRequest(const std::string& name) {
  return runner->OnResourceRequest(*this, name);
}
void Active::OnResourceReleased(const std::string& name) { runner->OnResourceReleased(*this, name); }
void Active::OnFileRegistered(const std::string& path) { runner->OnFileRegistered(*this, path); }
void Active::OnErrorCode(int32_t code) { runner->OnErrorCode(*this, code); }
void Active::OnStatus(const std::string& status) { runner->OnStatus(*this, status); }
void Active::OnProgress(double fraction) { runner->OnProgress(*this, fraction); }

}  // namespace

// Counts the descriptors already open and divides what remains among the agents. With a limit of
// 256 and 10 open, (256 - 10 - 8) / 2 gives 119, so 200 wanted agents become 119 while 16 stay 16.
int AgentsWithinDescriptorLimit(int wanted) {
  // Descriptors each agent holds, and those the loop needs on top for a
  // moment.
  constexpr int kPerAgent = 2;
  constexpr int kSpare = 8;
  struct rlimit limit {};
  // A limit with ample headroom skips the count, which also bounds the scan below: for 4 agents it
  // makes fewer than 4104 fcntl calls. If the limit cannot be read, the wanted number stands.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur >= rlim_t(wanted) * kPerAgent + 4096) {
    return std::max(1, wanted);
  }
  int open = 0;
  // fcntl fails with -1 on a number that is not an open descriptor, so each open one adds 1.
  for (int fd = 0; fd < int(limit.rlim_cur); ++fd) open += fcntl(fd, F_GETFD) != -1;
  const int room = (int(limit.rlim_cur) - open - kSpare) / kPerAgent;
  // room can be zero or negative when most descriptors are taken; one agent is still allowed.
  return std::clamp(room, 1, std::max(1, wanted));
}

RunResult RunBatch(const RunConfig& config, const std::vector<std::string>& inputs, JobPlanner& planner,
                   RunObserver& observer) {
  Runner runner(config, inputs, planner, observer);
  return runner.Run();
}

}  // namespace host
