/*
 * Writes job events as whole lines to the given stream. State changes and progress arrive through
 * separate callbacks, and the only thing remembered between calls is the last tenth printed for
 * each job. In errors-only mode each callback returns before its ordinary lines, after failures
 * and cancellations have been handled.
 */
#include "movie_export/plain_progress.h"

#include "movie_export/progress_text.h"

namespace movie_export {

void PlainProgress::Line(const std::string& text) {
  fprintf(out_, "%s\n", text.c_str());
  // Flushed per line, so a reader of a pipe or log sees it at once and not when a buffer fills.
  fflush(out_);
}

void PlainProgress::OnStateChanged(const export_agent::JobStatus& job) {
  // Must stay ahead of the errors_only_ test, or quiet runs would lose their failures.
  switch (job.state) {
    case export_agent::State::kFailed:
    case export_agent::State::kCancelled:
      Line(JobLabel(job) + ": " + JobErrorLine(job));
      return;
    default:
      break;
  }
  if (errors_only_) return;
  switch (job.state) {
    case export_agent::State::kWaitingForCpu:
      Line(JobLabel(job) + ": waiting for CPU");
      break;
    case export_agent::State::kRunning:
      Line(JobLabel(job) + ": started");
      break;
    case export_agent::State::kPublishing:
    case export_agent::State::kUploading:
      Line(JobLabel(job) + ": " + PublishStepText(job));
      break;
    case export_agent::State::kSucceeded: {
      std::string text = JobLabel(job) + ": done";
      if (job.output_bytes >= 0) text += ", " + FormatBytes(job.output_bytes);
      if (job.publish_started) text += ", " + PublishStepText(job);
      Line(text + " in " + FormatSeconds(JobSeconds(job, export_agent::Clock::now())));
      break;
    }
    default:
      break;
  }
}

void PlainProgress::OnProgress(const export_agent::JobStatus& job) {
  if (errors_only_) return;
  // The small addend keeps a product just under a whole number from being cut to the tenth below.
  // With 20% shown, a fraction of 0.57 gives 5 and prints 30%, 40% and 50%; a fraction that falls
  // back prints nothing.
  const int tenths = int(job.fraction * 10 + 1e-9);
  // A jump over several tenths still gives each its line, so that every
  // job's log has the same ten steps.
  for (int& shown = tenths_shown_[job.number]; shown < tenths;) {
    ++shown;
    Line(JobLabel(job) + ": " + std::to_string(shown * 10) + "%");
  }
}

void PlainProgress::OnStopRequested(int times) {
  if (errors_only_) return;
  Line(times == 1 ? "stopping: cancel sent to every agent" : "stopping: killing the agents");
}

}  // namespace movie_export
