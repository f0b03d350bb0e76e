// The progress display for a terminal: one line per job, redrawn in place,
// with a bar, the percentage, the speed as a multiple of real time, the
// time left, and input -> output.
#ifndef HOST_TERMINAL_PROGRESS_H_
#define HOST_TERMINAL_PROGRESS_H_

#include <string>
#include <vector>

#include "host/batch_runner.h"

namespace host {

class TerminalProgress final : public RunObserver {
 public:
  /// Draws on fd, which must be a terminal.
  explicit TerminalProgress(int fd) : fd_(fd) {}
  /// Leaves the cursor below the last line drawn.
  ~TerminalProgress() override;

  void OnStateChanged(const JobStatus& job) override;
  void OnAgentMessage(const JobStatus&, const plist::Dictionary&) override {}
  void OnResource(const JobStatus&, const std::string&, const char*) override {}
  void OnProgress(const JobStatus& job) override;
  void OnStopRequested(int times) override;
  void OnTick(const std::vector<JobStatus>& jobs) override;

  /// The line for one job, without any terminal control (for tests).
  static std::string JobLine(const JobStatus& job, Clock::time_point now);

 private:
  void Remember(const JobStatus& job);
  void Redraw();

  int fd_;
  std::vector<JobStatus> jobs_;
  int lines_drawn_ = 0;
  std::string notice_;  // shown below the jobs once the user asked to stop
  Clock::time_point last_draw_{};
};

}  // namespace host

#endif  // HOST_TERMINAL_PROGRESS_H_
