// Measurement of the agent's main task under the measurement harness.
#ifndef PERF_TASK_LOG_H_
#define PERF_TASK_LOG_H_

#include "platform/plist/value.h"

/// Starts measuring the main task when the harness asks for it.
void SBLogTaskStart(const plist::Dictionary& job);
/// Stops it and writes the results file when measurement is active.
void SBLogTaskEnd();

#endif  // PERF_TASK_LOG_H_
