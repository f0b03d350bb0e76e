// One long export split across agents (movie-export --split) side by side
// with the ffmpeg command exporting the same movie with the same settings
// in one process, and with movie-export exporting it in one piece; every run
// pinned with taskset to the same CPUs (EA_BENCH_CPUS of those we may use,
// default 6). The movie: generated, 1920x1080 at 30 fps with sound,
// EA_BENCH_MOVIE_S seconds long (default 300), or the movie EA_BENCH_MOVIE
// names (made by `movie-export sample`, EA_BENCH_MOVIE_S its length), split
// as EA_BENCH_SPLIT says (default auto: one part per CPU).
//
// For WebM (VP9 + Opus, the exporter's settings: deadline good, cpu-used 4,
// row-mt) and MP4 (H.264 + AAC at the encoders' defaults, header first):
//   <format>_split_ratio   the split export's wall time over ffmpeg's
//   <format>_whole_ratio   the export in one piece over ffmpeg's
//   <format>_ffmpeg_s      ffmpeg's seconds
//   <format>_split_mem_ratio  the split run's peak memory over the export
//                          in one piece's: the highest sum, of the samples
//                          taken every 50 ms, of the resident set sizes of
//                          movie-export and every process under it (the
//                          agents and the media helper); <format>_*_mem_mb
//                          the peaks themselves, ffmpeg's too
//   <format>_split_pss_ratio  the same of the proportional set sizes, which
//                          count the pages of shared libraries once in all
//                          instead of once per process
//   <format>_ssim_split, <format>_ssim_whole   SSIM of each output against
//                          the source (the ffmpeg command's ssim filter)
// and for MP4 at --bitrate 4M: mp4_rate_split and mp4_rate_whole, the
// picture's bits per second over the asked rate.
//
// EA_BENCH_BASELINE names another movie-export (a copy of an earlier build,
// beside this one's so that it finds the same agent) whose split export is
// timed in the same rounds: <format>_baseline_ratio, its time over ffmpeg's,
// and <format>_baseline_mem_mb, its peak.
//
// Rounds (EA_BENCH_ROUNDS, default 1) run the candidates in an order rotated
// from round to round; the ratios are medians of each round's.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/figures.h"
#include "platform/media/test_pattern.h"
#include "tests/support/child_process.h"
#include "tests/support/cpu_list.h"
#include "tests/support/marked_movie.h"
#include "tests/support/temp_dir.h"

namespace {

using bench::EnvInt;
using bench::Median;

using Clock = std::chrono::steady_clock;

struct Movie {
  testing_support::TempDir dir;
  std::string path;
  bool ok = true;
};

const Movie& TheMovie() {
  static Movie* movie = [] {
    auto* m = new Movie;
    if (const char* given = getenv("EA_BENCH_MOVIE"); given && *given) {
      m->path = given;
      m->ok = access(given, R_OK) == 0;
      return m;
    }
    media::TestPatternOptions o;
    o.duration_s = EnvInt("EA_BENCH_MOVIE_S", 300);
    o.width = 1920;
    o.height = 1080;
    o.frame_rate_num = 30;
    m->path = m->dir.File("long.mov");
    std::string error;
    if (!media::WriteTestPatternMovie(m->path, o, &error)) {
      fprintf(stderr, "cannot generate %s: %s\n", m->path.c_str(), error.c_str());
      m->ok = false;
    }
    return m;
  }();
  return *movie;
}

struct Memory {
  int64_t rss = 0;  // resident set sizes, summed
  int64_t pss = 0;  // proportional set sizes, summed
};

// The memory of pid and every process under it, in bytes.
Memory TreeMemory(pid_t root) {
  std::map<pid_t, pid_t> parent;
  DIR* proc = opendir("/proc");
  if (!proc) return {};
  while (dirent* e = readdir(proc)) {
    const pid_t pid = atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    parent[pid] = ppid;
  }
  closedir(proc);
  Memory total;
  for (const auto& [pid, ppid] : parent) {
    bool under = false;
    for (pid_t p = pid; p > 1 && !under; p = parent.count(p) ? parent[p] : 0) under = p == root;
    if (!under) continue;
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    int64_t kb = 0;
    std::string line;
    while (std::getline(rollup, line)) {
      std::istringstream fields(line);
      fields >> key >> kb;
      if (key == "Rss:") total.rss += kb * 1024;
      if (key == "Pss:") {
        total.pss += kb * 1024;
        break;
      }
    }
  }
  return total;
}

struct Timing {
  double seconds = -1;  // -1: the run failed
  Memory peak;          // the peak of each sum, sampled every 50 ms
};

Timing TimeRun(const std::vector<std::string>& argv) {
  testing_support::ChildProcess child(argv, {"/dev/null", "/dev/null", "/dev/null"}, true);
  const auto start = Clock::now();
  std::atomic<bool> done{false};
  Memory peak;
  std::thread sampler([&] {
    while (!done) {
      const Memory now = TreeMemory(child.pid());
      peak.rss = std::max(peak.rss, now.rss);
      peak.pss = std::max(peak.pss, now.pss);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  const int status = child.Wait();
  done = true;
  sampler.join();
  Timing t;
  if (status == 0) t.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  t.peak = peak;
  return t;
}

// SSIM of a file against the source, as the ffmpeg command's filter says
// it ("All:0.987654"); 0 when it cannot tell.
double Ssim(const std::string& path, const std::string& source) {
  std::string output;
  testing_support::RunTool(
      {"ffmpeg", "-nostdin", "-i", path, "-i", source, "-lavfi", "[0:v][1:v]ssim", "-f", "null", "-"},
      &output);
  const size_t at = output.rfind("All:");
  return at == std::string::npos ? 0 : atof(output.c_str() + at + 4);
}

// The picture's bits per second, from its packets' sizes.
double PictureBitRate(const std::string& path, double seconds) {
  testing_support::TempDir dir;
  const std::string sizes = dir.File("sizes");
  testing_support::RunChild({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                             "packet=size", "-of", "csv=p=0", path},
                            {"", sizes, "/dev/null"}, nullptr, true);
  std::ifstream in(sizes);
  double bytes = 0, size = 0;
  while (in >> size) bytes += size;
  return seconds > 0 ? bytes * 8 / seconds : 0;
}

struct Format {
  std::string name;
  std::string extension;
  std::vector<std::string> ffmpeg_codecs;
};

void RunFormat(benchmark::State& state, const Format& format, const std::vector<std::string>& options) {
  const Movie& movie = TheMovie();
  if (!movie.ok) {
    state.SkipWithError("cannot generate the movie");
    return;
  }
  const std::string cpus = testing_support::BenchCpus();
  testing_support::TempDir out;
  const std::string command = testing_support::BuiltBinary("movie_export/movie-export");
  const std::string split_out = out.File("split" + format.extension);
  const std::string whole_out = out.File("whole" + format.extension);
  const std::string peer_out = out.File("ffmpeg" + format.extension);
  std::vector<std::string> peer = {"taskset", "-c",    cpus, "ffmpeg", "-nostdin",
                                   "-v",      "error", "-y", "-i",     movie.path};
  peer.insert(peer.end(), format.ffmpeg_codecs.begin(), format.ffmpeg_codecs.end());
  peer.push_back(peer_out);
  auto ours = [&](const std::string& output, bool split, const std::string& program) {
    std::vector<std::string> argv = {"taskset", "-c", cpus, program, "-q", "--overwrite"};
    argv.insert(argv.end(), options.begin(), options.end());
    if (split)
      argv.insert(argv.end(), {"--split", getenv("EA_BENCH_SPLIT") ? getenv("EA_BENCH_SPLIT") : "auto"});
    argv.insert(argv.end(), {movie.path, output});
    return argv;
  };
  std::vector<std::vector<std::string>> candidates = {peer, ours(split_out, true, command),
                                                      ours(whole_out, false, command)};
  const char* baseline = getenv("EA_BENCH_BASELINE");
  if (baseline && *baseline)
    candidates.push_back(ours(out.File("baseline" + format.extension), true, baseline));

  std::vector<double> split_ratio, whole_ratio, peer_seconds, mem_ratio, pss_ratio, baseline_ratio;
  const int rounds = EnvInt("EA_BENCH_ROUNDS", 1);
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      std::vector<Timing> t(candidates.size());
      for (size_t k = 0; k < candidates.size(); ++k) {
        const size_t i = (k + size_t(round)) % candidates.size();
        t[i] = TimeRun(candidates[i]);
        if (t[i].seconds < 0) {
          state.SkipWithError(("a run failed: " + candidates[i][3]).c_str());
          return;
        }
      }
      peer_seconds.push_back(t[0].seconds);
      split_ratio.push_back(t[1].seconds / t[0].seconds);
      whole_ratio.push_back(t[2].seconds / t[0].seconds);
      if (t[2].peak.rss > 0) mem_ratio.push_back(double(t[1].peak.rss) / double(t[2].peak.rss));
      if (t[2].peak.pss > 0) pss_ratio.push_back(double(t[1].peak.pss) / double(t[2].peak.pss));
      state.counters[format.name + "_split_s"] = t[1].seconds;
      state.counters[format.name + "_whole_s"] = t[2].seconds;
      state.counters[format.name + "_split_mem_mb"] = double(t[1].peak.rss) / 1e6;
      state.counters[format.name + "_whole_mem_mb"] = double(t[2].peak.rss) / 1e6;
      state.counters[format.name + "_ffmpeg_mem_mb"] = double(t[0].peak.rss) / 1e6;
      state.counters[format.name + "_split_pss_mb"] = double(t[1].peak.pss) / 1e6;
      state.counters[format.name + "_whole_pss_mb"] = double(t[2].peak.pss) / 1e6;
      if (t.size() > 3) {
        baseline_ratio.push_back(t[3].seconds / t[0].seconds);
        state.counters[format.name + "_baseline_mem_mb"] = double(t[3].peak.rss) / 1e6;
      }
    }
    state.SetIterationTime(Median(peer_seconds));
  }
  state.counters[format.name + "_ffmpeg_s"] = Median(peer_seconds);
  state.counters[format.name + "_split_ratio"] = Median(split_ratio);
  state.counters[format.name + "_whole_ratio"] = Median(whole_ratio);
  state.counters[format.name + "_split_mem_ratio"] = Median(mem_ratio);
  state.counters[format.name + "_split_pss_ratio"] = Median(pss_ratio);
  if (!baseline_ratio.empty()) state.counters[format.name + "_baseline_ratio"] = Median(baseline_ratio);
  if (std::find(options.begin(), options.end(), "--bitrate") != options.end()) {
    const double asked = 4e6;
    const double seconds = EnvInt("EA_BENCH_MOVIE_S", 300);
    state.counters[format.name + "_rate_split"] = PictureBitRate(split_out, seconds) / asked;
    state.counters[format.name + "_rate_whole"] = PictureBitRate(whole_out, seconds) / asked;
  } else {
    state.counters[format.name + "_ssim_split"] = Ssim(split_out, movie.path);
    state.counters[format.name + "_ssim_whole"] = Ssim(whole_out, movie.path);
  }
}

const Format kWebm = {"webm",
                      ".webm",
                      {"-c:v", "libvpx-vp9", "-deadline", "good", "-cpu-used", "4", "-row-mt", "1", "-c:a",
                       "libopus", "-ac", "2", "-ar", "48000"}};
const Format kMp4 = {"mp4",
                     ".mp4",
                     {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2", "-ar", "48000",
                      "-movflags", "+faststart"}};

void BM_SplitMp4(benchmark::State& state) { RunFormat(state, kMp4, {}); }
BENCHMARK(BM_SplitMp4)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_SplitWebm(benchmark::State& state) { RunFormat(state, kWebm, {}); }
BENCHMARK(BM_SplitWebm)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The ffmpeg command takes -b:v for the rate; movie-export --bitrate.
void BM_SplitMp4Bitrate(benchmark::State& state) {
  Format f = kMp4;
  f.ffmpeg_codecs.insert(f.ffmpeg_codecs.end(), {"-b:v", "4M"});
  RunFormat(state, f, {"--bitrate", "4M"});
}
BENCHMARK(BM_SplitMp4Bitrate)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
