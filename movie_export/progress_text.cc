/*
 * Formats sizes, times and job states for people, and derives speed and remaining time from a
 * job's status. The functions keep no state: the caller passes in the current time, so several
 * figures can be taken for the same instant. Finished jobs use their recorded end in JobSpeed and
 * JobSeconds, so those figures stop changing.
 */
#include "movie_export/progress_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/text/terminal_text.h"

namespace movie_export {
namespace {

// The last part of path, also when it ends in "/" ("in/" -> "in").
std::string BaseName(const std::string& path) {
  // Finds the last character that is not a slash, then the slash before it: "/a/b/" gives "b". A
  // path of slashes alone, or an empty one, is returned as it is.
  const size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return path;
  const size_t slash = path.rfind('/', end);
  return path.substr(slash == std::string::npos ? 0 : slash + 1,
                     end - (slash == std::string::npos ? 0 : slash + 1) + 1);
}

double Seconds(export_agent::Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

std::string FormatBytes(int64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " B";
  static const char* const kUnits[] = {"kB", "MB", "GB", "TB"};
  double value = double(bytes);
  // Starts below the first unit because the loop runs at least once for 1000 and more, so the
  // index is valid afterwards. 14200 becomes 14.2 kB; from 100 up the decimal is dropped, as in
  // "250 kB".
  int unit = -1;
  while (value >= 1000 && unit < 3) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  snprintf(text, sizeof text, value < 100 ? "%.1f %s" : "%.0f %s", value, kUnits[unit]);
  return text;
}

std::string FormatClock(double seconds) {
  // Rounded once before the split, so 59.6 shows as "1:00" and never as "0:60". Negative times
  // count as zero.
  const int64_t total = int64_t(std::llround(std::max(0.0, seconds)));
  char text[32];
  if (total >= 3600) {
    snprintf(text, sizeof text, "%lld:%02lld:%02lld", (long long)(total / 3600), (long long)(total / 60 % 60),
             (long long)(total % 60));
  } else {
    snprintf(text, sizeof text, "%lld:%02lld", (long long)(total / 60), (long long)(total % 60));
  }
  return text;
}

std::string FormatSeconds(double seconds) {
  if (seconds >= 60) return FormatClock(seconds);
  char text[32];
  snprintf(text, sizeof text, "%.1f s", std::max(0.0, seconds));
  return text;
}

std::string ProgressBar(double fraction, int width) {
  // The clamp keeps both string lengths from going negative. Half of width 20 gives ten of each
  // character.
  const int filled = int(std::clamp(fraction, 0.0, 1.0) * width + 1e-9);
  return "[" + std::string(size_t(filled), '#') + std::string(size_t(width - filled), '.') + "]";
}

std::string JobLabel(const export_agent::JobStatus& job) {
  const std::string in =
      text::ForTerminal(BaseName(job.plan.input_path.empty() ? job.input : job.plan.input_path));
  if (job.plan.output_path.empty()) return in;
  return in + " \u2192 " + text::ForTerminal(BaseName(job.plan.output_path));
}

std::optional<double> JobSpeed(const export_agent::JobStatus& job, export_agent::Clock::time_point now) {
  // A time point still at its default value means the job has not begun working.
  if (!job.media_seconds || job.working == export_agent::Clock::time_point() || job.fraction <= 0)
    return std::nullopt;
  const double elapsed = Seconds((export_agent::IsFinished(job.state) ? job.ended : now) - job.working);
  // Over so short a time the quotient would jump about, so no speed is given. Later, half of a
  // 120-second movie in 30 seconds gives 2.
  if (elapsed < 0.2) return std::nullopt;
  return job.fraction * *job.media_seconds / elapsed;
}

std::optional<double> JobSecondsLeft(const export_agent::JobStatus& job,
                                     export_agent::Clock::time_point now) {
  if (job.working == export_agent::Clock::time_point() || job.fraction < 0.01) return std::nullopt;
  const double elapsed = Seconds(now - job.working);
  if (elapsed < 0.2) return std::nullopt;
  // Assumes the rest runs at the average pace so far: a quarter done in 30 seconds leaves 90. The
  // lower bound on fraction above also rules out division by zero.
  return elapsed * (1 - job.fraction) / job.fraction;
}

double JobSeconds(const export_agent::JobStatus& job, export_agent::Clock::time_point now) {
  if (job.started == export_agent::Clock::time_point()) return 0;
  // Counted from started, not from working as the speed is, so time before the work itself is
  // included.
  return Seconds((export_agent::IsFinished(job.state) ? job.ended : now) - job.started);
}

std::string JobErrorText(const export_agent::JobStatus& job) {
  // A recorded error wins over the state, so a cancelled job that has one shows that text.
  if (!job.error.empty()) return job.error;
  if (job.state == export_agent::State::kCancelled) return "cancelled";
  return "failed";
}

std::string JobErrorLine(const export_agent::JobStatus& job) { return text::ForTerminal(JobErrorText(job)); }

std::string PublishStepText(const export_agent::JobStatus& job) {
  if (!job.publish_started) return std::string();
  const bool upload = job.plan.publish == export_agent::Publish::Kind::kUpload;
  if (export_agent::IsFinished(job.state)) return upload ? "uploaded" : "published";
  return upload ? "uploading" : "publishing";
}

}  // namespace movie_export
