// The progress display for a terminal: one line per job, redrawn in place,
// with a bar, the percentage, the speed as a multiple of real time, the
// time left, and input -> output.
#ifndef MOVIE_EXPORT_TERMINAL_PROGRESS_H_
#define MOVIE_EXPORT_TERMINAL_PROGRESS_H_

#include <string>
#include <vector>

#include "host/batch_runner.h"

namespace movie_export {

class TerminalProgress final : public host::RunObserver {
 public:
  /// Draws on fd, which must be a terminal.
  explicit TerminalProgress(int fd) : fd_(fd) {}
  /// Leaves the cursor below the last line drawn.
  ~TerminalProgress() override;

  void OnStateChanged(const host::JobStatus& job) override;
  void OnAgentMessage(const host::JobStatus&, const plist::Dictionary&) override {}
  void OnResource(const host::JobStatus&, const std::string&, const char*) override {}
  void OnProgress(const host::JobStatus& job) override;
  void OnStopRequested(int times) override;
  void OnTick(const std::vector<host::JobStatus>& jobs) override;

  /// The line for one job, without any terminal control (for tests).
  static std::string JobLine(const host::JobStatus& job, host::Clock::time_point now);

 private:
  void Remember(const host::JobStatus& job);
  void Redraw();

  int fd_;
  std::vector<host::JobStatus> jobs_;
  int lines_drawn_ = 0;
  std::string notice_;  // shown below the jobs once the user asked to stop
  host::Clock::time_point last_draw_{};
};

}  // namespace movie_export

#endif  // MOVIE_EXPORT_TERMINAL_PROGRESS_H_
