#include "movie_export/run_summary.h"

#include <cstdio>

#include "host/error_text.h"
#include "movie_export/progress_text.h"
#include "platform/text/terminal_text.h"

namespace movie_export {

std::string RunSummary(const std::vector<host::JobStatus>& jobs) {
  const host::Clock::time_point now = host::Clock::now();
  int succeeded = 0, failed = 0, cancelled = 0;
  std::string rows;
  for (const host::JobStatus& job : jobs) {
    const char* result = "queued";
    switch (job.state) {
      case host::JobState::kSucceeded:
        result = "done";
        ++succeeded;
        break;
      case host::JobState::kFailed:
        result = "failed";
        ++failed;
        break;
      case host::JobState::kCancelled:
        result = "cancelled";
        ++cancelled;
        break;
      default:
        break;
    }
    char row[96];
    snprintf(row, sizeof row, "  %-9s  %9s  %8s  ", result,
             job.output_bytes >= 0 ? FormatBytes(job.output_bytes).c_str() : "-",
             job.started == host::Clock::time_point() ? "-" : FormatSeconds(JobSeconds(job, now)).c_str());
    rows += row + JobLabel(job);
    if (job.state == host::JobState::kSucceeded && job.publish_started) {
      rows += ", " + PublishStepText(job);
      const std::string dropped = host::DroppedCallText(job.agent_output);
      if (!dropped.empty()) rows += " without its call (" + text::ForTerminal(dropped) + ")";
    }
    if (job.state == host::JobState::kFailed) rows += ": " + JobErrorLine(job);
    rows += "\n";
  }
  std::string head = "summary: " + std::to_string(succeeded) + " done";
  if (failed) head += ", " + std::to_string(failed) + " failed";
  if (cancelled) head += ", " + std::to_string(cancelled) + " cancelled";
  return head + "\n" + rows;
}

}  // namespace movie_export
