// psamp: one sample of the whole machine through libpsamp, for people.
//
//   psamp [--sort cpu|mem|pid] [-n ROWS] [--interval SECONDS [--count SAMPLES]] [--regions] [--json]

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "export_agent/version.h"
#include "platform/text/terminal_text.h"
#include "sampler/libpsamp.h"
#include "sampler/psamp_help.h"
#include "sampler/psamp_report.h"

namespace {

// A volatile sig_atomic_t is a type a signal handler may write while the main loop reads it.
volatile sig_atomic_t gInterrupted = 0;

void OnInterrupt(int) { gInterrupted = 1; }

// The print callback handed to libpsamp_init; it adds the program name and the line end around the
// library's message.
int PrintError(void*, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  fputs("psamp: ", stderr);
  vfprintf(stderr, format, arguments);
  fputc('\n', stderr);
  va_end(arguments);
  return 0;
}

// Writes text to standard output and flushes it; false, with a message, when that fails (a full
// disk, a closed descriptor, a reader that went away while SIGPIPE is ignored): a sample nobody
// can read is not worth taking again.
bool Emit(const std::string& text) {
  if (fwrite(text.data(), 1, text.size(), stdout) == text.size() && fflush(stdout) == 0) return true;
  fprintf(stderr, "psamp: cannot write to standard output: %s\n", strerror(errno));
  return false;
}

int Usage(const char* problem) {
  if (problem == nullptr) return Emit(psamp_command::PsampHelpText()) ? 0 : 1;
  fprintf(stderr, "psamp: %s\n", text::ForTerminal(problem).c_str());  // it may quote an argument
  fputs(psamp_command::PsampUsageText().c_str(), stderr);
  return 2;
}

bool ParseCount(const char* text, long* out) {
  char* end = nullptr;
  // strtol reports an out-of-range number only through errno and does not clear it on success, so
  // an old value has to be reset.
  errno = 0;
  const long value = strtol(text, &end, 10);
  // The whole text must be a number: "12x" stops at the x, and an empty text leaves `end` at its
  // start. On failure `out` keeps its value.
  if (errno != 0 || end == text || *end != '\0' || value < 0) return false;
  *out = value;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  psamp_command::SortKey sort = psamp_command::SortKey::kCpu;
  long rows = -1, count = 1;
  double interval = 0;
  bool interval_given = false, count_given = false, regions = false, json = false;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    const bool has_value = i + 1 < argc;
    if (option == "-h" || option == "--help") return Usage(nullptr);
    if (option == "--version")
      return Emit(std::string("psamp ") + EXPORT_AGENT_VERSION_STRING + "\n") ? 0 : 1;
    if (option == "--regions") {
      regions = true;
    } else if (option == "--json") {
      json = true;
    } else if (option == "--sort" && has_value) {
      const std::string key = argv[++i];
      if (key == "cpu") {
        sort = psamp_command::SortKey::kCpu;
      } else if (key == "mem") {
        sort = psamp_command::SortKey::kMemory;
      } else if (key == "pid") {
        sort = psamp_command::SortKey::kPid;
      } else {
        return Usage("--sort takes cpu, mem or pid");
      }
    } else if (option == "-n" && has_value) {
      if (!ParseCount(argv[++i], &rows)) return Usage("-n takes a number of rows");
    } else if (option == "--count" && has_value) {
      if (!ParseCount(argv[++i], &count) || count == 0) return Usage("--count takes a number of samples");
      count_given = true;
    } else if (option == "--interval" && has_value) {
      char* end = nullptr;
      interval = strtod(argv[++i], &end);
      if (end == argv[i] || *end != '\0' || !(interval > 0) || interval > 86400) {
        return Usage("--interval takes a number of seconds");
      }
      interval_given = true;
    } else {
      return Usage(("unknown option or missing value: " + option).c_str());
    }
  }
  if (count_given && count > 1 && !interval_given) return Usage("--count needs --interval");
  if (interval_given && !count_given) count = -1;  // until interrupted

  // A closed standard output would be taken by the first file the sampler opens.
  if (fcntl(STDOUT_FILENO, F_GETFD) < 0) {
    fputs("psamp: standard output is closed\n", stderr);
    return 1;
  }
  signal(SIGINT, OnInterrupt);
  signal(SIGTERM, OnInterrupt);
  if (libpsamp_init(PrintError, nullptr)) return 1;
  // The host lines need no figure of a process beyond its state and threads, the rows its user and
  // memory beside those.
  libpsamp_set_figures(rows == 0 ? 0 : LIBPSAMP_FIGURES_USER | LIBPSAMP_FIGURES_MEMORY);
  // Samples after a first one only see memory when they walk the regions.
  const bool walk = regions || count != 1;
  int status = 0;
  for (long taken = 0; count < 0 || taken < count; ++taken) {
    if (taken > 0) {
      timespec pause;
      pause.tv_sec = static_cast<time_t>(interval);
      pause.tv_nsec = static_cast<long>((interval - std::floor(interval)) * 1e9);
      while (nanosleep(&pause, &pause) != 0 && errno == EINTR && !gInterrupted) {
      }
    }
    if (gInterrupted) break;
    if (libpsamp_sample(walk, false)) {
      status = 1;
      break;
    }
    const psamp_command::HostLines host = psamp_command::CollectHost();
    const std::vector<psamp_command::ProcessRow> table = psamp_command::CollectRows(sort, rows);
    const std::string text =
        json ? psamp_command::FormatJson(host, table) : psamp_command::FormatTable(host, table, true);
    if (!Emit(taken > 0 && !json ? "\n" + text : text)) {
      status = 1;
      break;
    }
  }
  libpsamp_fini();
  return status;
}
