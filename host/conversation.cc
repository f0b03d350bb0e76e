/*
 * Turns the messages on an agent's link into handler calls while keeping the records a parent
 * needs later: files still registered, error codes, and whether a cancel was sent. Serve reads
 * what has arrived and passes each message to Handle, which shows it to the handler whole and then
 * acts on the first key it recognises.
 */
#include "host/conversation.h"

#include <algorithm>

#include "protocol/message_keys.h"

namespace host {

FrameReader::Result Conversation::Serve(ConversationHandler& handler) {
  std::vector<plist::DictionaryPtr> messages;
  const FrameReader::Result got = link_.ReadAvailable(&messages);
  for (const plist::DictionaryPtr& message : messages) Handle(message, handler);
  return got;
}

bool Conversation::SendCancel() {
  // A repeat returns true without sending, whatever the first send returned.
  if (cancel_sent_) return true;
  cancel_sent_ = true;
  return link_.SendCancel();
}

void Conversation::Handle(const plist::DictionaryPtr& message, ConversationHandler& handler) {
  handler.OnMessage(message);
  const plist::Dictionary& m = *message;
  if (const auto* name = plist::As<plist::String>(m.Find(protocol::kRequestResourceKey))) {
    const ConversationHandler::Answer answer = handler.OnResourceRequest(name->text());
    // A deferred request gets no reply here; the handler must send it through Reply or SendCancel.
    if (answer != ConversationHandler::Answer::kDefer) Reply(answer == ConversationHandler::Answer::kGrant);
  } else if (const auto* name = plist::As<plist::String>(m.Find(protocol::kReleaseResourceKey))) {
    handler.OnResourceReleased(name->text());
  } else if (const auto* path = plist::As<plist::String>(m.Find(protocol::kRegisterFileKey))) {
    if (std::find(registered_.begin(), registered_.end(), path->text()) == registered_.end()) {
      registered_.push_back(path->text());
    }
    handler.OnFileRegistered(path->text());
  } else if (const auto* path = plist::As<plist::String>(m.Find(protocol::kUnregisterFileKey))) {
    const auto it = std::find(registered_.begin(), registered_.end(), path->text());
    // Unregistering a path that is not listed changes nothing and is no evidence of finished
    // output.
    if (it != registered_.end()) {
      registered_.erase(it);
      output_unregistered_ = true;
    }
  } else if (const plist::Value* code = m.Find(protocol::kErrorCodeKey)) {
    int32_t value = 0;
    plist::ReadNumber(code, &value);
    error_codes_.push_back(value);
    handler.OnErrorCode(value);
  } else if (const plist::Value* status = m.Find(protocol::kStatusKey)) {
    if (const auto* text = plist::As<plist::String>(status)) handler.OnStatus(text->text());
  } else {
    double fraction = 0;
    if (plist::ReadNumber(m.Find(protocol::kProgressKey), &fraction)) handler.OnProgress(fraction);
  }
}

}  // namespace host
