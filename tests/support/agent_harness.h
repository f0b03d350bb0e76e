// Drives the real export-agent binary over a real loopback connection.
#ifndef TESTS_SUPPORT_AGENT_HARNESS_H_
#define TESTS_SUPPORT_AGENT_HARNESS_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/agent_process.h"
#include "platform/plist/value.h"
#include "tests/support/temp_dir.h"

namespace testing_support {

/// Path of the built export-agent.
std::string AgentBinary();

/// Options that start the real agent with its output captured in dir.
host::AgentOptions AgentOptionsIn(const TempDir& dir);

/// Starts the agent and accepts its connection (failing the test if that
/// does not happen).
std::unique_ptr<host::Agent> StartAgent(const TempDir& dir);

/// Everything the agent said, and how it ended.
struct Conversation {
  std::vector<plist::DictionaryPtr> messages;
  int exit_status = -1;
  std::string out;  // the agent's standard output
  std::string err;  // its standard error
  /// Describe() of every message, one per line.
  std::string Text() const;
};

/// Reads messages until the agent closes the link, answering each resource
/// request with grant(name) (true: granted, false: "Cancel" 1); then reaps.
Conversation Converse(host::Agent& agent, const TempDir& dir,
                      const std::function<bool(const std::string&)>& grant = nullptr);

/// Sends job to a new agent and converses until it ends.
Conversation RunAgentJob(const TempDir& dir, const plist::Dictionary& job,
                         const std::function<bool(const std::string&)>& grant = nullptr);

}  // namespace testing_support

#endif  // TESTS_SUPPORT_AGENT_HARNESS_H_
