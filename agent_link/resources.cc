/*
 * Handles claims on shared resources, notices of files, and the polling by which a running job
 * learns that it must stop. SBRequestResource and SBCheckForCancel read the same socket, so a
 * frame taken by one is gone for the other. SBCleanUp leaves the link alone and works from
 * gParams.
 */
#include "agent_link/resources.h"

#include <errno.h>
#include <unistd.h>

#include <cstdio>

#include "agent_link/link.h"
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
  plist::DictionaryPtr reply = SBRecvDictionary(gSocket, true);
  // A reply that arrives but does not parse sets no flag, so only this return value tells the
  // caller.
  if (!reply) return false;
  if (SBIsCancelResponse(reply.get())) {
    gCanceled = 1;
    return false;
  }
  return true;
}

void SBReleaseResource(const std::string& name) { SendOneEntry(protocol::kReleaseResourceKey, name); }

bool SBRegisterFile(const std::string& path) {
  // A failed send shows only in gWriteFail, which the next SBCheckForCancel reports as a stop.
  SendOneEntry(protocol::kRegisterFileKey, path);
  return true;
}

void SBUnregisterFile(const std::string& path) { SendOneEntry(protocol::kUnregisterFileKey, path); }

bool SBIsCancelResponse(const plist::Dictionary* message) {
  // Non-zero at any width: narrowing would read 2^32 as 0 and grant.
  return message && plist::ReadFlag(message->Find(protocol::kCancelKey));
}

bool SBCheckForCancel() {
  if (LinkDown()) return true;
  // At most one frame is taken per call: with two waiting, a cancel in the second is found by the
  // next call.
  plist::DictionaryPtr message = SBRecvDictionary(gSocket, false);
  gCanceled = SBIsCancelResponse(message.get()) ? 1 : 0;
  return LinkDown();
}

// Must run while gParams is still held, since both the temporary mark and the path come from it.
void SBCleanUp() {
  if (!gParams) return;
  if (!plist::ReadFlag(gParams->Find(protocol::kExpNameOutTemporary))) return;
  const plist::String* path = plist::As<plist::String>(gParams->Find(protocol::kExpNameOut));
  if (!path) return;
  // Deleting by path: a path is not always a valid URL (a blank, say), and
  // nothing is gained by making it one.
  if (unlink(path->text().c_str()) != 0) {
    printf("RCURLDestroyResource error:%d\n", errno);
  }
}
