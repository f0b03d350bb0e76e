// The summary movie-export prints at the end of a run: each job's result,
// output size and time, then the totals.
#ifndef HOST_RUN_SUMMARY_H_
#define HOST_RUN_SUMMARY_H_

#include <string>
#include <vector>

#include "host/batch_runner.h"

namespace host {

/// The summary's lines, each ending in '\n'.
std::string RunSummary(const std::vector<JobStatus>& jobs);

}  // namespace host

#endif  // HOST_RUN_SUMMARY_H_
