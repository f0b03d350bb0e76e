// Measurement of the agent's main task under the measurement harness.
//
// Active only when the harness has set both LUMENDECKRESULTSPATH (the base
// path of the results file) and LUMENDECKEXPORTPROFILE (its presence
// switches measurement on), and the job names its task under
// "ZRPerfTaskName"; otherwise both hooks do nothing visible. The results
// file of a task T is the base path with T inserted before its extension:
// /tmp/perf/results.plist and Export1 give /tmp/perf/resultsExport1.plist
// (a base path without an extension simply gets T appended).
#ifndef PERF_TASK_LOG_H_
#define PERF_TASK_LOG_H_

#include <string>

#include "platform/plist/value.h"

/// Registers a collector and starts measuring the main task. Called once,
/// right after the job arrives.
void SBLogTaskStart(const plist::Dictionary& job);
/// Stops the main task and writes the results file. Called once, after the
/// job and its publish step, before a failure is reported.
void SBLogTaskEnd();

/// The results path of task in the base path's directory.
std::string ResultsPathForTask(const std::string& base, const std::string& task);

#endif  // PERF_TASK_LOG_H_
