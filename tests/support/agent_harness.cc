#include "tests/support/agent_harness.h"

#include <gtest/gtest.h>

#include "protocol/messages.h"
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

Conversation Converse(host::Agent& agent, const TempDir& dir,
                      const std::function<bool(const std::string&)>& grant) {
  Conversation c;
  for (;;) {
    plist::DictionaryPtr message;
    const host::ReceiveResult got = agent.Receive(&message, true);
    if (got == host::ReceiveResult::kClosed) break;
    if (got != host::ReceiveResult::kMessage) {
      ADD_FAILURE() << "the agent sent a frame that does not parse";
      continue;
    }
    c.messages.push_back(message);
    if (const auto* name = plist::As<plist::String>(message->Find(protocol::kRequestResourceKey))) {
      agent.ReplyToRequest(grant ? grant(name->text()) : true);
    }
  }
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
