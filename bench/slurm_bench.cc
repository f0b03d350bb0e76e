// What a Slurm cluster adds to a batch: 8 clips exported by
// `movie-export --slurm -j 4` on the one-node cluster of tests/cluster/
// against the same batch run here with the same parallelism
// (`-j 4 --cpu-slots 4`) and the same thread budget per agent, in
// alternating pairs. The counters are the
// medians; the goal is slurm_s <= 1.10 * local_s + 3 s ("within_goal" 1).
//
// Without SLURM_CONF in its environment the benchmark runs itself again
// inside tests/cluster/one_node_cluster.sh, which starts the cluster (as
// root) and stops it at the end. One batch of one clip goes first, unmeasured:
// a controller's first scheduling pass after its start comes late.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "movie_export/cpu_plan.h"
#include "platform/kernel/cpu_budget.h"
#include "platform/media/test_pattern.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using bench::Median;

constexpr int kClips = 8;
constexpr int kParallel = 4;
constexpr int kPairs = 3;

using Clock = std::chrono::steady_clock;

// The batch into an emptied out_dir; its seconds, or -1 when it failed.
double TimeBatch(const std::vector<std::string>& head, const std::vector<std::string>& inputs,
                 const std::string& out_dir) {
  std::error_code ec;
  std::filesystem::remove_all(out_dir, ec);
  std::filesystem::create_directory(out_dir);
  std::vector<std::string> args = {testing_support::BuiltBinary("movie_export/movie-export")};
  args.insert(args.end(), head.begin(), head.end());
  args.insert(args.end(), inputs.begin(), inputs.end());
  args.push_back(out_dir);
  const auto start = Clock::now();
  const int status = testing_support::RunChild(std::move(args), {"", "/dev/null", "/dev/null"});
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return status == 0 ? seconds : -1;
}

void BM_SlurmOverLocal(benchmark::State& state) {
  if (!getenv("SLURM_CONF")) {
    state.SkipWithError("no cluster (SLURM_CONF unset)");
    return;
  }
  testing_support::TempDir dir;
  media::TestPatternOptions movie;
  movie.duration_s = 20;
  movie.width = 640;
  movie.height = 360;
  std::string error;
  std::vector<std::string> inputs;
  for (int i = 1; i <= kClips; ++i) {
    inputs.push_back(dir.File("clip" + std::to_string(i) + ".mov"));
    if (!media::WriteTestPatternMovie(inputs.back(), movie, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  // The codecs' thread budget a local -j 4 gives each agent, for both (0:
  // none, each codec's own count): the one-node cluster has no CPU binding
  // (task/none), so a task sees every CPU either way.
  const movie_export::CpuPlan cpus =
      movie_export::PlanCpus(kernel::UsableCpuCount(), kernel::AffinityCpuCount(), kParallel, 0);
  setenv("EXPORT_AGENT_THREADS", std::to_string(cpus.threads_per_agent).c_str(), 1);
  state.counters["threads_per_agent"] = cpus.threads_per_agent;
  const std::string out = dir.File("out");
  const std::string j = std::to_string(kParallel);
  const std::vector<std::string> local_args = {"-j", j, "--cpu-slots", j};
  const std::vector<std::string> slurm_args = {"--slurm", "-j", j};
  if (TimeBatch(slurm_args, {inputs[0]}, out) < 0) {
    state.SkipWithError("the warm-up batch through Slurm failed");
    return;
  }
  std::vector<double> local, slurm;
  for (auto _ : state) {
    for (int pair = 0; pair < kPairs; ++pair) {
      // Alternate which goes first, so that neither always meets a warm cache.
      const bool local_first = pair % 2 == 0;
      const double a = TimeBatch(local_first ? local_args : slurm_args, inputs, out);
      const double b = TimeBatch(local_first ? slurm_args : local_args, inputs, out);
      if (a < 0 || b < 0) {
        state.SkipWithError("a batch failed");
        return;
      }
      local.push_back(local_first ? a : b);
      slurm.push_back(local_first ? b : a);
    }
    state.SetIterationTime(Median(slurm));
  }
  const double l = Median(local), s = Median(slurm);
  state.counters["local_s"] = l;
  state.counters["slurm_s"] = s;
  state.counters["ratio"] = s / l;
  state.counters["goal_s"] = 1.10 * l + 3;
  state.counters["within_goal"] = s <= 1.10 * l + 3 ? 1 : 0;
}
BENCHMARK(BM_SlurmOverLocal)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// One 1080p movie (EA_BENCH_MOVIE_S seconds, default 30; a key frame a
// second) exported to MP4 with `--split 2`: through `--slurm -j 2` on the
// one-node cluster (the two picture parts at once, then the sound, then the
// join's job) against the same split run here (its three parts at once),
// with the thread budget the local split gives each part for both. Slurm's
// start-up cost is the same pair on a 2 s movie: what a split spends
// waiting for the array's and the join's scheduling, whatever its length.
// The goal is split_slurm_s <= 1.15 * split_local_s + startup_s.
void BM_SplitSlurmOverLocal(benchmark::State& state) {
  if (!getenv("SLURM_CONF")) {
    state.SkipWithError("no cluster (SLURM_CONF unset)");
    return;
  }
  testing_support::TempDir dir;
  media::TestPatternOptions movie;
  const char* seconds = getenv("EA_BENCH_MOVIE_S");
  movie.duration_s = seconds ? atof(seconds) : 30;
  movie.width = 1920;
  movie.height = 1080;
  movie.key_frame_interval = 30;
  media::TestPatternOptions tiny = movie;
  tiny.duration_s = 2;
  tiny.width = 320;
  tiny.height = 240;
  const std::string long_movie = dir.File("long.mov"), short_movie = dir.File("short.mov");
  std::string error;
  if (!media::WriteTestPatternMovie(long_movie, movie, &error) ||
      !media::WriteTestPatternMovie(short_movie, tiny, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const int threads = movie_export::SplitPartThreads(kernel::UsableCpuCount(), 3);
  setenv("EXPORT_AGENT_THREADS", std::to_string(threads).c_str(), 1);
  state.counters["threads_per_part"] = threads;
  const std::string out = dir.File("out");
  const std::vector<std::string> local_args = {"--split", "2", "--format", "mp4"};
  const std::vector<std::string> slurm_args = {"--slurm", "-j", "2", "--split", "2", "--format", "mp4"};
  if (TimeBatch(slurm_args, {short_movie}, out) < 0) {
    state.SkipWithError("the warm-up split through Slurm failed");
    return;
  }
  for (auto _ : state) {
    const double short_local = TimeBatch(local_args, {short_movie}, out);
    const double short_slurm = TimeBatch(slurm_args, {short_movie}, out);
    const double local = TimeBatch(local_args, {long_movie}, out);
    const double slurm = TimeBatch(slurm_args, {long_movie}, out);
    if (short_local < 0 || short_slurm < 0 || local < 0 || slurm < 0) {
      state.SkipWithError("a split export failed");
      return;
    }
    const double startup = short_slurm - short_local;
    state.SetIterationTime(slurm);
    state.counters["split_local_s"] = local;
    state.counters["split_slurm_s"] = slurm;
    state.counters["startup_s"] = startup;
    state.counters["ratio"] = slurm / local;
    state.counters["ratio_without_startup"] = (slurm - startup) / local;
    state.counters["within_goal"] = slurm <= 1.15 * local + startup ? 1 : 0;
  }
}
BENCHMARK(BM_SplitSlurmOverLocal)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!getenv("SLURM_CONF")) {
    // A cluster for as long as this benchmark runs.
    const std::string cluster = std::string(EA_SOURCE_DIR) + "/tests/cluster/one_node_cluster.sh";
    std::vector<char*> args = {const_cast<char*>(cluster.c_str())};
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    args.push_back(const_cast<char*>(self.c_str()));
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    if (geteuid() == 0) {
      execv(cluster.c_str(), args.data());
      perror(cluster.c_str());
    } else {
      fprintf(stderr, "slurm_bench: the one-node cluster needs root; running without it\n");
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
