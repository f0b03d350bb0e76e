#include "perf/task_log.h"

// Measurement is not part of this build: both hooks leave it inactive.
void SBLogTaskStart(const plist::Dictionary&) {}
void SBLogTaskEnd() {}
