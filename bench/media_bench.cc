// The media layer side by side with Debian's ffmpeg command on a generated
// 60 s 1280x720 30 fps H.264 + AAC movie:
//   - export to 640x360 at 15 fps, 1 Mb/s H.264 (libx264 at its default
//     preset on both sides, automatic threads, AAC audio, MOV with the movie
//     header first), against `ffmpeg -vf fps=15,scale=640:360 -c:v libx264
//     -b:v 1000k -c:a aac -movflags +faststart`;
//   - flatten, against `ffmpeg -c copy -movflags +faststart`;
//   - cancel latency: how long after a progress callback answers non-zero
//     the export returns, and the longest gap between two callbacks.
// Both sides run as child processes (ours: this binary re-executed with
// --child), timed from spawn to exit and measured by wait4's peak RSS, in
// pairs whose order alternates; the reported ratio is the median over the
// pairs. The source movie is generated once and kept in $TMPDIR.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "host/agent_process.h"
#include "platform/media/ffmpeg_framework.h"
#include "platform/media/media_log.h"
#include "platform/media/movie_open.h"
#include "platform/media/test_pattern.h"
#include "protocol/job_keys.h"
#include "protocol/message_keys.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_movies.h"

namespace {

using bench::Median;

using Clock = std::chrono::steady_clock;
using media::Code;

constexpr int kExportPairs = 5;
constexpr int kFlattenPairs = 11;  // quick runs vary more
constexpr int kOutWidth = 640;
constexpr int kOutHeight = 360;
constexpr int kOutFps = 15;
constexpr int kOutBytesPerSecond = 125000;  // 1 Mb/s

std::string TempBase() {
  const char* t = getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

int64_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

int GenerateSource(const std::string& path) {
  media::TestPatternOptions o;
  o.duration_s = 60;
  o.width = 1280;
  o.height = 720;
  o.frame_rate_num = 30;
  std::string error;
  if (!media::WriteTestPatternMovie(path, o, &error)) {
    fprintf(stderr, "cannot generate %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  return 0;
}

struct RunResult {
  bool ok = false;
  double seconds = 0;
  double cpu_seconds = 0;  // user + system
  double max_rss_mb = 0;
};

RunResult Run(const std::vector<std::string>& argv) {
  RunResult r;
  const Clock::time_point start = Clock::now();
  struct rusage usage {};
  const int status = testing_support::RunChild(argv, {}, &usage, /*search_path=*/true);
  if (status < 0) return r;
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.max_rss_mb = usage.ru_maxrss / 1024.0;  // kilobytes on Linux
  auto secs = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
  r.cpu_seconds = secs(usage.ru_utime) + secs(usage.ru_stime);
  r.ok = status == 0;
  return r;
}

std::string SelfPath() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// Made in a child: a child's peak RSS starts from its parent's size at
// spawn, so the parent has to stay small for the figures to be the
// children's own.
const std::string& SourceMovie() {
  static const std::string path = [] {
    const std::string p = TempBase() + "/ea-media-bench-60s-1280x720-30fps.mov";
    if (FileSize(p) > 0) return p;
    return Run({SelfPath(), "--generate", p}).ok ? p : std::string();
  }();
  return path;
}

// The movie's bytes in a block, in one read: the copy a job makes of the
// bytes the parent sent.
std::unique_ptr<media::MemoryBlock> ReadBlock(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  std::unique_ptr<media::MemoryBlock> block;
  struct stat st;
  if (fstat(fd, &st) == 0) block = media::MemoryBlock::New(size_t(st.st_size));
  size_t done = 0;
  while (block && done < block->size()) {
    const ssize_t n = read(fd, block->data() + done, block->size() - done);
    if (n <= 0) {
      block.reset();
      break;
    }
    done += size_t(n);
  }
  close(fd);
  return block;
}

std::unique_ptr<media::MemoryBlock> MakeSettings() {
  testing_support::SettingsValues v;
  v.width = 0;  // the movie box carries the size, as the export job does
  v.height = 0;
  v.temporal = true;
  v.frame_rate = kOutFps;
  v.data_rate = kOutBytesPerSecond;
  return testing_support::MakeExportSettings(v);
}

// What the child does: the work the agent's jobs hand the layer. The movie
// is read into a memory block, as the job dictionary delivers it.
int ChildMain(const std::string& what, const std::string& source, const std::string& destination) {
  media::FfmpegMedia m;
  media::EnterLocalOnly(m);
  std::unique_ptr<media::MemoryBlock> block = ReadBlock(source);
  if (!block) return 2;
  std::unique_ptr<media::Movie> movie;
  if (testing_support::OpenMovieFromBlock(m, *block, &movie) != 0) return 3;
  if (what == "export") {
    media::Rect box = m.GetMovieBox(*movie);
    box.right = kOutWidth;
    box.bottom = kOutHeight;
    m.SetMovieBox(*movie, box);
    std::unique_ptr<media::MemoryBlock> settings = MakeSettings();
    if (!settings) return 4;
    return testing_support::ExportTo(m, *movie, Code("MooV"), destination, settings.get(), nullptr, true) == 0
               ? 0
               : 5;
  }
  std::unique_ptr<media::DataRef> ref;
  media::FourCC type;
  if (m.NewDataRefFromPath(destination, 0, 0, &ref, &type) != 0) return 6;
  return m.FlattenMovieToDataRef(*movie, 0x41, *ref, type, 0, -1, 0) ? 0 : 7;
}

// The job dictionary a parent sends for the benchmark's export or flatten:
// the movie's bytes inline, or a reference naming the file.
plist::DictionaryPtr AgentJob(bool is_export, bool inline_bytes, const std::string& source,
                              const std::string& destination) {
  const std::string bytes = inline_bytes ? testing_support::ReadFileOrEmpty(source)
                                         : "ffconcat version 1.0\nfile '" + source + "'\n";
  auto job = std::make_shared<plist::Dictionary>();
  job->Set(protocol::kExpType,
           plist::MakeString(is_export ? protocol::kJobTypeExport : protocol::kJobTypeFlatten));
  job->Set(protocol::kExpMovieIn, plist::MakeData(std::vector<uint8_t>(bytes.begin(), bytes.end())));
  job->Set(protocol::kExpNameOut, plist::MakeString(destination));
  if (is_export) {
    job->Set(protocol::kExpComponentType, plist::Number::SInt32(int32_t(Code("spit"))));
    job->Set(protocol::kExpComponentSubType, plist::Number::SInt32(int32_t(Code("MooV"))));
    job->Set(protocol::kExpWidth, plist::Number::SInt32(kOutWidth));
    job->Set(protocol::kExpHeight, plist::Number::SInt32(kOutHeight));
    job->Set(protocol::kExpFrameRate, plist::Number::Float32(kOutFps));
    job->Set(protocol::kExpVideoDataRate, plist::Number::SInt32(kOutBytesPerSecond));
    std::unique_ptr<media::MemoryBlock> settings = MakeSettings();
    job->Set(protocol::kExpSettings,
             plist::MakeData(std::vector<uint8_t>(settings->data(), settings->data() + settings->size())));
  }
  return job;
}

host::AgentOptions AgentOptions() {
  host::AgentOptions options;
  options.program = testing_support::BuiltBinary("agent/export-agent");
  return options;
}

// Our side in a child process: this binary re-executed with --child.
std::function<RunResult(const std::string&)> Child(const std::string& what) {
  return [what](const std::string& out) { return Run({SelfPath(), "--child", what, SourceMovie(), out}); };
}

// Our side as a whole agent job, run by this process as the parent: from
// the agent's start to its exit; the peak is the agent's.
std::function<RunResult(const std::string&)> AgentRun(bool is_export, bool inline_bytes) {
  return [=](const std::string& out) {
    unlink(out.c_str());
    const plist::DictionaryPtr job = AgentJob(is_export, inline_bytes, SourceMovie(), out);
    host::JobObserver grant_everything;
    const Clock::time_point start = Clock::now();
    const host::JobResult result = host::RunJob(AgentOptions(), *job, grant_everything);
    RunResult r;
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.max_rss_mb = result.agent_peak_rss_kb / 1024.0;
    r.ok = result.exit_status == 0 && result.error_codes.empty();
    return r;
  };
}

// Paired runs of ours and the peer, alternating which goes first. ours()
// does our side's run, writing to out_ours.
void Compare(benchmark::State& state, const std::function<RunResult(const std::string& out_ours)>& ours,
             int pairs, const std::vector<std::string>& peer_args) {
  const std::string& source = SourceMovie();
  if (source.empty()) {
    state.SkipWithError("no source movie");
    return;
  }
  const std::string out_ours = TempBase() + "/ea-media-bench-ours.mov";
  const std::string out_peer = TempBase() + "/ea-media-bench-peer.mov";
  std::vector<std::string> peer = {"ffmpeg", "-y", "-nostdin", "-v", "error", "-i", source};
  peer.insert(peer.end(), peer_args.begin(), peer_args.end());
  peer.push_back(out_peer);
  for (auto _ : state) {
    std::vector<double> ratios, ours_s, peer_s, ours_cpu, peer_cpu, ours_mb, peer_mb;
    for (int i = 0; i < pairs; ++i) {
      RunResult a, b;
      if (i % 2 == 0) {
        a = ours(out_ours);
        b = Run(peer);
      } else {
        b = Run(peer);
        a = ours(out_ours);
      }
      if (!a.ok || !b.ok) {
        state.SkipWithError(a.ok ? "the ffmpeg command failed" : "our side failed");
        return;
      }
      ratios.push_back(a.seconds / b.seconds);
      ours_s.push_back(a.seconds);
      peer_s.push_back(b.seconds);
      ours_cpu.push_back(a.cpu_seconds);
      peer_cpu.push_back(b.cpu_seconds);
      ours_mb.push_back(a.max_rss_mb);
      peer_mb.push_back(b.max_rss_mb);
    }
    const double movie_mb = FileSize(source) / (1024.0 * 1024.0);
    const double peer_peak = *std::max_element(peer_mb.begin(), peer_mb.end());
    const double ours_peak = *std::max_element(ours_mb.begin(), ours_mb.end());
    state.counters["ratio_median"] = Median(ratios);
    state.counters["ours_s"] = Median(ours_s);
    state.counters["ffmpeg_s"] = Median(peer_s);
    state.counters["ours_cpu_s"] = Median(ours_cpu);
    state.counters["ffmpeg_cpu_s"] = Median(peer_cpu);
    state.counters["ours_peak_MB"] = ours_peak;
    state.counters["ffmpeg_peak_MB"] = peer_peak;
    state.counters["movie_MB"] = movie_mb;
    // The budget: the peer's peak plus the movie held in memory, plus 10 %.
    state.counters["mem_budget_MB"] = (peer_peak + movie_mb) * 1.10;
    state.counters["out_ours_MB"] = FileSize(out_ours) / (1024.0 * 1024.0);
    state.counters["out_ffmpeg_MB"] = FileSize(out_peer) / (1024.0 * 1024.0);
  }
  unlink(out_ours.c_str());
  unlink(out_peer.c_str());
}

std::vector<std::string> ExportPeerArgs() {
  char vf[64];
  snprintf(vf, sizeof vf, "fps=%d,scale=%d:%d", kOutFps, kOutWidth, kOutHeight);
  return {"-vf",  vf,    "-c:v",      "libx264",    "-b:v", std::to_string(kOutBytesPerSecond * 8),
          "-c:a", "aac", "-movflags", "+faststart", "-f",   "mov"};
}
const std::vector<std::string> kFlattenPeerArgs = {"-c", "copy", "-movflags", "+faststart", "-f", "mov"};

void BM_ExportVsFfmpeg(benchmark::State& state) {
  Compare(state, Child("export"), kExportPairs, ExportPeerArgs());
}
BENCHMARK(BM_ExportVsFfmpeg)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_FlattenVsFfmpeg(benchmark::State& state) {
  Compare(state, Child("flatten"), kFlattenPairs, kFlattenPeerArgs);
}
BENCHMARK(BM_FlattenVsFfmpeg)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The same, as whole agent jobs. The parent sends a movie that lives in a
// local file as a reference naming it (as movie-export does), or, for the
// memory figure, the movie's bytes inline.
void BM_AgentExportVsFfmpeg(benchmark::State& state) {
  Compare(state, AgentRun(true, false), kExportPairs, ExportPeerArgs());
}
BENCHMARK(BM_AgentExportVsFfmpeg)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_AgentExportInlineVsFfmpeg(benchmark::State& state) {
  Compare(state, AgentRun(true, true), kExportPairs, ExportPeerArgs());
}
BENCHMARK(BM_AgentExportInlineVsFfmpeg)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_AgentFlattenVsFfmpeg(benchmark::State& state) {
  Compare(state, AgentRun(false, false), kFlattenPairs, kFlattenPeerArgs);
}
BENCHMARK(BM_AgentFlattenVsFfmpeg)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_AgentFlattenInlineVsFfmpeg(benchmark::State& state) {
  Compare(state, AgentRun(false, true), kFlattenPairs, kFlattenPeerArgs);
}
BENCHMARK(BM_AgentFlattenInlineVsFfmpeg)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Through the agent: from the parent's cancel frame to the agent's
// "errorCode" frame, the cancel sent once the export has run for a while.
void BM_AgentCancelLatency(benchmark::State& state) {
  const std::string& source = SourceMovie();
  if (source.empty()) {
    state.SkipWithError("no source movie");
    return;
  }
  const std::string out = TempBase() + "/ea-media-bench-agent-cancel.mov";
  const plist::DictionaryPtr job = AgentJob(true, false, source, out);
  std::vector<double> latencies;
  for (auto _ : state) {
    for (double after : {0.5, 1.0, 1.5, 2.0, 2.5}) {
      std::string error;
      auto agent = host::Agent::Start(AgentOptions(), &error);
      if (!agent || !agent->AcceptChild(10000, &error) || !agent->Send(*job)) {
        state.SkipWithError(error.c_str());
        return;
      }
      Clock::time_point started{}, cancelled{};
      bool got_error = false;
      for (;;) {
        plist::DictionaryPtr m;
        if (agent->Receive(&m, true) != host::ReceiveResult::kMessage) break;
        if (m->Find(protocol::kRequestResourceKey)) {
          agent->ReplyToRequest(true);
          started = Clock::now();
        } else if (m->Find(protocol::kErrorCodeKey)) {
          latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - cancelled).count());
          got_error = true;
        } else if (cancelled == Clock::time_point{} && started != Clock::time_point{} &&
                   Clock::now() - started > std::chrono::duration<double>(after)) {
          agent->SendCancel();
          cancelled = Clock::now();
        }
      }
      agent->Wait();
      if (!got_error) {
        state.SkipWithError("the export was not cancelled");
        return;
      }
    }
  }
  state.counters["cancel_to_error_ms_median"] = Median(latencies);
  state.counters["cancel_to_error_ms_max"] = *std::max_element(latencies.begin(), latencies.end());
}
BENCHMARK(BM_AgentCancelLatency)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// In-process: the export answers -1 from the first callback after
// cancel_after; the latency is from that answer to the export's return.
struct CancelProbe {
  Clock::time_point start;
  Clock::time_point last_call;
  Clock::time_point cancelled_at;
  double cancel_after_s = 0;
  double max_gap_s = 0;
  bool cancelled = false;
  static media::Status Proc(media::Movie*, int16_t, int16_t, media::Fixed, intptr_t refcon) {
    auto* p = reinterpret_cast<CancelProbe*>(refcon);
    const Clock::time_point now = Clock::now();
    if (p->last_call != Clock::time_point{}) {
      const double gap = std::chrono::duration<double>(now - p->last_call).count();
      p->max_gap_s = std::max(p->max_gap_s, gap);
    }
    p->last_call = now;
    if (std::chrono::duration<double>(now - p->start).count() < p->cancel_after_s) return 0;
    p->cancelled = true;
    p->cancelled_at = Clock::now();
    return -1;
  }
};

void BM_CancelLatency(benchmark::State& state) {
  const std::string& source = SourceMovie();
  if (source.empty()) {
    state.SkipWithError("no source movie");
    return;
  }
  media::FfmpegMedia m;
  m.Enter();
  std::unique_ptr<media::MemoryBlock> block = ReadBlock(source);
  std::unique_ptr<media::Movie> movie;
  if (!block || testing_support::OpenMovieFromBlock(m, *block, &movie) != 0) {
    state.SkipWithError("cannot open the source");
    return;
  }
  media::Rect box = m.GetMovieBox(*movie);
  box.right = kOutWidth;
  box.bottom = kOutHeight;
  m.SetMovieBox(*movie, box);
  std::unique_ptr<media::MemoryBlock> settings = MakeSettings();
  media::ComponentDescription desc;
  desc.subtype = Code("MooV");
  std::unique_ptr<media::Exporter> exporter = m.OpenExporter(m.FindNextExporter(0, desc));
  m.LoadExporterSettings(*exporter, *settings);
  const std::string out = TempBase() + "/ea-media-bench-cancel.mov";
  std::unique_ptr<media::DataRef> ref;
  media::FourCC type;
  m.NewDataRefFromPath(out, 0, 0, &ref, &type);
  std::vector<double> latencies, gaps;
  for (auto _ : state) {
    for (double after : {0.5, 1.0, 1.5, 2.0, 2.5}) {
      CancelProbe probe;
      probe.cancel_after_s = after;
      probe.start = Clock::now();
      m.SetExporterProgressProc(*exporter, &CancelProbe::Proc, reinterpret_cast<intptr_t>(&probe));
      const media::Status s =
          m.ExportMovieToDataRef(*exporter, *ref, type, *movie, 0, m.GetMovieDuration(*movie));
      const Clock::time_point end = Clock::now();
      if (s != media::kUserCanceled || !probe.cancelled) {
        state.SkipWithError("the export was not cancelled");
        return;
      }
      latencies.push_back(std::chrono::duration<double, std::milli>(end - probe.cancelled_at).count());
      gaps.push_back(probe.max_gap_s * 1000);
    }
  }
  state.counters["stop_ms_median"] = Median(latencies);
  state.counters["stop_ms_max"] = *std::max_element(latencies.begin(), latencies.end());
  state.counters["callback_gap_ms_max"] = *std::max_element(gaps.begin(), gaps.end());
  // A cancel request waits at most one gap for the next callback.
  state.counters["worst_ms"] = state.counters["stop_ms_max"] + state.counters["callback_gap_ms_max"];
}
BENCHMARK(BM_CancelLatency)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--child") == 0) return ChildMain(argv[2], argv[3], argv[4]);
  if (argc == 3 && std::strcmp(argv[1], "--generate") == 0) return GenerateSource(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
