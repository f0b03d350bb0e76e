#include "tests/support/fake_agent_launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <optional>
#include <thread>

#include "host/frame_reader.h"
#include "host/frame_writer.h"
#include "protocol/message_keys.h"
#include "tests/support/link_pair.h"
#include "tests/support/temp_dir.h"

namespace testing_support {

FakeStep SendMessage(plist::DictionaryPtr message) {
  FakeStep step;
  step.message = std::move(message);
  return step;
}
FakeStep RequestResource(const std::string& name) {
  return SendMessage(MakeDict({{protocol::kRequestResourceKey, plist::MakeString(name)}}));
}
FakeStep AwaitReply() {
  FakeStep step;
  step.kind = FakeStep::Kind::kAwaitReply;
  return step;
}
FakeStep ReleaseResource(const std::string& name) {
  return SendMessage(MakeDict({{protocol::kReleaseResourceKey, plist::MakeString(name)}}));
}
FakeStep RegisterFile(const std::string& path) {
  return SendMessage(MakeDict({{protocol::kRegisterFileKey, plist::MakeString(path)}}));
}
FakeStep UnregisterFile(const std::string& path) {
  return SendMessage(MakeDict({{protocol::kUnregisterFileKey, plist::MakeString(path)}}));
}
FakeStep SendErrorCode(int32_t code) {
  return SendMessage(MakeDict({{protocol::kErrorCodeKey, plist::Number::SInt32(code)}}));
}
FakeStep SendProgress(float fraction) {
  return SendMessage(MakeDict({{protocol::kProgressKey, plist::Number::Float32(fraction)},
                               {protocol::kOperationKey, plist::Number::SInt32(-1)}}));
}
FakeStep AwaitCancel() {
  FakeStep step;
  step.kind = FakeStep::Kind::kAwaitCancel;
  return step;
}
FakeStep WriteFileStep(const std::string& path, const std::string& text) {
  FakeStep step;
  step.kind = FakeStep::Kind::kWriteFile;
  step.path = path;
  step.text = text;
  return step;
}
FakeStep WriteByte(int fd) {
  FakeStep step;
  step.kind = FakeStep::Kind::kWriteByte;
  step.fd = fd;
  return step;
}

namespace {

// The exit status of an agent whose link broke (its -3 as a parent sees it).
constexpr int kLinkLostStatus = 253;

// Replaces the first "{pid}" only: "out-{pid}.txt" with pid 5000002 gives "out-5000002.txt". A
// path without the mark comes back unchanged.
std::string WithPid(std::string path, pid_t pid) {
  const size_t at = path.find("{pid}");
  if (at != std::string::npos) path.replace(at, 5, std::to_string(pid));
  return path;
}

class FakeAgent : public host::AgentProcess {
 public:
  FakeAgent(FakeAgentScript script, std::shared_ptr<FakeAgentRecord> record)
      : script_(std::move(script)), record_(std::move(record)) {}

  ~FakeAgent() override {
    // The kill has to come before the join: it wakes a thread that is blocked reading or waiting
    // to be killed, which the join would otherwise wait for without end.
    Kill(SIGKILL);
    if (thread_.joinable()) thread_.join();
    link_.reset();
    // Still set only when no link was accepted; AcceptChild hands the descriptor to link_ and puts
    // -1 here.
    if (parent_fd_ >= 0) close(parent_fd_);
    if (listen_read_ >= 0) close(listen_read_);
    if (listen_write_ >= 0) close(listen_write_);
  }

  bool Begin(std::string* error) {
    int pair[2], pipe_fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0 || pipe2(pipe_fds, O_CLOEXEC) != 0) {
      *error = "fake agent: no socket pair";
      return false;
    }
    parent_fd_ = pair[0];
    child_fd_ = pair[1];
    listen_read_ = pipe_fds[0];
    listen_write_ = pipe_fds[1];
    // One byte in the pipe makes listener() readable, as a waiting connection would. A script that
    // does not connect leaves the pipe empty, so a poll on it sees nothing.
    if (script_.connects && write(listen_write_, "c", 1) != 1) return false;
    thread_ = std::thread([this] { Run(); });
    return true;
  }

  pid_t pid() const override { return record_->pid; }
  uint16_t port() const override { return 0; }
  int listener() const override { return listen_read_; }

  bool AcceptChild(int, std::string* error) override {
    if (!script_.connects || link_) {
      *error = "the agent did not connect";
      return false;
    }
    char byte;
    // Takes the byte out again, so that the listener stops polling as readable once the connection
    // is accepted.
    if (read(listen_read_, &byte, 1) != 1) return false;
    link_.emplace(parent_fd_);
    parent_fd_ = -1;
    return true;
  }
  host::ParentLink* link() override { return link_ ? &*link_ : nullptr; }
  void CloseLink() override {
    // The object stays in place after closing, so link() remains non-null and a second AcceptChild
    // is still refused.
    if (link_) link_->Close();
  }

  // Blocks until the script ends, so a script that runs until killed needs Kill first. Later calls
  // skip the join and return the same status.
  int Wait() override {
    if (thread_.joinable()) thread_.join();
    return status_;
  }
  bool TryWait(int* status) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!done_) return false;
    }
    *status = Wait();
    return true;
  }
  void Kill(int signal_number) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The first signal wins, and one that comes after the end changes nothing. Run closes
    // child_fd_ under this same lock, so the shutdown below cannot hit a descriptor number that
    // has been reused.
    if (done_ || killed_by_) return;
    killed_by_ = signal_number;
    record_->killed_by = signal_number;
    if (child_fd_ >= 0) shutdown(child_fd_, SHUT_RDWR);  // wakes a blocked read
    killed_.notify_all();
  }
  long peak_rss_kb() const override { return 0; }

 private:
  // One frame from the parent, blocking; null when the link closed.
  plist::DictionaryPtr ReadFrame() {
    // Asks the reader before polling, because one read may have brought several frames and the
    // socket would not signal again for those already buffered. Frames with a bad body are
    // skipped.
    for (;;) {
      plist::DictionaryPtr message;
      const host::FrameReader::Frame frame = reader_.Next(&message);
      if (frame == host::FrameReader::Frame::kMessage) return message;
      if (frame == host::FrameReader::Frame::kBadBody) continue;
      struct pollfd pfd = {child_fd_, POLLIN, 0};
      if (poll(&pfd, 1, -1) < 0) continue;
      if (reader_.Fill(child_fd_) == host::FrameReader::Result::kClosed) {
        if (reader_.Next(&message) == host::FrameReader::Frame::kMessage) return message;
        return nullptr;
      }
    }
  }

  void SendFrame(const plist::Dictionary& message) {
    std::string frame;
    // A message that cannot be encoded is dropped. MSG_NOSIGNAL below keeps a closed parent end
    // from raising SIGPIPE, which would end the whole test process.
    if (!host::EncodeFrame(message, &frame)) return;
    // A parent that has gone shows in what the runner does, not here.
    (void)!send(child_fd_, frame.data(), frame.size(), MSG_NOSIGNAL);
  }

  // Runs the script; returns false when the link was lost.
  bool RunSteps() {
    // The job comes first even for a script without steps, so a connecting agent does not finish
    // before it has been sent one or its link is lost.
    record_->job = ReadFrame();
    if (!record_->job) return false;
    for (const FakeStep& step : script_.steps) {
      switch (step.kind) {
        case FakeStep::Kind::kSend:
          SendFrame(*step.message);
          break;
        case FakeStep::Kind::kAwaitReply: {
          plist::DictionaryPtr reply = ReadFrame();
          if (!reply) return false;
          record_->received.push_back(reply);
          break;
        }
        case FakeStep::Kind::kAwaitCancel:
          for (;;) {
            plist::DictionaryPtr message = ReadFrame();
            if (!message) return false;
            record_->received.push_back(message);
            int32_t cancel = 0;
            // Only a non-zero cancel value ends the wait; other frames are recorded and passed
            // over. This break leaves the inner loop, the next one the switch.
            if (plist::ReadNumber(message->Find(protocol::kCancelKey), &cancel) && cancel != 0) break;
          }
          break;
        case FakeStep::Kind::kWriteFile:
          WriteFile(WithPid(step.path, pid()), step.text);
          break;
        case FakeStep::Kind::kWriteByte:
          (void)!write(step.fd, "s", 1);
          break;
      }
    }
    return true;
  }

  void Run() {
    // Without a connection the steps are not played at all, and the agent goes straight to its
    // scripted end.
    const bool link_held = script_.connects ? RunSteps() : true;
    std::unique_lock<std::mutex> lock(mutex_);
    if (link_held && script_.runs_until_killed) killed_.wait(lock, [this] { return killed_by_ != 0; });
    // A kill is checked first because its shutdown also makes the link look lost: SIGKILL (9)
    // gives 137, not 253.
    status_ = killed_by_ ? 128 + killed_by_ : link_held ? script_.exit_status : kLinkLostStatus;
    // Closed with the lock held: a parent that sees the link end and calls TryWait at once waits
    // for the lock and then finds done_ set.
    close(child_fd_);
    child_fd_ = -1;
    done_ = true;
  }

  const FakeAgentScript script_;
  std::shared_ptr<FakeAgentRecord> record_;
  int parent_fd_ = -1, child_fd_ = -1;
  int listen_read_ = -1, listen_write_ = -1;
  std::optional<host::ParentLink> link_;
  host::FrameReader reader_;  // the agent's side
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable killed_;
  int killed_by_ = 0;
  bool done_ = false;
  int status_ = -1;
};

}  // namespace

FakeAgentLauncher::FakeAgentLauncher(std::function<FakeAgentScript(int)> script)
    : script_(std::move(script)) {}

FakeAgentLauncher::~FakeAgentLauncher() = default;

std::unique_ptr<host::AgentProcess> FakeAgentLauncher::Start(const host::AgentOptions& options,
                                                             std::string* error) {
  auto record = std::make_shared<FakeAgentRecord>();
  int n;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    n = started_++;
    records_.push_back(record);
  }
  record->pid = 5000000 + n;  // above any real pid
  record->options = options;
  // The pid and options are filled in before Begin starts the thread, which reads the pid for its
  // file paths. The script callback runs without the lock held.
  auto agent = std::make_unique<FakeAgent>(script_(n), record);
  if (!agent->Begin(error)) return nullptr;
  return agent;
}

std::vector<FakeAgentRecord> FakeAgentLauncher::records() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<FakeAgentRecord> out;
  for (const auto& r : records_) out.push_back(*r);
  return out;
}

}  // namespace testing_support
