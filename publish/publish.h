// The publish step that may follow a successful job: a script built from the
// job (orvel_script.h) or an upload program (podcast.h), chosen by the job's
// "ZRPublishStep".
#ifndef PUBLISH_PUBLISH_H_
#define PUBLISH_PUBLISH_H_

#include <cstdint>

#include "platform/plist/value.h"

/// Runs the step the job names under "ZRPublishStep" (compared whole and
/// case-sensitively) and returns its status; 0, with nothing sent, for any
/// other value.
int32_t Publish(plist::Dictionary& job);

#endif  // PUBLISH_PUBLISH_H_
