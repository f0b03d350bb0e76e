#include "host/agent_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

#include "host/conversation.h"
#include "platform/kernel/proc_file.h"

extern char** environ;

namespace host {
namespace {

// The high-water mark of this process's own memory (VmHWM), kB; 0 when
// unknown.
long OwnPeakResidentKb() {
  kernel::FileBuffer status;
  if (status.ReadAt(AT_FDCWD, "/proc/self/status") != 0) return 0;
  size_t from = 0;
  return long(kernel::FindKeyNumber(status.text(), "VmHWM:", &from));
}

// A child's peak resident size as wait4 reports it is the larger of its own
// and that of the memory it ran in before it executed its program: the
// parent's, whose pages posix_spawn shares with it until then. Only a figure
// above the parent's own peak at the spawn is the agent's; anything else
// says no more than "at most this", and is reported as unknown (0).
long AgentsOwnPeak(long reported_kb, long spawner_peak_kb) {
  if (spawner_peak_kb <= 0) return 0;
  return reported_kb > spawner_peak_kb ? reported_kb : 0;
}

std::string Errno(const char* call) { return std::string(call) + ": " + strerror(errno); }

// err, said as the shortage it is.
std::string DescriptorShortage(const char* what, int err) {
  std::string words = std::string("cannot ") + what + ": " + strerror(err);
  if (err == EMFILE) {
    struct rlimit limit {};
    getrlimit(RLIMIT_NOFILE, &limit);
    words += " (the limit is " + std::to_string(limit.rlim_cur) + ", ulimit -n)";
  }
  return words;
}

}  // namespace

namespace {

// Exit status 3 gives 3; death by SIGKILL, signal 9, gives 128 + 9 = 137.
int DecodeWaitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::unique_ptr<Agent> Agent::Start(const AgentOptions& options, std::string* error) {
  std::unique_ptr<Agent> agent(new Agent());
  agent->listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (agent->listener_ < 0) {
    *error = DescriptorShortage("listen for the agent", errno);
    return nullptr;
  }
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(agent->listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(agent->listener_, 8) != 0 ||
      getsockname(agent->listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    *error = Errno("listen on 127.0.0.1");
    return nullptr;
  }
  agent->port_ = ntohs(address.sin_port);

  std::vector<std::string> args{options.program};
  if (options.args.empty()) {
    args.push_back(std::to_string(agent->port_));
  } else {
    for (const std::string& a : options.args)
      args.push_back(a == "{port}" ? std::to_string(agent->port_) : a);
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The agent reads nothing but its link: a publish script that reads its
  // standard input meets its end at once instead of taking the user's
  // typing or waiting on a terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!options.stdout_path.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  }
  if (!options.stderr_path.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, options.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (options.own_process_group) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  std::vector<char*> envp;
  std::vector<std::string> extra = options.environment;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string& x : extra) replaced = replaced || x.compare(0, x.find('='), name) == 0;
    if (!replaced) envp.push_back(*e);
  }
  for (std::string& x : extra) envp.push_back(x.data());
  envp.push_back(nullptr);
  agent->spawner_peak_rss_kb_ = OwnPeakResidentKb();
  const int rc =
      posix_spawn(&agent->pid_, options.program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    agent->pid_ = -1;
    *error = "cannot start " + options.program + ": " + strerror(rc);
    return nullptr;
  }
  agent->own_group_ = options.own_process_group;
  return agent;
}

Agent::~Agent() {
  link_.reset();
  if (listener_ >= 0) close(listener_);
  // The kill comes first because Wait blocks until the child ends.
  if (pid_ > 0 && !reaped_) {
    Kill(SIGKILL);
    Wait();
  }
}

bool Agent::AcceptChild(int timeout_ms, std::string* error) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status;
    if (TryWait(&status)) {
      *error = "the agent ended before it connected (exit status " + std::to_string(status) + ")";
      return false;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      *error = "the agent did not connect in time";
      return false;
    }
    struct pollfd pfd = {listener_, POLLIN, 0};
    const int ready = poll(&pfd, 1, int(std::min<int64_t>(left.count(), 20)));
    if (ready <= 0) continue;
    struct sockaddr_in peer;
    socklen_t length = sizeof peer;
    const int fd = accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM) continue;
      // Retrying would only wait out the deadline in silence.
      accept_failure_ = DescriptorShortage("accept the agent's connection", errno);
      *error = accept_failure_;
      return false;
    }
    std::string why;
    const PeerVerdict verdict = peer.sin_addr.s_addr == htonl(INADDR_LOOPBACK)
                                    ? WhoConnected(pid_, ntohs(peer.sin_port), port_, &why)
                                    : PeerVerdict::kStranger;
    if (verdict == PeerVerdict::kUnknown) {
      // Not known to be a stranger's, nor known to be ours: neither kept nor
      // refused as a stranger's while the child waits for an answer.
      close(fd);
      accept_failure_ = "cannot check that the connection came from the agent (" + why + ")";
      *error = accept_failure_;
      return false;
    }
    if (verdict == PeerVerdict::kChild) {
      // Our frames go out whole (see frame_writer.h), and at once.
      const int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      link_.emplace(fd);
      return true;
    }
    close(fd);  // not our child: refused unread
  }
}

void Agent::CloseLink() {
  if (link_) link_->Close();
}

int Agent::Wait() {
  if (reaped_ || pid_ <= 0) return status_;
  int status = 0;
  struct rusage usage {};
  while (wait4(pid_, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  peak_rss_kb_ = AgentsOwnPeak(usage.ru_maxrss, spawner_peak_rss_kb_);
  status_ = DecodeWaitStatus(status);
  return status_;
}

bool Agent::TryWait(int* status) {
  if (!reaped_ && pid_ > 0) {
    int raw = 0;
    struct rusage usage {};
    if (wait4(pid_, &raw, WNOHANG, &usage) != pid_) return false;
    reaped_ = true;
    peak_rss_kb_ = AgentsOwnPeak(usage.ru_maxrss, spawner_peak_rss_kb_);
    status_ = DecodeWaitStatus(raw);
  }
  *status = status_;
  return true;
}

void Agent::Kill(int signal_number) {
  // Once the child is reaped, its pid may belong to another process, so nothing is sent.
  if (pid_ > 0 && !reaped_) kill(own_group_ ? -pid_ : pid_, signal_number);
}

namespace {

// RunJob's decisions, made by its observer.
class ObserverHandler : public ConversationHandler {
 public:
  explicit ObserverHandler(JobObserver& observer) : observer_(observer) {}
  void OnMessage(const plist::DictionaryPtr& message) override { observer_.OnMessage(*message); }
  Answer OnResourceRequest(const std::string& name) override {
    return observer_.OnResourceRequest(name) ? Answer::kGrant : Answer::kRefuse;
  }

 private:
  JobObserver& observer_;
};

}  // namespace

std::unique_ptr<AgentProcess> RealAgentLauncher::Start(const AgentOptions& options, std::string* error) {
  return Agent::Start(options, error);
}

JobResult RunJob(const AgentOptions& options, const plist::Dictionary& job, JobObserver& observer,
                 int poll_ms, int connect_timeout_ms) {
  JobResult result;
  std::unique_ptr<Agent> agent = Agent::Start(options, &result.error);
  if (!agent) return result;
  if (!agent->AcceptChild(connect_timeout_ms, &result.error)) {
    // A child that has not connected by now is not going to: waiting for it
    // would block for as long as it cares to live.
    agent->Kill(SIGKILL);
    // If AcceptChild failed because the child had ended, it is reaped already: the kill does
    // nothing and this returns the stored status.
    result.exit_status = agent->Wait();
    return result;
  }
  agent->Send(job);

  // Frames are read without blocking: an agent stopped in the middle of a
  // frame must not stop the parent from cancelling or noticing its end.
  Conversation conversation(*agent->link());
  ObserverHandler handler(observer);
  bool closed = false;
  while (!closed) {
    struct pollfd pfd = {agent->socket(), POLLIN, 0};
    // A time-out is no error: it leads on to the cancel question, so poll_ms bounds the wait for
    // it on a quiet link.
    if (poll(&pfd, 1, poll_ms) > 0) closed = conversation.Serve(handler) == FrameReader::Result::kClosed;
    // After the cancel has gone out, the loop goes on serving until the link closes.
    if (!conversation.cancel_sent() && !closed && observer.ShouldCancel()) conversation.SendCancel();
  }
  result.error_codes = conversation.error_codes();
  result.registered_files = conversation.registered_files();
  // Closed before waiting, so that an agent still reading the link sees its end.
  agent->CloseLink();
  result.exit_status = agent->Wait();
  result.agent_peak_rss_kb = agent->peak_rss_kb();
  return result;
}

}  // namespace host
