// Shared resources, cancellation and file registration.
//
// The one-entry dictionaries the agent sends, the parent's replies and
// cancel requests are described in protocol/messages.h.
//
// Once gCanceled, gReadFail or gWriteFail is set, every cancellation check
// reports cancel without touching the link, so a job whose link breaks
// winds down as if cancelled.
#ifndef AGENT_LINK_RESOURCES_H_
#define AGENT_LINK_RESOURCES_H_

#include <string>

#include "platform/plist/value.h"
#include "protocol/message_keys.h"

/// Asks the parent for a resource and blocks (no time-out) for its one
/// reply. True when granted; false when the reply carries a non-zero
/// "Cancel" (gCanceled is then set), or when no reply could be read.
bool SBRequestResource(const std::string& name);
void SBReleaseResource(const std::string& name);
/// Always true.
bool SBRegisterFile(const std::string& path);
void SBUnregisterFile(const std::string& path);

/// message carries a non-zero "Cancel" (read as a 32-bit integer).
bool SBIsCancelResponse(const plist::Dictionary* message);

/// True when the job must stop: a cancel was requested (now or before) or
/// the link has failed. Consumes at most one pending frame.
bool SBCheckForCancel();

/// Deletes the job's output file when the job marks it temporary. Failures
/// are reported only on standard output.
void SBCleanUp();

#endif  // AGENT_LINK_RESOURCES_H_
