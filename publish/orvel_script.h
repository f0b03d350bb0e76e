// The script publish step: runs the script the parent sent under
// "PublishOrvelScriptScript", with a call built from the job appended when
// its first line asks for one (dynamic_call.h).
//
// Messages: "requestResource" "OrvelScript", given back only after the
// script ran to its end; status "PublishState" with progress -1.0 before it
// runs. An engine error (compiling or running) goes to the system log as
// "OrvelScript Error: " + the engine's text.
#ifndef PUBLISH_ORVEL_SCRIPT_H_
#define PUBLISH_ORVEL_SCRIPT_H_

#include <cstdint>

#include "platform/plist/value.h"

/// 0 after a denied resource (nothing run) or a script that ran to its end;
/// -50 after an engine error, the resource then kept. A missing (or
/// non-string) script is an engine error: "no script source". The script's
/// own result is not used, and cancellation is not polled while it runs.
int32_t PublishOrvelScript(plist::Dictionary& job);

#endif  // PUBLISH_ORVEL_SCRIPT_H_
