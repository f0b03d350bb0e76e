// What the movie-export command adds to a job: the same MP4 export run by
// `movie-export IN --format mp4` and by the bare parent library (RunJob with
// the same job dictionary), in alternating pairs. The counter "ratio" is the
// median of command time / library time over the pairs; the goal is <= 1.02.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "host/agent_process.h"
#include "host/job_plan.h"
#include "platform/media/test_pattern.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using bench::Median;

constexpr int kPairs = 9;

using Clock = std::chrono::steady_clock;

// Runs the command as a user would, its progress going to a pipe-like
// standard error (plain lines); the seconds it took, or -1.
double TimeCommand(const std::string& input) {
  std::vector<std::string> text = {testing_support::BuiltBinary("movie_export/movie-export"), input,
                                   "--format", "mp4"};
  const auto start = Clock::now();
  const int status = testing_support::RunChild(std::move(text), {"", "/dev/null", "/dev/null"});
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return status == 0 ? seconds : -1;
}

// The same job through the parent library alone: every resource granted.
double TimeLibrary(const std::string& input) {
  host::JobRequest request;
  request.format = host::FindFormat("mp4");
  std::set<std::string> claimed;
  host::PlannedJob plan;
  std::string error;
  const auto start = Clock::now();
  if (!host::PlanJob(request, input, &claimed, &plan, &error)) return -1;
  host::AgentOptions options;
  options.program = testing_support::BuiltBinary("agent/export-agent");
  options.stdout_path = "/dev/null";
  options.stderr_path = "/dev/null";
  host::JobObserver grant_everything;
  const host::JobResult result = host::RunJob(options, *plan.job, grant_everything);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return result.exit_status == 0 && result.error_codes.empty() ? seconds : -1;
}

void BM_CommandOverLibrary(benchmark::State& state) {
  testing_support::TempDir dir;
  const std::string input = dir.File("bench.mov");
  const std::string output = dir.File("bench.mp4");
  media::TestPatternOptions movie;
  movie.duration_s = 20;
  movie.width = 640;
  movie.height = 360;
  std::string error;
  if (!media::WriteTestPatternMovie(input, movie, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::vector<double> command, library, ratios;
  for (auto _ : state) {
    for (int pair = 0; pair < kPairs; ++pair) {
      double c = 0, l = 0;
      // Alternate which goes first, so that neither always meets a warm cache.
      if (pair % 2 == 0) {
        c = TimeCommand(input);
        unlink(output.c_str());
        l = TimeLibrary(input);
      } else {
        l = TimeLibrary(input);
        unlink(output.c_str());
        c = TimeCommand(input);
      }
      unlink(output.c_str());
      if (c < 0 || l < 0) {
        state.SkipWithError("an export failed");
        return;
      }
      command.push_back(c);
      library.push_back(l);
      ratios.push_back(c / l);
    }
    state.SetIterationTime(Median(command));
  }
  state.counters["ratio"] = Median(ratios);
  state.counters["command_s"] = Median(command);
  state.counters["library_s"] = Median(library);
}
BENCHMARK(BM_CommandOverLibrary)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
