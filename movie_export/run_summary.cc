/*
 * Builds the summary in one pass over the jobs: the counts and the rows grow together, and the
 * head line goes in front at the end, once its counts are known.
 */
#include "movie_export/run_summary.h"

#include <cstdio>

#include "export_agent/batch.h"
#include "movie_export/progress_text.h"
#include "platform/text/terminal_text.h"

namespace movie_export {

std::string RunSummary(const std::vector<export_agent::JobStatus>& jobs) {
  // Read once, so that all rows are timed against the same instant.
  const export_agent::Clock::time_point now = export_agent::Clock::now();
  int succeeded = 0, failed = 0, cancelled = 0;
  std::string rows;
  for (const export_agent::JobStatus& job : jobs) {
    // A job in any state but the three below keeps this word and enters no count, so the head's
    // numbers can add up to less than the rows.
    const char* result = "queued";
    switch (job.state) {
      case export_agent::State::kSucceeded:
        result = "done";
        ++succeeded;
        break;
      case export_agent::State::kFailed:
        result = "failed";
        ++failed;
        break;
      case export_agent::State::kCancelled:
        result = "cancelled";
        ++cancelled;
        break;
      default:
        break;
    }
    char row[96];
    // A negative size or a start time never set prints as "-". The label is joined outside the
    // buffer, so a long one is not cut.
    snprintf(
        row, sizeof row, "  %-9s  %9s  %8s  ", result,
        job.output_bytes >= 0 ? FormatBytes(job.output_bytes).c_str() : "-",
        job.started == export_agent::Clock::time_point() ? "-" : FormatSeconds(JobSeconds(job, now)).c_str());
    rows += row + JobLabel(job);
    if (job.state == export_agent::State::kSucceeded && job.publish_started) {
      rows += ", " + PublishStepText(job);
      const std::string dropped = export_agent::DroppedPublishCall(job.agent_output);
      if (!dropped.empty()) rows += " without its call (" + text::ForTerminal(dropped) + ")";
    }
    if (job.state == export_agent::State::kFailed) rows += ": " + JobErrorLine(job);
    rows += "\n";
  }
  std::string head = "summary: " + std::to_string(succeeded) + " done";
  // Zero counts are left out: 3 succeeded and 1 cancelled give "summary: 3 done, 1 cancelled".
  if (failed) head += ", " + std::to_string(failed) + " failed";
  if (cancelled) head += ", " + std::to_string(cancelled) + " cancelled";
  return head + "\n" + rows;
}

}  // namespace movie_export
