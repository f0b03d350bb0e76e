// The parent's side of one job's conversation: every message an agent sends
// after its job, read off its link as it arrives, recorded where the parent
// must remember it and handed to a handler that makes the parent's
// decisions. The batch runner, RunJob and the tests' harness all speak
// through it.
//
// Clean-up set: a path the agent registers is an output it is about to
// write; unregistering it declares the file finished, so it leaves the set
// whatever the number of registrations before (a path registered twice is
// listed once). What is left when the agent ends is what a failed job
// leaves behind.
#ifndef HOST_CONVERSATION_H_
#define HOST_CONVERSATION_H_

#include <cstdint>
#include <string>
#include <vector>

#include "host/frame_reader.h"
#include "host/parent_link.h"
#include "platform/plist/value.h"

namespace host {

/// The parent's decisions; every call comes from Conversation::Serve, in
/// the order of the messages.
class ConversationHandler {
 public:
  enum class Answer {
    kGrant,   // replied to at once: granted
    kRefuse,  // replied to at once with a cancel
    kDefer,   // not replied to; the handler answers later with Conversation::Reply
  };

  virtual ~ConversationHandler() = default;
  /// Every message, before the conversation acts on it.
  virtual void OnMessage(const plist::DictionaryPtr& message) { (void)message; }
  virtual Answer OnResourceRequest(const std::string& name) {
    (void)name;
    return Answer::kGrant;
  }
  virtual void OnResourceReleased(const std::string& name) { (void)name; }
  virtual void OnFileRegistered(const std::string& path) { (void)path; }
  virtual void OnErrorCode(int32_t code) { (void)code; }
  /// A status message: the phase it names (its progress is not passed on).
  virtual void OnStatus(const std::string& status) { (void)status; }
  /// A progress message (one without a status) carrying a number.
  virtual void OnProgress(double fraction) { (void)fraction; }
};

class Conversation {
 public:
  /// link is borrowed and must outlive the conversation.
  explicit Conversation(ParentLink& link) : link_(link) {}

  /// Reads what the link holds now, without blocking, and handles every
  /// complete message in order. kClosed once the agent has closed its end
  /// (the messages before it are handled).
  FrameReader::Result Serve(ConversationHandler& handler);

  /// Answers a resource request (one the handler deferred): granted, or
  /// refused with a cancel.
  bool Reply(bool grant) { return link_.ReplyToRequest(grant); }
  /// Asks the agent to cancel; only the first call sends. For an agent
  /// waiting in a resource request this is the reply to it.
  bool SendCancel();
  bool cancel_sent() const { return cancel_sent_; }

  /// Registered and not unregistered since, in order of registration.
  const std::vector<std::string>& registered_files() const { return registered_; }
  /// An unregistration named a registered path: an output was finished.
  bool output_unregistered() const { return output_unregistered_; }
  /// Every error code received, in order.
  const std::vector<int32_t>& error_codes() const { return error_codes_; }

 private:
  void Handle(const plist::DictionaryPtr& message, ConversationHandler& handler);

  ParentLink& link_;
  bool cancel_sent_ = false;
  bool output_unregistered_ = false;
  std::vector<std::string> registered_;
  std::vector<int32_t> error_codes_;
};

}  // namespace host

#endif  // HOST_CONVERSATION_H_
