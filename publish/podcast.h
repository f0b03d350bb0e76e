// The upload publish step: runs the program the job names and waits for it.
//
// Job keys: "CmdLinePath" (string) the program, started directly (no shell,
// no PATH search); "SubmitArgs" (array of strings) its arguments after its
// own name. The program keeps only standard input, output and error of the
// agent (platform/object/task_launcher.h).
//
// Messages: "requestResource" "Network" (never given back: the agent ends
// holding it); status "VEVOCastUploadingState" with progress -1.0 before the
// program starts; after a non-zero exit status, the same status with
// progress 2.0 and that exit status as an "errorCode".
#ifndef PUBLISH_PODCAST_H_
#define PUBLISH_PODCAST_H_

#include <cstdint>

#include "platform/plist/value.h"

/// 0 after a denied "Network" (nothing launched) or a program that exited
/// with 0; otherwise the program's status: its exit status, 128 + the signal
/// that ended it, 127 when it was not found, 126 when it could not be
/// executed. A job whose "CmdLinePath" is missing or not a string, or whose
/// "SubmitArgs" is missing or not an array of strings, starts nothing and
/// fails with 127. Cancellation is not polled while the program runs.
int32_t PublishPodcast(plist::Dictionary& job);

#endif  // PUBLISH_PODCAST_H_
