// The task launcher: starts a program with an argument array and waits for
// it to end.
//
// The program is started directly (posix_spawn, no shell and no search of
// PATH), so no argument is ever read as shell syntax: each string reaches the
// program as exactly one argument. The child keeps only standard input,
// output and error; every other descriptor of ours (the parent link
// included) is closed in it, whether or not it was marked close-on-exec. It
// starts with every signal at its default action and none blocked, and with
// our environment.
#ifndef PLATFORM_OBJECT_TASK_LAUNCHER_H_
#define PLATFORM_OBJECT_TASK_LAUNCHER_H_

#include <string>
#include <vector>

namespace object {

/// Statuses for a program that could not run, as shells report them.
inline constexpr int kStatusNotFound = 127;
inline constexpr int kStatusNotExecutable = 126;
/// A program ended by signal N reports kStatusSignalBase + N.
inline constexpr int kStatusSignalBase = 128;

struct TaskOutcome {
  /// The program's exit status (0 to 255); kStatusSignalBase + the signal
  /// number when a signal ended it; kStatusNotFound when there was nothing to
  /// start (no such file, or an argument that cannot be passed);
  /// kStatusNotExecutable when it exists but could not be executed.
  int status = kStatusNotFound;
  /// Whether the program was started at all.
  bool started = false;
  /// For a program that did not start: the failing call, the path and the
  /// reason.
  std::string error;
};

/// Starts program (argv[0] is program itself, then args) and blocks until it
/// has ended; no time-out. An argument holding a NUL byte cannot be passed
/// whole, so nothing is started then.
TaskOutcome LaunchAndWait(const std::string& program, const std::vector<std::string>& args);

}  // namespace object

#endif  // PLATFORM_OBJECT_TASK_LAUNCHER_H_
