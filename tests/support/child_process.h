// Starting a program from a test or a benchmark: one place for the
// posix_spawn set-up (argument vector, standard streams to files) and for
// reading a wait status the way a parent shell reports it.
#ifndef TESTS_SUPPORT_CHILD_PROCESS_H_
#define TESTS_SUPPORT_CHILD_PROCESS_H_

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace testing_support {

/// Where a child's standard streams go: a path (stdin opened for reading,
/// the others created or truncated), or empty to inherit ours.
struct ChildStreams {
  std::string in, out, err;
};

/// The argument vector of args for exec and spawn calls: pointers into args
/// (which must outlive it), then a null.
std::vector<char*> ArgvOf(std::vector<std::string>& args);

/// A wait status as a parent reports it: the exit status, or 128 + the
/// signal that ended the process.
int ExitStatusOf(int wait_status);

/// One child process; the destructor kills and reaps it while it runs.
class ChildProcess {
 public:
  /// Starts args[0] (searched in PATH when search_path) with args, in the
  /// directory cwd (empty: ours), against which its relative paths count.
  /// pid() is -1 when it could not be started.
  explicit ChildProcess(std::vector<std::string> args, const ChildStreams& streams = {},
                        bool search_path = false, const std::string& cwd = std::string());
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  /// Reaps the child (waiting for it) and returns ExitStatusOf its status;
  /// -1 when it never started. usage, when given, receives its resource
  /// use (only on the call that reaps it).
  int Wait(struct rusage* usage = nullptr);
  /// Like Wait without blocking; false while the child runs.
  bool TryWait(int* status);

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  bool reaped_ = false;
};

/// Runs args to its end; its exit status (see ExitStatusOf), or -1 when it
/// could not be started.
int RunChild(std::vector<std::string> args, const ChildStreams& streams = {}, struct rusage* usage = nullptr,
             bool search_path = false);

}  // namespace testing_support

#endif  // TESTS_SUPPORT_CHILD_PROCESS_H_
