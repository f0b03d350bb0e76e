// Process entry of export-agent: connect to the parent, receive the job, run
// it, optionally publish, report a failure, and end with a status that tells
// the parent whether the link held.
//
// Exit statuses (the parent sees the low 8 bits):
//    0 (0)    the link held; a failed job was reported as an "errorCode" message
//   -1 (255)  the argument count is not one                       immediate
//   -2 (254)  the socket or the connect failed (also port 0)      immediate
//   -3 (253)  the job dictionary did not arrive                   immediate
//   -3 (253)  a receive failed during the run                     normal exit
//   -4 (252)  an outgoing message could not be serialised         normal exit
//   -5 (251)  a send failed during the run, no receive failed     normal exit
// "Immediate" endings run no exit handlers and flush no buffered output.
#ifndef AGENT_PROCESS_ENTRY_H_
#define AGENT_PROCESS_ENTRY_H_

#include <cstdint>

#include "platform/plist/value.h"

/// Runs the agent; never returns.
[[noreturn]] void AgentMain(int argc, char** argv);

/// Dispatches on "ZRExpType" ("Reference", "Export", "Flatten",
/// "ExportSession", compared whole and case-sensitively); 0 without running
/// anything for a missing or unknown type.
int32_t Export(plist::Dictionary& job);

#endif  // AGENT_PROCESS_ENTRY_H_
