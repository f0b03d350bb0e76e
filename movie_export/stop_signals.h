// Ctrl-C and SIGTERM as something a poll() loop can wait for: while a
// StopSignals lives, each SIGINT or SIGTERM writes one byte to fd().
// The handlers are reset to their defaults in the programs the process
// starts (exec does that), so the agents keep the ordinary behaviour.
#ifndef MOVIE_EXPORT_STOP_SIGNALS_H_
#define MOVIE_EXPORT_STOP_SIGNALS_H_

#include <signal.h>

#include <string>

namespace movie_export {

class StopSignals {
 public:
  StopSignals() = default;
  /// Restores the previous handlers and closes the pipe.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  /// Installs the handlers; only one StopSignals may be installed at a time.
  bool Install(std::string* error);
  /// Readable after a signal; -1 before Install.
  int fd() const { return read_fd_; }
  /// Makes fd() readable as a signal would: a stop asked for from inside.
  void Raise();

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
  bool installed_ = false;
  struct sigaction old_int_ = {};
  struct sigaction old_term_ = {};
};

}  // namespace movie_export

#endif  // MOVIE_EXPORT_STOP_SIGNALS_H_
