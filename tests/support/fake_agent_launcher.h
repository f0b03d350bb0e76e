// A launcher whose agents are scripts run on a thread of the test, behind a
// real socket pair: the batch runner drives them exactly as it drives real
// agents (the same link, conversation and poll loop), while each script
// decides what its agent says, when it waits for the parent, and how it
// ends. No process is started; pids are made up.
#ifndef TESTS_SUPPORT_FAKE_AGENT_LAUNCHER_H_
#define TESTS_SUPPORT_FAKE_AGENT_LAUNCHER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/agent_launcher.h"
#include "platform/plist/value.h"

namespace testing_support {

/// One thing a scripted agent does after it has read its job.
struct FakeStep {
  enum class Kind {
    kSend,         // sends message
    kAwaitReply,   // reads one frame (the reply to a request)
    kAwaitCancel,  // reads frames until one asks to cancel
    kWriteFile,    // writes text to path
    kWriteByte,    // writes one byte to fd (a stop request, say)
  };
  Kind kind = Kind::kSend;
  plist::DictionaryPtr message;
  std::string path, text;  // "{pid}" in path becomes the agent's pid
  int fd = -1;
};

FakeStep SendMessage(plist::DictionaryPtr message);
FakeStep RequestResource(const std::string& name);  // the request; then kAwaitReply
FakeStep AwaitReply();
FakeStep ReleaseResource(const std::string& name);
FakeStep RegisterFile(const std::string& path);
FakeStep UnregisterFile(const std::string& path);
FakeStep SendErrorCode(int32_t code);
FakeStep SendProgress(float fraction);
FakeStep AwaitCancel();
FakeStep WriteFileStep(const std::string& path, const std::string& text);
FakeStep WriteByte(int fd);

struct FakeAgentScript {
  /// False: the agent never connects.
  bool connects = true;
  std::vector<FakeStep> steps;
  /// After the last step: the agent keeps running (and its link open) until
  /// it is killed; otherwise it closes the link and exits with exit_status.
  bool runs_until_killed = false;
  int exit_status = 0;
};

/// What a scripted agent was sent, for the test to check.
struct FakeAgentRecord {
  pid_t pid = 0;
  host::AgentOptions options;
  plist::DictionaryPtr job;
  std::vector<plist::DictionaryPtr> received;  // every frame after the job
  int killed_by = 0;                           // the signal, 0 when not killed
};

class FakeAgentLauncher : public host::AgentLauncher {
 public:
  /// script(n) is the script of the n-th agent started (0-based).
  explicit FakeAgentLauncher(std::function<FakeAgentScript(int)> script);
  ~FakeAgentLauncher() override;

  std::unique_ptr<host::AgentProcess> Start(const host::AgentOptions& options, std::string* error) override;

  /// The records of every agent started so far; valid once their agents
  /// have been reaped.
  std::vector<FakeAgentRecord> records() const;

 private:
  std::function<FakeAgentScript(int)> script_;
  int started_ = 0;
  std::vector<std::shared_ptr<FakeAgentRecord>> records_;
  mutable std::mutex mutex_;
};

}  // namespace testing_support

#endif  // TESTS_SUPPORT_FAKE_AGENT_LAUNCHER_H_
