// movie-export --split end to end: the real command, agents and join on a
// marked movie, each split output held against the same export made in one
// piece, frame by frame and sample by sample.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>

#include "platform/kernel/cpu_budget.h"
#include "tests/support/child_process.h"
#include "tests/support/cpu_list.h"
#include "tests/support/marked_movie.h"
#include "tests/support/media_probe.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::BuiltBinary;
using testing_support::ChildProcess;
using testing_support::ChildStreams;
using testing_support::DirectoryEntries;
using testing_support::MarkedMovie;
using testing_support::MarkedMovieOptions;
using testing_support::Marks;
using testing_support::ReadFileOrEmpty;
using testing_support::ReadMarks;
using testing_support::TempDir;

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

Result RunSplit(const TempDir& logs, std::vector<std::string> args) {
  static int count = 0;
  const std::string out = logs.File("split-" + std::to_string(++count) + ".out");
  const std::string err = logs.File("split-" + std::to_string(count) + ".err");
  args.insert(args.begin(), BuiltBinary("movie_export/movie-export"));
  ChildProcess child(std::move(args), ChildStreams{"/dev/null", out, err});
  Result r;
  r.status = child.Wait();
  r.out = ReadFileOrEmpty(out);
  r.err = ReadFileOrEmpty(err);
  return r;
}

// 12 s, a key frame every second, sound with a beep a second.
MarkedMovieOptions Source() {
  MarkedMovieOptions o;
  o.duration_s = 12;
  o.output_args = {"-c:v", "libx264", "-g", "30", "-c:a", "aac"};
  return o;
}

// What the ffmpeg command says decoding the file; empty when all is well.
std::string DecodeWarnings(const std::string& path) {
  std::string output;
  if (!testing_support::RunTool({"ffmpeg", "-v", "warning", "-i", path, "-f", "null", "-"}, &output))
    return "ffmpeg failed: " + output;
  return output;
}

// The --json "part" lines of out that hold every one of fields.
int PartLines(const std::string& out, const std::vector<std::string>& fields) {
  int count = 0;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    bool all = line.find("\"event\":\"part\"") != std::string::npos;
    for (const std::string& f : fields) all = all && line.find(f) != std::string::npos;
    count += all;
  }
  return count;
}

struct SplitCase {
  const char* name;
  int parts;
  const char* extension;
  std::vector<std::string> options;
  double frame_rate = 30;  // of the output
};

class SplitExportTest : public testing::TestWithParam<SplitCase> {};

// Every frame once and in order at its own time, the sound sample for
// sample as long and as placed as in the export made in one piece, and a
// file the ffmpeg command decodes without a word; nothing left beside it.
TEST_P(SplitExportTest, MatchesTheExportInOnePiece) {
  const SplitCase& c = GetParam();
  const std::string source = MarkedMovie(Source());
  ASSERT_FALSE(source.empty());
  TempDir logs, whole_dir, split_dir;
  const std::string whole = whole_dir.File(std::string("whole") + c.extension);
  const std::string split = split_dir.File(std::string("split") + c.extension);
  std::vector<std::string> args = c.options;
  args.insert(args.end(), {source, whole});
  Result r = RunSplit(logs, args);
  ASSERT_EQ(r.status, 0) << r.err;
  args = c.options;
  args.insert(args.end(), {"--split", std::to_string(c.parts), "--json", source, split});
  r = RunSplit(logs, args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(DirectoryEntries(split_dir.path()), std::vector<std::string>{std::string("split") + c.extension});
  // --json follows every part to its end: each segment once succeeded, the
  // sound too.
  const std::string of = "\"of\":" + std::to_string(c.parts) + ",";
  for (int k = 1; k <= c.parts; ++k) {
    EXPECT_EQ(PartLines(r.out, {"\"segment\":" + std::to_string(k) + ",", of, "\"state\":\"succeeded\""}), 1)
        << "segment " << k << "\n"
        << r.out;
  }
  EXPECT_EQ(PartLines(r.out, {"\"segment\":0,", "\"state\":\"succeeded\""}), 1) << r.out;

  const Marks a = ReadMarks(whole);
  const Marks b = ReadMarks(split);
  ASSERT_TRUE(a.ok && b.ok) << a.error << b.error;
  EXPECT_EQ(b.Indexes(), a.Indexes());
  ASSERT_EQ(b.frames.size(), a.frames.size());
  for (size_t i = 0; i < a.frames.size(); ++i) {
    ASSERT_NEAR(b.frames[i].time_s, a.frames[i].time_s, 0.5 / c.frame_rate) << "frame " << i;
  }
  EXPECT_EQ(b.audio_samples, a.audio_samples);
  EXPECT_NEAR(b.audio_start_s, a.audio_start_s, 1e-3);
  ASSERT_EQ(b.beeps.size(), a.beeps.size());
  for (size_t i = 0; i < a.beeps.size(); ++i) EXPECT_NEAR(b.beeps[i], a.beeps[i], 1 / c.frame_rate);
  EXPECT_EQ(DecodeWarnings(split), "");

  const testing_support::MediaProbe pa = testing_support::ProbeMedia(whole);
  const testing_support::MediaProbe pb = testing_support::ProbeMedia(split);
  ASSERT_TRUE(pa.ok && pb.ok);
  EXPECT_EQ(pb.video_codec, pa.video_codec);
  EXPECT_EQ(pb.audio_codec, pa.audio_codec);
  EXPECT_EQ(pb.moov_before_mdat, pa.moov_before_mdat);
  EXPECT_LE(pb.max_key_frame_distance, std::max(pa.max_key_frame_distance, 1));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SplitExportTest,
    testing::Values(SplitCase{"Mp4InTwo", 2, ".mp4", {}},
                    SplitCase{"WebmInThreeTrimmed", 3, ".webm", {"--from", "1.5", "--to", "10.2"}},
                    SplitCase{
                        "MovInSevenAtANewRateAndSize", 7, ".mov", {"--fps", "24", "--size", "128x72"}, 24},
                    SplitCase{"ThreeGpInThreeToAnEnd", 3, ".3gp", {"--to", "9"}},
                    SplitCase{"M4vInTwoAtABitRate", 2, ".m4v", {"--bitrate", "300k", "--keyframes", "20"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A movie cut short fails in its last segment: the job fails naming it,
// and neither the output nor any part is left.
TEST(SplitExportFailureTest, AFailedPartFailsTheJobNamingItsSegment) {
  const std::string source = MarkedMovie(Source());
  ASSERT_FALSE(source.empty());
  TempDir logs, dir;
  // The movie's header is at its end: ffmpeg's MOV files put it there, so
  // a cut in the middle keeps the header and loses media.
  MarkedMovieOptions o = Source();
  o.output_args = {"-c:v", "libx264", "-g", "30", "-c:a", "aac", "-movflags", "+faststart"};
  const std::string faststart = MarkedMovie(o);
  const std::string bytes = ReadFileOrEmpty(faststart);
  const std::string cut = dir.File("cut.mov");
  ASSERT_TRUE(testing_support::WriteFile(cut, bytes.substr(0, bytes.size() * 2 / 3)));
  const Result r = RunSplit(logs, {"--split", "3", "--json", cut, dir.File("out.mp4")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("segment 3 of 3"), std::string::npos) << r.err;
  EXPECT_EQ(PartLines(r.out, {"\"segment\":3,", "\"state\":\"failed\"", "\"error\":"}), 1) << r.out;
  EXPECT_EQ(DirectoryEntries(dir.path()), std::vector<std::string>{"cut.mov"});
}

// Ctrl-C stops every part and leaves nothing.
TEST(SplitExportFailureTest, StopCancelsEveryPartAndLeavesNothing) {
  const std::string source = MarkedMovie(Source());
  ASSERT_FALSE(source.empty());
  TempDir logs, dir;
  const std::string out = logs.File("stop.out");
  ChildProcess child({BuiltBinary("movie_export/movie-export"), "--split", "3", "--json", "--format", "webm",
                      source, dir.File("out.webm")},
                     ChildStreams{"/dev/null", out, logs.File("stop.err")});
  // Once a part shows progress, stop.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ReadFileOrEmpty(out).find("\"progress\":") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (child.TryWait(&status)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(child.pid(), SIGINT);
  EXPECT_EQ(child.Wait(), 130) << ReadFileOrEmpty(out);
  EXPECT_EQ(DirectoryEntries(dir.path()), std::vector<std::string>{});
}

// The sound and the first two H.264 parts run together, sharing the CPUs:
// each part's codecs one thread per CPU between the two, its decoder a third
// of that; the last part, alone, and the join choose their threads as an
// export in one piece does.
TEST(SplitExportThreadsTest, PartsShareTheCpusTheirDecodersFewer) {
  if (kernel::UsableCpuCount() != kernel::AffinityCpuCount()) GTEST_SKIP() << "a CPU quota is set";
  const std::string source = MarkedMovie(Source());
  ASSERT_FALSE(source.empty());
  TempDir logs, dir;
  const std::string budgets = logs.File("budgets");
  const std::string agent = logs.File("recording-agent");
  ASSERT_TRUE(testing_support::WriteFile(
      agent, "#!/bin/sh\necho \"${EXPORT_AGENT_THREADS-unset} ${EXPORT_AGENT_DECODER_THREADS-unset}\" >> '" +
                 budgets + "'\nexec '" + BuiltBinary("agent/export-agent") + "' \"$@\"\n"));
  ASSERT_EQ(chmod(agent.c_str(), 0755), 0);
  const std::string cpus = testing_support::FirstAllowedCpus(6);
  const int count = int(std::count(cpus.begin(), cpus.end(), ',')) + 1;
  const std::string err = logs.File("threads.err");
  ASSERT_EQ(testing_support::RunChild({"taskset", "-c", cpus, BuiltBinary("movie_export/movie-export"),
                                       "--agent", agent, "--split", "3", source, dir.File("out.mp4")},
                                      ChildStreams{"/dev/null", "/dev/null", err}, nullptr, true),
            0)
      << ReadFileOrEmpty(err);
  const int threads = std::max(1, count / 2);
  const std::string shared = std::to_string(threads) + " " + std::to_string(std::max(1, threads / 3));
  std::vector<std::string> lines;
  std::istringstream in(ReadFileOrEmpty(budgets));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{shared, shared, shared, "unset unset", "unset unset"}));
}

TEST(SplitExportUsageTest, OnlyExportsWithAPictureSplit) {
  TempDir logs;
  const std::string source = MarkedMovie(Source());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--split", "2", "--format", "wav", source},
        std::vector<std::string>{"--split", "2", "--flatten", source},
        std::vector<std::string>{"--split", "two", source}}) {
    const Result r = RunSplit(logs, args);
    EXPECT_EQ(r.status, 2) << r.err;
  }
  // auto leaves a short movie in one piece.
  TempDir dir;
  const Result r = RunSplit(logs, {"--split", "auto", source, dir.File("out.mp4")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadMarks(dir.File("out.mp4")).frames.size(), 360u);
}

}  // namespace
