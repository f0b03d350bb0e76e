// Short jobs side by side with Debian's ffmpeg command, both pinned with
// taskset to the same CPUs (EA_BENCH_CPUS of ours, default 6), on a
// generated 30 s 1280x720 30 fps H.264 + AAC movie:
//   - a WAV export (`movie-export IN OUT.wav`, against `ffmpeg -i IN -vn
//     -c:a pcm_s16le -ac 2 -ar 48000 OUT.wav`) and a flatten (`movie-export
//     --flatten`, against `ffmpeg -i IN -map 0 -c copy -movflags +faststart`),
//     in pairs whose order alternates: the medians of our wall and CPU time
//     (user + system of the command and the agents it reaped) over the
//     peer's in the same pair;
//   - progress messages per second of job time, from a --json run: of these
//     short jobs, and of a 60 s 720p MP4 export (a long job);
//   - cancel: SIGINT to `movie-export --json` half a second after an export
//     of the 60 s movie reports progress, to its exit, for MP4, MOV, WebM
//     and 3GP: median milliseconds, and whether anything was left in the
//     output folder;
//   - a large flatten: a 300 MB 70 s 1920x1080 H.264 + AAC MP4 (made by the
//     ffmpeg command, at 38 Mb/s) against `ffmpeg -c copy -map 0 -movflags
//     +faststart`, 5 pairs. Ours syncs its output before naming it, the
//     peer does not: the figure with `sync -f` after the peer is given too,
//     and against `dd conv=fdatasync` of the source (the disk's own pace for
//     as many bytes, made durable);
//     the same movie as MPEG-TS (copied by the ffmpeg command), whose open
//     looks through the whole file for recordings joined end to end.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/figures.h"
#include "platform/media/test_pattern.h"
#include "tests/support/child_process.h"
#include "tests/support/cpu_list.h"
#include "tests/support/temp_dir.h"

namespace {

using bench::Median;

using Clock = std::chrono::steady_clock;
using testing_support::BuiltBinary;

struct Movies {
  testing_support::TempDir dir;
  std::string short_movie, long_movie;
  bool ok = true;
};

const Movies& TheMovies() {
  static Movies* m = [] {
    auto* movies = new Movies;
    for (auto [seconds, path] : {std::pair{30, &movies->short_movie}, std::pair{60, &movies->long_movie}}) {
      media::TestPatternOptions o;
      o.duration_s = seconds;
      o.width = 1280;
      o.height = 720;
      o.frame_rate_num = 30;
      *path = movies->dir.File("source-" + std::to_string(seconds) + "s.mov");
      std::string error;
      if (!media::WriteTestPatternMovie(*path, o, &error)) movies->ok = false;
    }
    return movies;
  }();
  return *m;
}

// A 300 MB 1080p MP4 for the large flatten, made once by the ffmpeg
// command (our generator encodes at a quality that would take minutes to
// fill 300 MB). Empty when it cannot be made.
const std::string& LargeMovie() {
  static const std::string* path = [] {
    const std::string out = TheMovies().dir.File("large-1080p.mp4");
    const int status = testing_support::RunChild({"ffmpeg",
                                                  "-nostdin",
                                                  "-v",
                                                  "error",
                                                  "-y",
                                                  "-f",
                                                  "lavfi",
                                                  "-i",
                                                  "testsrc2=size=1920x1080:rate=30",
                                                  "-f",
                                                  "lavfi",
                                                  "-i",
                                                  "sine=frequency=440:sample_rate=48000",
                                                  "-t",
                                                  "70",
                                                  "-c:v",
                                                  "libx264",
                                                  "-preset",
                                                  "ultrafast",
                                                  "-b:v",
                                                  "38M",
                                                  "-maxrate",
                                                  "40M",
                                                  "-bufsize",
                                                  "20M",
                                                  "-c:a",
                                                  "aac",
                                                  "-pix_fmt",
                                                  "yuv420p",
                                                  out},
                                                 {"", "/dev/null", "/dev/null"}, nullptr, true);
    return new std::string(status == 0 ? out : "");
  }();
  return *path;
}

struct Run {
  bool ok = false;
  double seconds = 0, cpu_seconds = 0;
};

Run Time(std::vector<std::string> argv, const std::string& out_path = "/dev/null") {
  Run r;
  struct rusage usage {};
  const auto start = Clock::now();
  const int status = testing_support::RunChild(std::move(argv), {"", out_path, "/dev/null"}, &usage, true);
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  auto secs = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
  r.cpu_seconds = secs(usage.ru_utime) + secs(usage.ru_stime);
  r.ok = status == 0;
  return r;
}

std::vector<std::string> Pinned(std::vector<std::string> argv) {
  argv.insert(argv.begin(), {"taskset", "-c", testing_support::BenchCpus()});
  return argv;
}

// The --json lines' progress messages per second of the job's running time
// (from the "running" state to the end).
double ProgressPerSecond(const std::string& json) {
  std::istringstream in(json);
  std::string line;
  int messages = 0;
  double running = -1, ended = -1;
  auto time_of = [](const std::string& l) { return atof(l.c_str() + l.find("\"t\":") + 4); };
  while (std::getline(in, line)) {
    if (line.find("\"event\":\"message\"") != std::string::npos &&
        line.find("\"progress\":") != std::string::npos && line.find("\"status\"") == std::string::npos) {
      ++messages;
    }
    if (line.find("\"state\":\"running\"") != std::string::npos && running < 0) running = time_of(line);
    if (line.find("\"state\":\"succeeded\"") != std::string::npos) ended = time_of(line);
  }
  return running >= 0 && ended > running ? messages / (ended - running) : -1;
}

void Compare(benchmark::State& state, const std::vector<std::string>& ours_args,
             const std::vector<std::string>& peer_args, const std::string& out_ours,
             const std::string& out_peer, const std::string& json_out, int pairs = 11) {
  if (!TheMovies().ok) {
    state.SkipWithError("cannot generate the movies");
    return;
  }
  const int kPairs = pairs;
  std::vector<double> wall, cpu, ours_s, peer_s, ours_cpu, peer_cpu;
  for (auto _ : state) {
    for (int pair = 0; pair < kPairs; ++pair) {
      Run a, b;
      if (pair % 2 == 0) {
        a = Time(Pinned(ours_args));
        b = Time(Pinned(peer_args));
      } else {
        b = Time(Pinned(peer_args));
        a = Time(Pinned(ours_args));
      }
      unlink(out_ours.c_str());
      unlink(out_peer.c_str());
      if (!a.ok || !b.ok) {
        state.SkipWithError(a.ok ? "the ffmpeg command failed" : "movie-export failed");
        return;
      }
      wall.push_back(a.seconds / b.seconds);
      cpu.push_back(a.cpu_seconds / b.cpu_seconds);
      ours_s.push_back(a.seconds);
      peer_s.push_back(b.seconds);
      ours_cpu.push_back(a.cpu_seconds);
      peer_cpu.push_back(b.cpu_seconds);
    }
  }
  std::vector<std::string> json_args = ours_args;
  json_args.insert(json_args.begin() + 1, "--json");
  const Run j = Time(Pinned(json_args), json_out);
  unlink(out_ours.c_str());
  state.counters["wall_ratio"] = Median(wall);
  state.counters["cpu_ratio"] = Median(cpu);
  state.counters["ours_s"] = Median(ours_s);
  state.counters["ffmpeg_s"] = Median(peer_s);
  state.counters["ours_cpu_s"] = Median(ours_cpu);
  state.counters["ffmpeg_cpu_s"] = Median(peer_cpu);
  state.counters["progress_per_s"] =
      j.ok ? ProgressPerSecond(testing_support::ReadFileOrEmpty(json_out)) : -1;
}

void BM_WavVsFfmpeg(benchmark::State& state) {
  testing_support::TempDir out;
  const std::string& in = TheMovies().short_movie;
  Compare(state, {BuiltBinary("movie_export/movie-export"), "-q", in, out.File("ours.wav")},
          {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", in, "-vn", "-c:a", "pcm_s16le", "-ac", "2", "-ar",
           "48000", out.File("peer.wav")},
          out.File("ours.wav"), out.File("peer.wav"), out.File("json.txt"));
}
BENCHMARK(BM_WavVsFfmpeg)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FlattenVsFfmpeg(benchmark::State& state) {
  testing_support::TempDir out;
  const std::string& in = TheMovies().short_movie;
  Compare(state, {BuiltBinary("movie_export/movie-export"), "-q", "--flatten", in, out.File("ours.mov")},
          {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", in, "-map", "0", "-c", "copy", "-movflags",
           "+faststart", out.File("peer.mov")},
          out.File("ours.mov"), out.File("peer.mov"), out.File("json.txt"));
}
BENCHMARK(BM_FlattenVsFfmpeg)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LargeFlattenVsFfmpeg(benchmark::State& state) {
  if (LargeMovie().empty()) {
    state.SkipWithError("the ffmpeg command cannot make the large movie");
    return;
  }
  testing_support::TempDir out;
  const std::string& in = LargeMovie();
  Compare(state, {BuiltBinary("movie_export/movie-export"), "-q", "--flatten", in, out.File("ours.mov")},
          {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", in, "-map", "0", "-c", "copy", "-movflags",
           "+faststart", out.File("peer.mov")},
          out.File("ours.mov"), out.File("peer.mov"), out.File("json.txt"), 5);
  // The peer made as durable as ours: its output synced before it counts;
  // and the disk's own pace for as many bytes: a copy of the source synced
  // before it counts.
  std::vector<double> synced, disk, disk_s;
  for (int pair = 0; pair < 5; ++pair) {
    const Run a =
        Time(Pinned({BuiltBinary("movie_export/movie-export"), "-q", "--flatten", in, out.File("ours.mov")}));
    const Run b =
        Time(Pinned({"sh", "-c",
                     "ffmpeg -nostdin -v error -y -i \"$1\" -map 0 -c copy -movflags +faststart \"$2\" && "
                     "sync -f \"$2\"",
                     "sh", in, out.File("peer.mov")}));
    const Run c =
        Time(Pinned({"dd", "if=" + in, "of=" + out.File("copy"), "bs=4M", "conv=fdatasync", "status=none"}));
    unlink(out.File("ours.mov").c_str());
    unlink(out.File("peer.mov").c_str());
    unlink(out.File("copy").c_str());
    if (a.ok && b.ok) synced.push_back(a.seconds / b.seconds);
    if (a.ok && c.ok) disk.push_back(a.seconds / c.seconds);
    if (c.ok) disk_s.push_back(c.seconds);
  }
  state.counters["wall_ratio_peer_synced"] = Median(synced);
  state.counters["wall_ratio_disk_copy"] = Median(disk);
  state.counters["disk_copy_s"] = Median(disk_s);
}
BENCHMARK(BM_LargeFlattenVsFfmpeg)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LargeTsFlattenVsFfmpeg(benchmark::State& state) {
  const std::string ts = TheMovies().dir.File("large-1080p.ts");
  if (LargeMovie().empty() ||
      testing_support::RunChild({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", LargeMovie(), "-map", "0",
                                 "-c", "copy", "-f", "mpegts", ts},
                                {"", "/dev/null", "/dev/null"}, nullptr, true) != 0) {
    state.SkipWithError("the ffmpeg command cannot make the large movie");
    return;
  }
  testing_support::TempDir out;
  Compare(state, {BuiltBinary("movie_export/movie-export"), "-q", "--flatten", ts, out.File("ours.mov")},
          {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", ts, "-map", "0", "-c", "copy", "-movflags",
           "+faststart", out.File("peer.mov")},
          out.File("ours.mov"), out.File("peer.mov"), out.File("json.txt"), 5);
}
BENCHMARK(BM_LargeTsFlattenVsFfmpeg)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A long job's progress rate, and the cancel latency of exports of the same
// movie to each format.
void BM_LongExportProgressAndCancel(benchmark::State& state) {
  if (!TheMovies().ok) {
    state.SkipWithError("cannot generate the movies");
    return;
  }
  testing_support::TempDir out;
  const std::string& in = TheMovies().long_movie;
  double rate = -1;
  for (auto _ : state) {
    const Run j = Time(Pinned({BuiltBinary("movie_export/movie-export"), "--json", in, out.File("long.mp4")}),
                       out.File("json.txt"));
    rate = j.ok ? ProgressPerSecond(testing_support::ReadFileOrEmpty(out.File("json.txt"))) : -1;
    unlink(out.File("long.mp4").c_str());
    unlink(out.File("json.txt").c_str());
  }
  state.counters["long_progress_per_s"] = rate;
  for (const char* format : {"mp4", "mov", "webm", "3gp"}) {
    std::vector<double> latency_ms;
    bool left_nothing = true;
    for (int i = 0; i < 9; ++i) {
      testing_support::TempDir target;
      const std::string json = out.File("cancel.txt");
      testing_support::ChildProcess child(Pinned({BuiltBinary("movie_export/movie-export"), "--json", in,
                                                  target.File(std::string("cancelled.") + format)}),
                                          {"", json, "/dev/null"}, true);
      // Wait for the first progress past zero, then half a second more.
      const auto deadline = Clock::now() + std::chrono::seconds(60);
      while (Clock::now() < deadline &&
             testing_support::ReadFileOrEmpty(json).find("\"progress\":0.") == std::string::npos) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      const auto sent = Clock::now();
      kill(child.pid(), SIGINT);
      const int status = child.Wait();
      latency_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
      if (status != 130 || !testing_support::DirectoryEntries(target.path()).empty()) left_nothing = false;
      unlink(json.c_str());
    }
    const std::string name = std::string("cancel_") + format;
    state.counters[name + "_median_ms"] = Median(latency_ms);
    state.counters[name + "_max_ms"] =
        latency_ms.empty() ? 0 : *std::max_element(latency_ms.begin(), latency_ms.end());
    state.counters[name + "_left_nothing"] = left_nothing ? 1 : 0;
  }
}
BENCHMARK(BM_LongExportProgressAndCancel)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
