/*
 * Spawns a child with optional redirections and reaps it at most once. The constructor leaves
 * either a live pid_ or -1, and reaped_ records that the status has been collected; Wait, TryWait
 * and the destructor all check both before they touch the process. RunChild is the start and the
 * wait in one call.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace testing_support {

std::vector<char*> ArgvOf(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

int ExitStatusOf(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  // A child ended by SIGKILL (9) gives 137.
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

ChildProcess::ChildProcess(std::vector<std::string> args, const ChildStreams& streams, bool search_path,
                           const std::string& cwd) {
  if (args.empty()) return;
  std::vector<char*> argv = ArgvOf(args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!streams.in.empty()) posix_spawn_file_actions_addopen(&actions, 0, streams.in.c_str(), O_RDONLY, 0);
  const int create = O_WRONLY | O_CREAT | O_TRUNC;
  if (!streams.out.empty()) posix_spawn_file_actions_addopen(&actions, 1, streams.out.c_str(), create, 0644);
  if (!streams.err.empty()) posix_spawn_file_actions_addopen(&actions, 2, streams.err.c_str(), create, 0644);
  // File actions run in the order they were added, so the stream paths above are opened relative
  // to our directory and not to cwd.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  const int rc = search_path ? posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ)
                             : posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // After a failed spawn the content of pid_ is unspecified; -1 makes the other methods leave it
  // alone.
  if (rc != 0) pid_ = -1;
}

ChildProcess::~ChildProcess() {
  // Once reaped, the pid may belong to another process, so it must not be signalled.
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    Wait();
  }
}

int ChildProcess::Wait(struct rusage* usage) {
  if (pid_ <= 0 || reaped_) return status_;
  int raw = 0;
  struct rusage ignored {};
  // A signal handled by this process can interrupt the wait, which is then started again.
  while (wait4(pid_, &raw, 0, usage ? usage : &ignored) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  status_ = ExitStatusOf(raw);
  return status_;
}

bool ChildProcess::TryWait(int* status) {
  if (pid_ > 0 && !reaped_) {
    int raw = 0;
    // With WNOHANG the call returns 0 while the child is still running.
    if (waitpid(pid_, &raw, WNOHANG) != pid_) return false;
    reaped_ = true;
    status_ = ExitStatusOf(raw);
  }
  *status = status_;
  return true;
}

int RunChild(std::vector<std::string> args, const ChildStreams& streams, struct rusage* usage,
             bool search_path) {
  ChildProcess child(std::move(args), streams, search_path);
  return child.Wait(usage);
}

}  // namespace testing_support
