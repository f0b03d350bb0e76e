/*
 * Runs a command as a child process with a time limit and turns its end into a result. Both output
 * streams are drained through pipes until they close or the deadline passes; then the child is
 * reaped and its status decoded. The helpers at the end cut such a result down to one line of
 * reason and print messages on standard error.
 */
#include "movie_export/slurm/slurm_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/text/terminal_text.h"

extern char** environ;

namespace movie_export {

namespace {

// Closes the descriptors it holds on every way out.
struct PipePair {
  // -1 marks an end that is closed or was never opened; CloseEnd restores it so that the
  // destructor cannot close a reused number.
  int fd[2] = {-1, -1};
  ~PipePair() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
  void CloseEnd(int i) {
    if (fd[i] >= 0) close(fd[i]);
    fd[i] = -1;
  }
};

}  // namespace

SlurmCommandResult RunSlurmCommand(const std::vector<std::string>& argv, int timeout_ms) {
  SlurmCommandResult result;
  if (argv.empty()) return result;
  PipePair out, err;
  // The child's copies on 1 and 2 lose the close-on-exec flag; the original ends do not outlive
  // the exec.
  if (pipe2(out.fd, O_CLOEXEC) != 0 || pipe2(err.fd, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 puts the child in a new process group of its own, so a Ctrl-C at the terminal does not
  // reach it.
  posix_spawnattr_setpgroup(&attributes, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held a write end, the reads below would never see end of file.
  out.CloseEnd(1);
  err.CloseEnd(1);
  if (rc != 0) {
    result.err = argv[0] + ": " + strerror(rc);
    return result;
  }
  result.ran = true;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string* sinks[2] = {&result.out, &result.err};
  PipePair* pipes[2] = {&out, &err};
  while (out.fd[0] >= 0 || err.fd[0] >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    // A closed pipe's -1 stays in the array: poll skips negative descriptors.
    pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
    const int n = poll(fds, 2, int(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      // Read even when the sink is full, since a child blocked on a full pipe could not finish.
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        pipes[i]->CloseEnd(0);
        continue;
      }
      // A command that prints without end is not one of ours to trust.
      if (sinks[i]->size() < (1u << 20)) sinks[i]->append(buffer, size_t(got));
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  // Follows the shell's convention: a child killed at the deadline by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) result.exit_status = 128 + WTERMSIG(status);
  return result;
}

void PrintSlurmMessage(const std::string& words) {
  fprintf(stderr, "movie-export: %s\n", text::ForTerminal(words).c_str());
}

std::string SlurmCommandReason(const SlurmCommandResult& result) {
  // Standard output serves only when standard error is blank.
  std::string text = result.err.find_first_not_of(" \n") != std::string::npos ? result.err : result.out;
  const size_t start = text.find_first_not_of(" \n");
  if (start == std::string::npos) {
    if (result.timed_out) return "it did not answer in time";
    return "it ended with exit status " + std::to_string(result.exit_status);
  }
  text = text.substr(start, text.find('\n', start) - start);
  // "sbatch: error: Batch job submission failed: ..." -> the part after.
  for (const char* prefix : {": error: ", ": fatal: "}) {
    // Cut only when the first space comes after the match, so that one word stands before it: in
    // "sbatch: error: X" the match is at 6 and the space at 7, leaving "X".
    const size_t at = text.find(prefix);
    if (at != std::string::npos && text.find(' ') > at) text = text.substr(at + strlen(prefix));
  }
  return text;
}

}  // namespace movie_export
