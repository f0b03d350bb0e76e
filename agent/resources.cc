/*
 * Tells the parent which resources and files the job uses, and finds out whether the job must
 * stop. Notices go out through SendOneEntry, and only a resource request then blocks for an
 * answer. Cancellation and link failure count alike: LinkDown tests the three link flags together.
 */
#include "agent/resources.h"

#include <errno.h>
#include <unistd.h>

#include <cstdio>

#include "agent/link.h"
#include "protocol/job_keys.h"

namespace {

void SendOneEntry(const char* key, const std::string& value) {
  plist::Dictionary message;
  message.Set(key, plist::MakeString(value));
  SBSendUpdate(gSocket, message);
}

bool LinkDown() { return gCanceled != 0 || gReadFail || gWriteFail; }

}  // namespace

bool SBRequestResource(const std::string& name) {
  SendOneEntry(protocol::kRequestResourceKey, name);
  // The next frame is taken as the answer whatever else it holds: a dictionary without a cancel
  // grants the resource.
  plist::DictionaryPtr reply = SBRecvDictionary(gSocket, true);
  if (!reply) return false;
  if (SBIsCancelResponse(reply.get())) {
    gCanceled = 1;
    return false;
  }
  return true;
}

void SBReleaseResource(const std::string& name) { SendOneEntry(protocol::kReleaseResourceKey, name); }

bool SBRegisterFile(const std::string& path) {
  SendOneEntry(protocol::kRegisterFileKey, path);
  return true;
}

void SBUnregisterFile(const std::string& path) { SendOneEntry(protocol::kUnregisterFileKey, path); }

bool SBIsCancelResponse(const plist::Dictionary* message) {
  if (!message) return false;
  int32_t cancel = 0;
  plist::ReadNumber(message->Find(protocol::kCancelKey), &cancel);
  return cancel != 0;
}

bool SBCheckForCancel() {
  // Leaving here keeps an earlier cancel in force: with nothing pending, the assignment below
  // would put gCanceled back from 1 to 0.
  if (LinkDown()) return true;
  plist::DictionaryPtr message = SBRecvDictionary(gSocket, false);
  gCanceled = SBIsCancelResponse(message.get()) ? 1 : 0;
  // Tested again because the receive itself may have set gReadFail.
  return LinkDown();
}

void SBCleanUp() {
  if (!gParams) return;
  int8_t temporary = 0;
  plist::ReadNumber(gParams->Find(protocol::kExpNameOutTemporary), &temporary);
  if (!temporary) return;
  const plist::String* path = plist::As<plist::String>(gParams->Find(protocol::kExpNameOut));
  if (!path) return;
  // Deleting by path: a path is not always a valid URL (a blank, say), and
  // nothing is gained by making it one.
  if (unlink(path->text().c_str()) != 0) {
    printf("RCURLDestroyResource error:%d\n", errno);
  }
}
