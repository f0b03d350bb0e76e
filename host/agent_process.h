// The parent side of the link: starts an export agent, accepts its one
// connection, and speaks the framed property-list protocol with it.
//
// An Agent listens on 127.0.0.1 on a port the system picks, starts the agent
// program with that port as its argument, and accepts exactly one connection:
// the one that comes from the child it started (the connecting socket must be
// one of the child's open descriptors). Any other connection is closed
// unread, and the agent keeps waiting for its child.
#ifndef HOST_AGENT_PROCESS_H_
#define HOST_AGENT_PROCESS_H_

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/plist/value.h"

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
};

enum class ReceiveResult {
  kMessage,   // *message holds one dictionary
  kNothing,   // no frame pending (polling only)
  kClosed,    // the agent closed its end (or a read failed)
  kBadFrame,  // a frame arrived whose body is not a dictionary
};

class Agent {
 public:
  /// Listens and starts the agent. Null, with *error set, when either fails.
  static std::unique_ptr<Agent> Start(const AgentOptions& options, std::string* error);
  ~Agent();  // kills and reaps a child that is still running
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  /// Waits up to timeout_ms for the child's connection, refusing any other.
  /// False when the child ended first, or on time-out.
  bool AcceptChild(int timeout_ms, std::string* error);

  /// Sends one frame; false when the send failed.
  bool Send(const plist::Dictionary& message);
  /// Sends raw bytes as they are (tests of malformed frames).
  bool SendRaw(const void* bytes, size_t length);
  /// Reads one frame; with wait false returns kNothing when none is pending.
  ReceiveResult Receive(plist::DictionaryPtr* message, bool wait);

  /// The reply to a resource request: granted ({}), or cancel ({"Cancel": 1}).
  bool ReplyToRequest(bool grant);
  /// A cancel request ({"Cancel": 1}).
  bool SendCancel();
  /// Closes our end of the link (the agent sees end of stream).
  void CloseLink();

  /// Reaps the child, waiting for it; its exit status as a parent sees it
  /// (low 8 bits), or 128 + signal number when a signal ended it.
  int Wait();
  /// The agent's peak resident size in kilobytes, once it has been reaped
  /// by Wait (0 before, or when it was reaped by TryWait).
  long peak_rss_kb() const { return peak_rss_kb_; }
  /// Like Wait without blocking; false while the child runs.
  bool TryWait(int* status);
  /// Sends a signal to the child (if it still runs).
  void Kill(int signal_number);

  pid_t pid() const { return pid_; }
  uint16_t port() const { return port_; }
  /// The connected socket, for poll(); -1 before AcceptChild succeeded.
  int socket() const { return socket_; }
  /// The listening socket.
  int listener() const { return listener_; }

 private:
  Agent() = default;

  int listener_ = -1;
  int socket_ = -1;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  long peak_rss_kb_ = 0;
};

/// What the parent does with the conversation of one job.
class JobObserver {
 public:
  virtual ~JobObserver() = default;
  /// Every message from the agent, in order (resource requests included).
  virtual void OnMessage(const plist::Dictionary& message) { (void)message; }
  /// A resource request: true grants it, false answers with "Cancel" 1.
  virtual bool OnResourceRequest(const std::string& name) {
    (void)name;
    return true;
  }
  /// Called between messages (at least every poll_ms); true asks the agent
  /// to cancel (sent once).
  virtual bool ShouldCancel() { return false; }
};

struct JobResult {
  /// The exit status as the parent sees it; -1 when the agent never ran.
  int exit_status = -1;
  /// Every "errorCode" received, in order.
  std::vector<int32_t> error_codes;
  /// Registered files not unregistered by the end.
  std::vector<std::string> registered_files;
  /// The agent's peak resident size, kilobytes.
  long agent_peak_rss_kb = 0;
  std::string error;  // why the run could not be served, if so
};

/// Runs one job start to end: start, accept, send the job, serve the
/// conversation until the agent closes the link, reap.
JobResult RunJob(const AgentOptions& options, const plist::Dictionary& job, JobObserver& observer,
                 int poll_ms = 50);

/// Makes the next acknowledgements on the link go out at once. The agent
/// sends a frame's length and body with two calls; with the usual delayed
/// acknowledgement, the body would wait up to 40 ms behind the length.
/// Called after every receive (the kernel clears the setting again).
void AcknowledgeAtOnce(int socket);

/// True when the TCP connection whose local end is (127.0.0.1, local_port)
/// and whose remote end is (127.0.0.1, remote_port) was made by a socket
/// that process pid holds open.
bool ConnectionComesFrom(pid_t pid, uint16_t local_port, uint16_t remote_port);

}  // namespace host

#endif  // HOST_AGENT_PROCESS_H_
