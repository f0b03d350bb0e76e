// A psamp_child process for the tests against the live system (see psamp_child.cc).

#ifndef TESTS_SAMPLER_PSAMP_CHILD_H_
#define TESTS_SAMPLER_PSAMP_CHILD_H_

#include <errno.h>
#include <fcntl.h>
#include <linux/sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace libpsamp_testing {

// A psamp_child that has reported its CPU time and whose threads are all asleep; killed and reaped
// at the end.
class Child {
 public:
  Child(int threads, int private_mib, const std::string& shared_file, int shared_mib, int cpu_ms)
      : arguments_{testing_support::BuiltBinary("tests/sampler/psamp_child"),
                   std::to_string(threads),
                   std::to_string(private_mib),
                   shared_file,
                   std::to_string(shared_mib),
                   std::to_string(cpu_ms)} {}
  ~Child() { Kill(); }

  /// Starts the child with posix_spawn, or, with `pid` > 0, as that pid (clone3 with set_tid).
  /// Returns false when the child could not be started so; `error` says why.
  bool Start(pid_t pid = 0, int* error = nullptr) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    std::vector<char*> argv;
    for (std::string& argument : arguments_) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (pid <= 0) {
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_adddup2(&actions, out[1], 1);
      const int failed = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
      posix_spawn_file_actions_destroy(&actions);
      if (failed != 0) pid_ = 0;
    } else {
      clone_args args = {};
      args.exit_signal = SIGCHLD;
      args.set_tid = reinterpret_cast<uintptr_t>(&pid);
      args.set_tid_size = 1;
      const long got = syscall(SYS_clone3, &args, sizeof(args));
      if (got == 0) {
        dup2(out[1], 1);
        execv(argv[0], argv.data());
        _exit(127);
      }
      if (got < 0 && error != nullptr) *error = errno;
      pid_ = got > 0 ? static_cast<pid_t>(got) : 0;
    }
    close(out[1]);
    if (pid_ == 0) {
      close(out[0]);
      return false;
    }
    char line[64] = {};
    size_t length = 0;
    while (length < sizeof(line) - 1) {
      const ssize_t got = read(out[0], line + length, sizeof(line) - 1 - length);
      if (got <= 0) break;
      length += static_cast<size_t>(got);
      if (memchr(line, '\n', length) != nullptr) break;
    }
    close(out[0]);
    return sscanf(line, "ready %lld", &cpu_us_) == 1 && WaitUntilAsleep();
  }

  void Kill() {
    if (pid_ == 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

  pid_t pid() const { return pid_; }
  long long cpu_us() const { return cpu_us_; }

 private:
  // The child's threads may still be on their way to pause() when it reports: true once every
  // one shows the sleeping state, false when the child ended instead or stayed awake for minutes.
  bool WaitUntilAsleep() const {
    const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
    for (int tries = 0; tries < 120000; ++tries) {
      const std::vector<std::string> tids = testing_support::DirectoryEntries(tasks);
      if (tids.empty()) return false;
      bool asleep = true;
      for (const std::string& tid : tids) {
        const std::string stat = testing_support::ReadFileOrEmpty(tasks + "/" + tid + "/stat");
        const size_t paren = stat.rfind(')');
        if (paren == std::string::npos || stat.size() < paren + 3) continue;  // a thread just gone
        if (stat[paren + 2] == 'Z' || stat[paren + 2] == 'X') return false;
        asleep = asleep && stat[paren + 2] == 'S';
      }
      if (asleep) return true;
      usleep(1000);
    }
    return false;
  }

  std::vector<std::string> arguments_;
  pid_t pid_ = 0;
  long long cpu_us_ = 0;
};

}  // namespace libpsamp_testing

#endif  // TESTS_SAMPLER_PSAMP_CHILD_H_
