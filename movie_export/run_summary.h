// The summary movie-export prints at the end of a run: each job's result,
// output size and time, then the totals.
#ifndef MOVIE_EXPORT_RUN_SUMMARY_H_
#define MOVIE_EXPORT_RUN_SUMMARY_H_

#include <string>
#include <vector>

#include "export_agent/batch.h"

namespace movie_export {

/// The summary's lines, each ending in '\n'.
std::string RunSummary(const std::vector<export_agent::JobStatus>& jobs);

}  // namespace movie_export

#endif  // MOVIE_EXPORT_RUN_SUMMARY_H_
