// Batches side by side with `xargs -P N` running Debian's ffmpeg command with
// the same encoder settings (libx264 at its defaults, AAC stereo at 48 kHz,
// MP4 with the movie header first), every run pinned with taskset to the
// same CPUs (EA_BENCH_CPUS of those we may use, default 6):
//   - -j 8 and -j 4 over 8 generated 1280x720 30 fps clips (EA_BENCH_CLIP_S
//     seconds each, default 4), -j 2 over 4 of them, and a single export of
//     one clip;
//   - for each, movie-export with its default CPU plan and with the other
//     candidates for the slots and the per-agent thread budget
//     (--cpu-slots K with EXPORT_AGENT_THREADS=T, T=0 meaning each codec's
//     own count), so that the default is chosen by measurement.
// Rounds (EA_BENCH_ROUNDS, default 3) run every candidate once, in an order
// rotated from round to round; the counters are the median over the rounds
// of each candidate's wall time divided by the peer's in the same round
// ("<name>_ratio"), the median of the CPUs it kept busy (CPU time of the
// command and everything it reaped over wall time, "<name>_busy"), and the
// peer's median seconds and CPUs busy.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "bench/figures.h"
#include "platform/media/test_pattern.h"
#include "tests/support/child_process.h"
#include "tests/support/cpu_list.h"
#include "tests/support/temp_dir.h"

namespace {

using bench::EnvInt;
using bench::Median;

using Clock = std::chrono::steady_clock;

struct Clips {
  testing_support::TempDir dir;
  std::vector<std::string> paths;
  bool ok = true;
};

const Clips& TheClips() {
  static Clips* clips = [] {
    auto* c = new Clips;
    for (int i = 1; i <= 8; ++i) {
      media::TestPatternOptions o;
      o.duration_s = EnvInt("EA_BENCH_CLIP_S", 4);
      o.width = 1280;
      o.height = 720;
      o.frame_rate_num = 30;
      const std::string path = c->dir.File("clip" + std::to_string(i) + ".mov");
      std::string error;
      if (!media::WriteTestPatternMovie(path, o, &error)) {
        fprintf(stderr, "cannot generate %s: %s\n", path.c_str(), error.c_str());
        c->ok = false;
      }
      c->paths.push_back(path);
    }
    return c;
  }();
  return *clips;
}

// One way of running the batch: a command line, and the thread budget in
// the environment (empty: unset, movie-export decides).
struct Candidate {
  std::string name;
  std::vector<std::string> argv;
  std::string threads;
};

struct Timing {
  double seconds = -1;  // -1: the run failed
  double busy = 0;      // CPUs busy on average
};

Timing TimeRun(const Candidate& c) {
  if (c.threads.empty()) {
    unsetenv("EXPORT_AGENT_THREADS");
  } else {
    setenv("EXPORT_AGENT_THREADS", c.threads.c_str(), 1);
  }
  struct rusage usage {};
  const auto start = Clock::now();
  const int status = testing_support::RunChild(c.argv, {"", "/dev/null", "/dev/null"}, &usage, true);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  unsetenv("EXPORT_AGENT_THREADS");
  auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  Timing t;
  if (status == 0) {
    t.seconds = seconds;
    t.busy = (secs(usage.ru_utime) + secs(usage.ru_stime)) / seconds;
  }
  return t;
}

void RemoveOutputs(const std::string& dir) {
  for (const std::string& name : testing_support::DirectoryEntries(dir)) unlink((dir + "/" + name).c_str());
}

// jobs: -j and -P; clip_count: how many of the clips; extra: candidates as
// {name, --cpu-slots, EXPORT_AGENT_THREADS}.
void RunBatch(benchmark::State& state, int jobs, int clip_count,
              const std::vector<std::tuple<std::string, int, std::string>>& extra) {
  const Clips& clips = TheClips();
  if (!clips.ok) {
    state.SkipWithError("cannot generate the clips");
    return;
  }
  const std::string cpus = testing_support::BenchCpus();
  testing_support::TempDir out;
  const std::vector<std::string> inputs(clips.paths.begin(), clips.paths.begin() + clip_count);

  std::vector<Candidate> candidates;
  // The peer: xargs starting the ffmpeg command, N at a time.
  std::string list;
  for (const std::string& in : inputs) list += in + "\n";
  const std::string list_path = clips.dir.File("inputs-" + std::to_string(clip_count) + ".txt");
  testing_support::WriteFile(list_path, list);
  candidates.push_back({"ffmpeg",
                        {"taskset",      "-c",      cpus,        "xargs",
                         "-a",           list_path, "-P",        std::to_string(jobs),
                         "-I{}",         "ffmpeg",  "-nostdin",  "-v",
                         "error",        "-y",      "-i",        "{}",
                         "-c:v",         "libx264", "-pix_fmt",  "yuv420p",
                         "-c:a",         "aac",     "-ac",       "2",
                         "-ar",          "48000",   "-movflags", "+faststart",
                         "{}.ffmpeg.mp4"},  // beside its input: {} is the whole path
                        ""});
  auto ours = [&](const std::string& name, int slots, const std::string& threads) {
    std::vector<std::string> argv = {"taskset",
                                     "-c",
                                     cpus,
                                     testing_support::BuiltBinary("movie_export/movie-export"),
                                     "-q",
                                     "-j",
                                     std::to_string(jobs),
                                     "--format",
                                     "mp4"};
    if (slots > 0) {
      argv.push_back("--cpu-slots");
      argv.push_back(std::to_string(slots));
    }
    argv.insert(argv.end(), inputs.begin(), inputs.end());
    argv.push_back(out.path() + "/");
    candidates.push_back({name, argv, threads});
  };
  ours("default", 0, "");
  for (const auto& [name, slots, threads] : extra) ours(name, slots, threads);

  const int rounds = EnvInt("EA_BENCH_ROUNDS", 3);
  std::map<std::string, std::vector<double>> ratios;
  std::map<std::string, std::vector<double>> busy;
  std::vector<double> peer_seconds;
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      std::vector<double> seconds(candidates.size());
      for (size_t k = 0; k < candidates.size(); ++k) {
        const size_t i = (k + size_t(round)) % candidates.size();
        const Timing t = TimeRun(candidates[i]);
        seconds[i] = t.seconds;
        busy[candidates[i].name].push_back(t.busy);
        RemoveOutputs(out.path());
        for (const std::string& in : inputs) unlink((in + ".ffmpeg.mp4").c_str());
        if (seconds[i] < 0) {
          state.SkipWithError(("a run failed: " + candidates[i].name).c_str());
          return;
        }
      }
      peer_seconds.push_back(seconds[0]);
      for (size_t i = 1; i < candidates.size(); ++i)
        ratios[candidates[i].name].push_back(seconds[i] / seconds[0]);
    }
    state.SetIterationTime(Median(peer_seconds));
  }
  state.counters["ffmpeg_s"] = Median(peer_seconds);
  for (const auto& [name, r] : ratios) state.counters[name + "_ratio"] = Median(r);
  for (const auto& [name, b] : busy) state.counters[name + "_busy"] = Median(b);
}

// Candidates: threads per agent, every agent encoding at once ("own", "0":
// each codec's own count, which under taskset is what the peer's codecs
// pick, and the default).
void BM_BatchJ8(benchmark::State& state) {
  RunBatch(state, 8, 8,
           {{"t1", 8, "1"}, {"t2", 8, "2"}, {"t3", 8, "3"}, {"t6", 8, "6"}, {"t9", 8, "9"}, {"own", 8, "0"}});
}
BENCHMARK(BM_BatchJ8)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_BatchJ4(benchmark::State& state) {
  RunBatch(state, 4, 8, {{"t2", 4, "2"}, {"t3", 4, "3"}, {"t6", 4, "6"}, {"t9", 4, "9"}, {"own", 4, "0"}});
}
BENCHMARK(BM_BatchJ4)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_BatchJ2(benchmark::State& state) {
  RunBatch(state, 2, 4, {{"t3", 2, "3"}, {"t4", 2, "4"}, {"t6", 2, "6"}, {"t9", 2, "9"}, {"own", 2, "0"}});
}
BENCHMARK(BM_BatchJ2)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_Single(benchmark::State& state) {
  RunBatch(state, 1, 1, {{"t6", 0, "6"}, {"t9", 0, "9"}, {"t12", 0, "12"}, {"own", 0, "0"}});
}
BENCHMARK(BM_Single)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
