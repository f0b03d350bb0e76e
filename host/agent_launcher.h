// The seam between a parent and the agents it starts: the batch runner asks
// a launcher for agents and drives each through AgentProcess, so that its
// verdicts can be tested with a launcher whose agents are scripted (see
// tests/support/fake_agent_launcher.h) as well as with real ones.
#ifndef HOST_AGENT_LAUNCHER_H_
#define HOST_AGENT_LAUNCHER_H_

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/parent_link.h"

namespace host {

struct AgentOptions {
  /// Path of the export-agent program.
  std::string program;
  /// Arguments after the program name; empty means just the port. A "{port}"
  /// element is replaced by the port (tests use this for malformed
  /// command lines).
  std::vector<std::string> args;
  /// Where the agent's standard output and error go: a file path, or empty
  /// to inherit ours.
  std::string stdout_path;
  std::string stderr_path;
  /// Starts the agent in a process group of its own, so that a terminal's
  /// Ctrl-C reaches only the parent, which then cancels the job through the
  /// link instead of the agent dying mid-write.
  bool own_process_group = false;
  /// NAME=VALUE entries the agent gets on top of our environment (replacing
  /// a variable of the same name).
  std::vector<std::string> environment;
};

/// One started agent: its process and, once it has connected, its link. Its
/// standard input is /dev/null.
/// Destroying it kills and reaps a child that is still running.
class AgentProcess {
 public:
  virtual ~AgentProcess() = default;

  virtual pid_t pid() const = 0;
  /// The port the agent was told to connect to.
  virtual uint16_t port() const = 0;
  /// Readable when a connection may be waiting for AcceptChild.
  virtual int listener() const = 0;
  /// Waits up to timeout_ms for the child's connection, refusing any other.
  /// False when the child ended first, or on time-out.
  virtual bool AcceptChild(int timeout_ms, std::string* error) = 0;
  /// The link; null before AcceptChild succeeded. It stays (closed) after
  /// CloseLink, for whoever still holds it.
  virtual ParentLink* link() = 0;
  /// Why no later AcceptChild can succeed, once one has found out (no
  /// descriptor left for the connection, no way to check who made it);
  /// empty while waiting may still help.
  virtual const std::string& accept_failure() const {
    static const std::string kNone;
    return kNone;
  }
  /// Closes our end of the link (the agent sees end of stream).
  virtual void CloseLink() = 0;

  /// Reaps the child, waiting for it; its exit status as a parent sees it
  /// (low 8 bits), or 128 + signal number when a signal ended it.
  virtual int Wait() = 0;
  /// Like Wait without blocking; false while the child runs.
  virtual bool TryWait(int* status) = 0;
  /// Sends a signal to the child (if it still runs). A child started in a
  /// process group of its own gets it with its whole group, so that a
  /// program it launched (a publish step's upload) does not outlive it.
  virtual void Kill(int signal_number) = 0;
  /// The agent's peak resident size in kilobytes (wait4's figure, when it
  /// is above this process's own peak at the agent's start and so the
  /// agent's), once Wait or TryWait has reaped it; 0 before, or unknown.
  virtual long peak_rss_kb() const = 0;
};

class AgentLauncher {
 public:
  virtual ~AgentLauncher() = default;
  /// Starts one agent. Null, with *error set, when it cannot be started.
  virtual std::unique_ptr<AgentProcess> Start(const AgentOptions& options, std::string* error) = 0;
};

/// Starts real export-agent processes (host::Agent).
class RealAgentLauncher : public AgentLauncher {
 public:
  std::unique_ptr<AgentProcess> Start(const AgentOptions& options, std::string* error) override;
};

}  // namespace host

#endif  // HOST_AGENT_LAUNCHER_H_
