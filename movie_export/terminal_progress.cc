/*
 * Keeps the latest status of every job it has been told about and draws them as one block of lines
 * that is rewritten in place. State changes, ticks and stop requests redraw at once, while
 * progress reports redraw only when the last drawing is old enough. Each redraw starts from where
 * the previous one left the cursor, so the stored line count must match what is on the screen.
 */
#include "movie_export/terminal_progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "movie_export/progress_text.h"

namespace movie_export {
namespace {

constexpr int kBarWidth = 24;
constexpr auto kMinRedrawInterval = std::chrono::milliseconds(50);

// Cuts text to at most columns characters, counting each UTF-8 sequence as
// one column, so that no line wraps (a wrapped line would break the
// redrawing in place).
std::string FitColumns(const std::string& text, int columns) {
  int used = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes (10xxxxxx) take no column, so a cut falls only before the first byte of a
    // character: "éa" at one column is cut at byte 2 and keeps the whole "é".
    if ((static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) continue;
    if (used == columns) return text.substr(0, i);
    ++used;
  }
  return text;
}

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;  // a terminal that went away: nothing to draw on
    done += size_t(n);
  }
}

}  // namespace

TerminalProgress::~TerminalProgress() {
  // Redraw ends without a newline, so the cursor still stands on the last line. If nothing was
  // drawn, nothing is written.
  if (lines_drawn_ > 0) WriteAll(fd_, "\n");
}

std::string TerminalProgress::JobLine(const export_agent::JobStatus& job,
                                      export_agent::Clock::time_point now) {
  const std::string label = JobLabel(job);
  char percent[16];
  // The small addition keeps the truncation from losing a percent: as doubles, 0.29 * 100 is just
  // under 29 and would show as 28%.
  snprintf(percent, sizeof percent, "%3d%%", int(job.fraction * 100 + 1e-9));
  switch (job.state) {
    case export_agent::State::kQueued:
      return ProgressBar(0, kBarWidth) + "       queued  " + label;
    case export_agent::State::kStarting:
    case export_agent::State::kPreparing:
      return ProgressBar(0, kBarWidth) + "    preparing  " + label;
    case export_agent::State::kWaitingForCpu:
      return ProgressBar(0, kBarWidth) + "  waiting for CPU  " + label;
    case export_agent::State::kRunning: {
      std::string line = ProgressBar(job.fraction, kBarWidth) + " " + percent;
      char detail[64];
      if (const auto speed = JobSpeed(job, now)) {
        snprintf(detail, sizeof detail, " %5.1fx", *speed);
        line += detail;
      } else {
        // Seven characters, as many as the formatted speed takes below 1000, so that the ETA stays
        // in its column.
        line += "     -x";
      }
      const auto left = JobSecondsLeft(job, now);
      line += "  ETA " + (left ? FormatClock(*left) : std::string("-:--"));
      return line + "  " + label;
    }
    case export_agent::State::kPublishing:
    case export_agent::State::kUploading:
      return ProgressBar(1, kBarWidth) + " 100%  " + PublishStepText(job) + "  " + label;
    case export_agent::State::kSucceeded: {
      std::string line = ProgressBar(1, kBarWidth) + " 100%  done";
      // A negative size means that it is not known, and the line then leaves it out.
      if (job.output_bytes >= 0) line += ", " + FormatBytes(job.output_bytes);
      if (job.publish_started) line += ", " + PublishStepText(job);
      return line + " in " + FormatSeconds(JobSeconds(job, now)) + "  " + label;
    }
    case export_agent::State::kFailed:
    case export_agent::State::kCancelled:
      return ProgressBar(job.fraction, kBarWidth) + " " + percent + "  " + label + ": " + JobErrorLine(job);
  }
  return label;
}

// Jobs are matched by number and keep the place where they were first seen, so a line does not
// jump when its job changes state.
void TerminalProgress::Remember(const export_agent::JobStatus& job) {
  for (export_agent::JobStatus& known : jobs_) {
    if (known.number == job.number) {
      known = job;
      return;
    }
  }
  jobs_.push_back(job);
}

void TerminalProgress::OnStateChanged(const export_agent::JobStatus& job) {
  Remember(job);
  Redraw();
}

void TerminalProgress::OnProgress(const export_agent::JobStatus& job) {
  Remember(job);
  // A report that comes too soon is not lost: it is already remembered, and the next redraw shows
  // it.
  if (export_agent::Clock::now() - last_draw_ >= kMinRedrawInterval) Redraw();
}

void TerminalProgress::OnStopRequested(int times) {
  notice_ = times == 1 ? "stopping: cancel sent to every agent (Ctrl-C again to kill them now)"
                       : "stopping: killing the agents";
  Redraw();
}

void TerminalProgress::OnTick(const std::vector<export_agent::JobStatus>& jobs) {
  for (const export_agent::JobStatus& job : jobs) Remember(job);
  Redraw();
}

void TerminalProgress::Redraw() {
  last_draw_ = export_agent::Clock::now();
  struct winsize size = {};
  int columns = 80;
  // One column is held back below, so a width of 1 would leave no room for text; such a width, or
  // a failed query, falls back to 80.
  if (ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) columns = size.ws_col;

  std::vector<std::string> lines;
  int queued = 0;
  for (const export_agent::JobStatus& job : jobs_) {
    // A long batch shows its queue as one line instead of one per job.
    if (job.state == export_agent::State::kQueued && jobs_.size() > 8) {
      ++queued;
      continue;
    }
    lines.push_back(JobLine(job, last_draw_));
  }
  if (queued > 0) lines.push_back(std::to_string(queued) + " more queued");
  if (!notice_.empty()) lines.push_back(notice_);

  // The block never shrinks, so that the next redraw finds its start.
  while (int(lines.size()) < lines_drawn_) lines.emplace_back();

  // Back to the start of the block, then every line cleared and rewritten.
  std::string out = "\r";
  // The cursor rests on the last line of the block, so three drawn lines need a move of two. A
  // single line needs none, and must not ask for 0, which terminals take as 1.
  if (lines_drawn_ > 1) out += "\x1b[" + std::to_string(lines_drawn_ - 1) + "A";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\n";
    // The last column stays free, so that a full line does not push the cursor onto the next row.
    out += "\x1b[2K" + FitColumns(lines[i], columns - 1);
  }
  lines_drawn_ = int(lines.size());
  WriteAll(fd_, out);
}

}  // namespace movie_export
