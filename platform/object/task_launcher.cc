#include "platform/object/task_launcher.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;

namespace object {
namespace {

// posix_spawn attributes and file actions, destroyed on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawnattr_init(&attr_);
    posix_spawn_file_actions_init(&actions_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  /// Only 0, 1 and 2 survive into the child; default signal actions, empty
  /// signal mask. False when a setting is refused.
  bool Prepare() {
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    return posix_spawnattr_setsigdefault(&attr_, &all) == 0 &&
           posix_spawnattr_setsigmask(&attr_, &none) == 0 &&
           posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0 &&
           posix_spawn_file_actions_addclosefrom_np(&actions_, 3) == 0;
  }
  const posix_spawnattr_t* attr() const { return &attr_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

int StatusForSpawnError(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kStatusNotFound;
    default:  // EACCES, ENOEXEC, EISDIR, ETXTBSY, ... and resource shortages
      return kStatusNotExecutable;
  }
}

}  // namespace

TaskOutcome LaunchAndWait(const std::string& program, const std::vector<std::string>& args) {
  TaskOutcome outcome;
  // A C string ends at its first NUL: such a string would reach the child
  // cut short, as another argument than the one asked for.
  bool passable = !program.empty() && program.find('\0') == std::string::npos;
  for (const std::string& arg : args) passable = passable && arg.find('\0') == std::string::npos;
  if (!passable) {
    outcome.status = kStatusNotFound;
    outcome.error = "posix_spawn: the program's path is empty, or it or an argument holds a NUL byte";
    return outcome;
  }
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  SpawnSetup setup;
  if (!setup.Prepare()) {
    outcome.status = kStatusNotExecutable;
    outcome.error = "posix_spawn " + program + ": cannot set up the child";
    return outcome;
  }
  pid_t pid = -1;
  const int error = posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
  if (error != 0) {
    outcome.status = StatusForSpawnError(error);
    outcome.error = "posix_spawn " + program + ": " + strerror(error);
    return outcome;
  }
  outcome.started = true;

  int wait_status = 0;
  pid_t got;
  do {
    got = waitpid(pid, &wait_status, 0);
  } while (got < 0 && errno == EINTR);
  if (got != pid) {
    // Someone else reaped it (a SIGCHLD handler set to ignore): the status
    // is lost, which must not pass for success.
    outcome.status = kStatusNotExecutable;
    outcome.error = std::string("waitpid ") + program + ": " + strerror(errno);
  } else if (WIFEXITED(wait_status)) {
    outcome.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    outcome.status = kStatusSignalBase + WTERMSIG(wait_status);
  } else {
    outcome.status = kStatusNotExecutable;
  }
  return outcome;
}

}  // namespace object
