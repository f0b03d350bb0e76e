/*
 * Answers questions about a movie by running a separate helper program and reading what it prints.
 * Ask does the process work: it spawns the helper, drains its output and collects its exit status.
 * QueryNumbers turns a successful answer into a list of numbers, which most of the public queries
 * then check by count and by sign, while QueryFlattenRefusal calls Ask directly because it needs
 * the words of a failing exit. The calls block until the helper has ended, and they share no
 * state, so their order does not matter. TrimmedSeconds is plain arithmetic and runs no helper.
 */
#include "movie_export/duration_query.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

// POSIX leaves it to the program to declare environ. Passing it to posix_spawn gives the helper
// the same environment as this process.
extern char** environ;

namespace movie_export {

namespace {

// Status and text are kept apart because a non-zero exit can still carry an answer: QueryNumbers
// discards the text then, but QueryFlattenRefusal reads it when the status is 1.
struct Answer {
  // Also stays -1 when a signal ended the helper, so a crash cannot be mistaken for an exit with
  // status 0 or 1.
  int exit_status = -1;  // -1: the helper could not run
  std::string text;      // its standard output, the first `limit` bytes
};

// Runs `helper request PATH [more...]` and reads what it prints.
Answer Ask(const std::string& helper, const char* request, const std::string& absolute_path,
           const std::vector<std::string>& more = {}, size_t limit = 256) {
  // Returned unchanged on the early exits below, so a failed pipe or spawn reaches the caller as
  // status -1 with empty text.
  Answer answer;
  int out[2];
  // Close-on-exec keeps both pipe ends out of the helper, and out of programs another thread may
  // start meanwhile. A stray copy of the write end would hold off the end of file that the read
  // loop waits for. The copy that adddup2 makes as descriptor 1 does not inherit the flag, so the
  // helper keeps its standard output.
  if (pipe2(out, O_CLOEXEC) != 0) return answer;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // The helper's own diagnostics are dropped, so they do not mix with the progress display or
  // messages on this process's standard error.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Owns the argument strings. argv below holds pointers into them, so this vector must be
  // complete before the pointers are taken and must outlive the spawn call.
  std::vector<std::string> text = {helper, request, absolute_path};
  text.insert(text.end(), more.begin(), more.end());
  std::vector<char*> argv;
  for (std::string& a : text) argv.push_back(a.data());
  // posix_spawn finds the end of the argument list by this null pointer.
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn, unlike posix_spawnp, does not search PATH: helper is used as the path of the
  // program. It returns the error number itself instead of setting errno, hence the test of rc.
  const int rc = posix_spawn(&pid, helper.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end has to go before reading starts. While it is open the pipe
  // has a writer, and read would wait for more instead of returning 0 once the helper has ended.
  close(out[1]);
  if (rc == 0) {
    char buffer[64];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) != 0) {
      // A signal that interrupts the read is no end of the output, so the read is simply tried
      // again; other errors end the loop.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      // Reading goes on after the limit is reached and the surplus is thrown away, so that a
      // talkative helper does not block on a full pipe. The size is tested before a whole read is
      // appended, so the text may pass the limit by up to 63 bytes: at 255 of 256 bytes, a full
      // read of 64 makes it 319.
      if (answer.text.size() < limit) answer.text.append(buffer, size_t(n));
    }
  }
  close(out[0]);
  // Nothing was started, so there is no child to wait for.
  if (rc != 0) return answer;
  int status = 0;
  // Reaps the helper so that it does not stay behind as a zombie. It comes after the output has
  // been drained, since waiting first could leave both sides stuck: the helper on a full pipe,
  // this process on the helper.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) answer.exit_status = WEXITSTATUS(status);
  return answer;
}

// The numbers the helper prints; nothing when it cannot run or exits with
// a non-zero status.
std::optional<std::vector<double>> QueryNumbers(const std::string& helper, const char* request,
                                                const std::string& absolute_path,
                                                const std::vector<std::string>& more = {}) {
  // The limit grows with the number of extra arguments, as the key frame query gets two numbers
  // back for each time it sends. Three times give 64 + 48 * 3 + 256 = 464 bytes.
  const Answer answer = Ask(helper, request, absolute_path, more, 64 + 48 * more.size() + 256);
  if (answer.exit_status != 0) return std::nullopt;
  std::vector<double> numbers;
  // strtod skips leading white space, so numbers may be separated by blanks or line ends. Parsing
  // stops at the first text that is not a number, where strtod leaves end at its starting point:
  // "12.5 3 x 4" gives 12.5 and 3. A successful helper that prints no number therefore gives an
  // empty list, not nullopt, and callers check the size themselves.
  for (const char* at = answer.text.c_str();;) {
    char* end = nullptr;
    const double value = strtod(at, &end);
    if (end == at) break;
    numbers.push_back(value);
    at = end;
  }
  return numbers;
}

}  // namespace

// A length of zero or less counts as unknown, like an empty answer. Numbers after the first are
// ignored.
std::optional<double> QueryMovieDuration(const std::string& helper, const std::string& absolute_path) {
  const std::optional<std::vector<double>> numbers = QueryNumbers(helper, "duration", absolute_path);
  if (!numbers || numbers->empty() || numbers->front() <= 0) return std::nullopt;
  return numbers->front();
}

// Expects two numbers, the start time and a flag telling whether the file's time line can be used.
// "1.4 1" gives 1.4 and "1.4 0" gives nothing. Callers must keep the two fallbacks apart: an
// unanswered question gives 0, while a definite no, or a negative start, gives nullopt.
std::optional<double> QueryTrimOrigin(const std::string& helper, const std::string& absolute_path) {
  const std::optional<std::vector<double>> numbers = QueryNumbers(helper, "start", absolute_path);
  if (!numbers || numbers->size() != 2) return 0.0;
  if ((*numbers)[1] == 0 || (*numbers)[0] < 0) return std::nullopt;
  return (*numbers)[0];
}

// Takes exactly two numbers, in the order of the struct's fields: first what can be read, then
// what the headers promise. They are passed on without being compared, so read_s may be the
// smaller one.
std::optional<ReadableExtent> QueryReadableExtent(const std::string& helper,
                                                  const std::string& absolute_path) {
  const std::optional<std::vector<double>> numbers = QueryNumbers(helper, "readable", absolute_path);
  if (!numbers || numbers->size() != 2) return std::nullopt;
  return ReadableExtent{(*numbers)[0], (*numbers)[1]};
}

// Here exit status 1 is the answer sought, and the printed text is the reason. Status 0, a helper
// that did not run and other failures all give nullopt, so an empty result does not prove that the
// movie can be flattened.
std::optional<std::string> QueryFlattenRefusal(const std::string& helper, const std::string& absolute_path) {
  Answer answer = Ask(helper, "flattenable", absolute_path);
  if (answer.exit_status != 1) return std::nullopt;
  while (!answer.text.empty() && answer.text.back() == '\n') answer.text.pop_back();
  // A refusal without a reason is treated as no answer, so a returned string is not empty.
  if (answer.text.empty()) return std::nullopt;
  return answer.text;
}

// The result keeps the order and number of times_s, so entry i belongs to times_s[i]. Times are
// sent with six decimals, which rounds them to the microsecond.
std::optional<KeyFramesAround> QueryKeyFramesAround(const std::string& helper,
                                                    const std::string& absolute_path,
                                                    const std::vector<double>& times_s) {
  std::vector<std::string> times;
  for (double t : times_s) {
    char text[32];
    snprintf(text, sizeof text, "%.6f", t);
    times.push_back(text);
  }
  const std::optional<std::vector<double>> numbers = QueryNumbers(helper, "keyframes", absolute_path, times);
  // The answer is two leading numbers, the frame length and the sound flag, then a pair per time.
  // Three times need 2 + 2 * 3 = 8 numbers; with any other count the pairs could not be matched to
  // their times, so the whole answer is dropped. For i = 1 the loop below reads numbers 4 and 5.
  if (!numbers || numbers->size() != 2 + 2 * times_s.size()) return std::nullopt;
  KeyFramesAround around;
  around.frame_s = (*numbers)[0];
  around.sound = (*numbers)[1] != 0;
  for (size_t i = 0; i < times_s.size(); ++i)
    around.around.emplace_back((*numbers)[2 + 2 * i], (*numbers)[3 + 2 * i]);
  return around;
}

// A missing from_s counts as 0 and a missing to_s as the movie's end; an end past the movie is cut
// back to it. For a 60 s movie, 50 to 90 gives 10 s, and a start at 70 gives 0 rather than a
// negative length.
double TrimmedSeconds(double duration_s, std::optional<double> from_s, std::optional<double> to_s) {
  const double end = std::min(duration_s, to_s.value_or(duration_s));
  return std::max(0.0, end - from_s.value_or(0));
}

}  // namespace movie_export
