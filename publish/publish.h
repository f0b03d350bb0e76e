// The publish step that may follow a successful job.
#ifndef PUBLISH_PUBLISH_H_
#define PUBLISH_PUBLISH_H_

#include <cstdint>

#include "platform/plist/value.h"

/// Runs the step the job names under "ZRPublishStep"; its status.
int32_t Publish(plist::Dictionary& job);

#endif  // PUBLISH_PUBLISH_H_
