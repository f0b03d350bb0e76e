/*
 * Runs the built agent as a child, serves its messages until it closes the link, and gathers the
 * messages, exit status and captured output in one Conversation. RunAgentJob chains StartAgent,
 * Send and Converse; a test that wants to act in between calls them itself. Converse must be given
 * the same directory as StartAgent, because it reads back the output files that AgentOptionsIn
 * named there.
 */
#include "tests/support/agent_harness.h"

#include <gtest/gtest.h>
#include <poll.h>

#include "host/conversation.h"
#include "tests/support/link_pair.h"

namespace testing_support {

std::string AgentBinary() { return BuiltBinary("agent/export-agent"); }

host::AgentOptions AgentOptionsIn(const TempDir& dir) {
  host::AgentOptions options;
  options.program = AgentBinary();
  options.stdout_path = dir.File("agent.out");
  options.stderr_path = dir.File("agent.err");
  return options;
}

std::unique_ptr<host::Agent> StartAgent(const TempDir& dir) {
  std::string error;
  std::unique_ptr<host::Agent> agent = host::Agent::Start(AgentOptionsIn(dir), &error);
  EXPECT_TRUE(agent) << error;
  if (agent && !agent->AcceptChild(20000, &error)) {
    ADD_FAILURE() << error;
    return nullptr;
  }
  return agent;
}

std::string Conversation::Text() const { return Describe(messages); }

namespace {

// Records every message and answers requests with grant(name).
class Recorder : public host::ConversationHandler {
 public:
  Recorder(Conversation* c, const std::function<bool(const std::string&)>& grant) : c_(c), grant_(grant) {}
  void OnMessage(const plist::DictionaryPtr& message) override { c_->messages.push_back(message); }
  Answer OnResourceRequest(const std::string& name) override {
    // An empty grant function, the default, grants every request.
    return !grant_ || grant_(name) ? Answer::kGrant : Answer::kRefuse;
  }

 private:
  Conversation* c_;
  const std::function<bool(const std::string&)>& grant_;
};

}  // namespace

Conversation Converse(host::Agent& agent, const TempDir& dir,
                      const std::function<bool(const std::string&)>& grant) {
  Conversation c;
  if (host::ParentLink* link = agent.link()) {
    host::Conversation conversation(*link);
    Recorder recorder(&c, grant);
    // There is no timeout: the loop waits for as long as the agent stays silent with its link
    // open.
    for (;;) {
      struct pollfd pfd = {link->socket(), POLLIN, 0};
      if (poll(&pfd, 1, -1) < 0) continue;  // interrupted
      // The link keeps a running count, so the difference is what this Serve added: 1 before and 3
      // after reports two failures.
      const size_t bad_before = link->bad_frames();
      const host::FrameReader::Result got = conversation.Serve(recorder);
      for (size_t i = bad_before; i < link->bad_frames(); ++i) {
        ADD_FAILURE() << "the agent sent a frame that does not parse";
      }
      if (got == host::FrameReader::Result::kClosed) break;
    }
  }
  // This part also runs when there was no link to serve. The output files are read only after
  // Wait, when the agent can write no more to them.
  agent.CloseLink();
  c.exit_status = agent.Wait();
  c.out = ReadFileOrEmpty(dir.File("agent.out"));
  c.err = ReadFileOrEmpty(dir.File("agent.err"));
  return c;
}

Conversation RunAgentJob(const TempDir& dir, const plist::Dictionary& job,
                         const std::function<bool(const std::string&)>& grant) {
  std::unique_ptr<host::Agent> agent = StartAgent(dir);
  if (!agent) return {};
  EXPECT_TRUE(agent->Send(job));
  return Converse(*agent, dir, grant);
}

}  // namespace testing_support
