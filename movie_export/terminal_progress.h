// The progress display for a terminal: one line per job, redrawn in place,
// with a bar, the percentage, the speed as a multiple of real time, the
// time left, and input -> output.
#ifndef MOVIE_EXPORT_TERMINAL_PROGRESS_H_
#define MOVIE_EXPORT_TERMINAL_PROGRESS_H_

#include <string>
#include <vector>

#include "export_agent/batch.h"

namespace movie_export {

class TerminalProgress final : public export_agent::BatchObserver {
 public:
  /// Draws on fd, which must be a terminal.
  explicit TerminalProgress(int fd) : fd_(fd) {}
  /// Leaves the cursor below the last line drawn.
  ~TerminalProgress() override;

  void OnStateChanged(const export_agent::JobStatus& job) override;
  void OnAgentMessage(const export_agent::JobStatus&, const export_agent::Value&) override {}
  void OnResource(const export_agent::JobStatus&, const std::string&, const char*) override {}
  void OnProgress(const export_agent::JobStatus& job) override;
  void OnStopRequested(int times) override;
  void OnTick(const std::vector<export_agent::JobStatus>& jobs) override;

  /// The line for one job, without any terminal control (for tests).
  static std::string JobLine(const export_agent::JobStatus& job, export_agent::Clock::time_point now);

 private:
  void Remember(const export_agent::JobStatus& job);
  void Redraw();

  int fd_;
  std::vector<export_agent::JobStatus> jobs_;
  int lines_drawn_ = 0;
  std::string notice_;  // shown below the jobs once the user asked to stop
  export_agent::Clock::time_point last_draw_{};
};

}  // namespace movie_export

#endif  // MOVIE_EXPORT_TERMINAL_PROGRESS_H_
