/*
 * Turns SIGINT and SIGTERM into bytes on a non-blocking pipe, so that a stop arrives as ordinary
 * input. Install makes the pipe and publishes its write end in a process-wide descriptor for the
 * handler; Raise writes to the same pipe directly.
 */
#include "movie_export/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace movie_export {
namespace {

volatile sig_atomic_t gStopWriteFd = -1;

void OnStopSignal(int) {
  // The handler can run between a failed call and the interrupted code's look at errno, so a
  // failing write here must leave no trace.
  const int saved = errno;
  const char byte = 1;
  if (gStopWriteFd >= 0 && write(gStopWriteFd, &byte, 1) < 0) {
    // A full pipe already holds enough stop requests.
  }
  errno = saved;
}

}  // namespace

bool StopSignals::Install(std::string* error) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    *error = std::string("pipe2: ") + strerror(errno);
    return false;
  }
  read_fd_ = fds[0];
  write_fd_ = fds[1];
  // Set before the handlers go in, so that the first signal already finds the pipe.
  gStopWriteFd = write_fd_;
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  old_term_.sa_handler = SIG_DFL;
  if (sigaction(SIGINT, &action, &old_int_) != 0) {
    *error = std::string("sigaction: ") + strerror(errno);
    return false;
  }
  installed_ = true;
  if (sigaction(SIGTERM, &action, &old_term_) != 0) {
    *error = std::string("sigaction: ") + strerror(errno);
    return false;
  }
  return true;
}

void StopSignals::Raise() {
  const char byte = 1;
  if (write_fd_ >= 0 && write(write_fd_, &byte, 1) < 0) {
    // A full pipe already holds enough stop requests.
  }
}

StopSignals::~StopSignals() {
  if (installed_) {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
  }
  gStopWriteFd = -1;
  if (read_fd_ >= 0) close(read_fd_);
  if (write_fd_ >= 0) close(write_fd_);
}

}  // namespace movie_export
