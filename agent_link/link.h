// The parent link: one TCP connection on the loopback interface carrying
// frames in both directions.
//
// The frame, the same both ways, is described in protocol/frame.h.
//
// Failures are not returned: they are recorded in gReadFail and gWriteFail,
// which only ever go from false to true. Each field is moved whole: a
// system call that a signal interrupts, or that moves only part of a field
// (no call moves more than about 2 GiB), is followed by another for the
// rest; the end of the stream or an error is a failure.
#ifndef AGENT_LINK_LINK_H_
#define AGENT_LINK_LINK_H_

#include <cstdint>

#include "platform/plist/value.h"

/// The connected stream socket of the parent link (set once by process
/// entry, never closed explicitly; -1 before).
extern int gSocket;
/// The job dictionary, held by process entry from its arrival to the end of
/// the run. Jobs borrow it.
extern plist::DictionaryPtr gParams;
/// A receive came up short (or the parent closed the link).
extern bool gReadFail;
/// A send came up short.
extern bool gWriteFail;
/// The parent asked the agent to cancel (used as a boolean).
extern int32_t gCanceled;

/// Receives one frame. wait true: blocks until a frame has arrived. wait
/// false: returns null at once when nothing is pending; once the first byte
/// is there it reads the whole frame with blocking reads, so it never leaves
/// a frame half-read. Null means nothing was received; gReadFail tells
/// whether a failure lies behind it (an unparsable body, or a body whose
/// top-level value is not a dictionary, sets no flag).
plist::DictionaryPtr SBRecvDictionary(int socket, bool wait);

/// SBRecvDictionary(gSocket, wait).
plist::DictionaryPtr SBReadDictionary(bool wait);

/// Serialises and sends one frame; the caller keeps the message. A message
/// that cannot be serialised, or whose body is longer than the length field
/// can announce, ends the process with status -4 (exit handlers run) before
/// any byte of it is sent.
void SBSendUpdate(int socket, const plist::Dictionary& message);

#endif  // AGENT_LINK_LINK_H_
