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
#include <optional>
#include <string>
#include <vector>

#include "host/agent_launcher.h"
#include "host/parent_link.h"
#include "platform/plist/value.h"

namespace host {

class Agent : public AgentProcess {
 public:
  /// Listens and starts the agent. Null, with *error set, when either fails.
  static std::unique_ptr<Agent> Start(const AgentOptions& options, std::string* error);
  ~Agent() override;  // kills and reaps a child that is still running
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  bool AcceptChild(int timeout_ms, std::string* error) override;
  const std::string& accept_failure() const override { return accept_failure_; }
  ParentLink* link() override { return link_ ? &*link_ : nullptr; }
  void CloseLink() override;

  int Wait() override;
  bool TryWait(int* status) override;
  void Kill(int signal_number) override;
  long peak_rss_kb() const override { return peak_rss_kb_; }

  pid_t pid() const override { return pid_; }
  uint16_t port() const override { return port_; }
  int listener() const override { return listener_; }

  // The link's operations, for callers that hold the agent itself (they
  // fail, or report kClosed, before AcceptChild succeeded).
  bool Send(const plist::Dictionary& message) { return link_ && link_->Send(message); }
  bool SendRaw(const void* bytes, size_t length) { return link_ && link_->SendRaw(bytes, length); }
  ReceiveResult Receive(plist::DictionaryPtr* message, bool wait) {
    return link_ ? link_->Receive(message, wait) : ReceiveResult::kClosed;
  }
  bool ReplyToRequest(bool grant) { return link_ && link_->ReplyToRequest(grant); }
  bool SendCancel() { return link_ && link_->SendCancel(); }
  /// The connected socket, for poll(); -1 before AcceptChild succeeded.
  int socket() const { return link_ ? link_->socket() : -1; }

 private:
  Agent() = default;

  int listener_ = -1;
  std::optional<ParentLink> link_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  bool reaped_ = false;
  bool own_group_ = false;  // the child leads a process group of its own
  int status_ = 0;
  long peak_rss_kb_ = 0;
  long spawner_peak_rss_kb_ = 0;  // this process's own, when the agent was started
  std::string accept_failure_;
};

/// What the parent does with the conversation of one job.
class JobObserver {
 public:
  virtual ~JobObserver() = default;
  /// Every message from the agent, in order (resource requests included).
  virtual void OnMessage(const plist::Dictionary& message) { (void)message; }
  /// A resource request: true grants it, false refuses it with a cancel.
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
  /// Every error code received, in order.
  std::vector<int32_t> error_codes;
  /// Registered files not unregistered by the end (see conversation.h).
  std::vector<std::string> registered_files;
  /// The agent's peak resident size, kilobytes; 0 when unknown (see
  /// Agent::peak_rss_kb).
  long agent_peak_rss_kb = 0;
  std::string error;  // why the run could not be served, if so
};

/// Runs one job start to end: start, accept, send the job, serve the
/// conversation until the agent closes the link, reap. A child that has not
/// connected within connect_timeout_ms is killed and reaped: its exit
/// status is then 128 + SIGKILL, and error says it did not connect.
JobResult RunJob(const AgentOptions& options, const plist::Dictionary& job, JobObserver& observer,
                 int poll_ms = 50, int connect_timeout_ms = 10000);

enum class PeerVerdict {
  kChild,     // the connecting socket is one that pid holds open
  kStranger,  // it is not
  kUnknown,   // the kernel's tables could not be read (a descriptor shortage, no /proc)
};
/// Who made the TCP connection whose local end is (127.0.0.1, local_port)
/// and whose remote end is (127.0.0.1, remote_port). For kUnknown, *why
/// (when given) names what could not be read or asked and why.
PeerVerdict WhoConnected(pid_t pid, uint16_t local_port, uint16_t remote_port, std::string* why = nullptr);

}  // namespace host

#endif  // HOST_AGENT_PROCESS_H_
