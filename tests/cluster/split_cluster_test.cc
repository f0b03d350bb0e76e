// movie-export --slurm --split against the one-node cluster: the parts as
// tasks of the array and the join as a job that waits for them, checked by
// decoding the output against the same export made here in one piece; a
// part that fails, and Ctrl-C, cancel the join and leave nothing.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/marked_movie.h"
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

struct Outcome {
  int status = -1;
  std::string out, err;
};

Outcome RunMovieExport(const TempDir& logs, std::vector<std::string> args) {
  static int n = 0;
  const std::string base = logs.File("split-" + std::to_string(n++));
  args.insert(args.begin(), BuiltBinary("movie_export/movie-export"));
  ChildProcess child(std::move(args), ChildStreams{"/dev/null", base + ".out", base + ".err"});
  Outcome r;
  r.status = child.Wait();
  r.out = ReadFileOrEmpty(base + ".out");
  r.err = ReadFileOrEmpty(base + ".err");
  return r;
}

// What Slurm still lists of a job, in any state: "" once it has left.
std::string SlurmState(const std::string& job_id) {
  std::string out;
  testing_support::RunTool(
      {"squeue", "--noheader", "--array", "--states=all", "--format=%T", "--jobs=" + job_id}, &out);
  return out;
}

// 12 s, a key frame every second, sound with a beep a second.
MarkedMovieOptions Source() {
  MarkedMovieOptions o;
  o.duration_s = 12;
  o.output_args = {"-c:v", "libx264", "-g", "30", "-c:a", "aac"};
  return o;
}

// "job ID", "manifest PATH", "join job ID" as --slurm-detach prints them.
struct Submitted {
  std::string job, manifest, join;
};
Submitted ReadSubmitted(const std::string& out) {
  Submitted s;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("job ", 0) == 0) s.job = line.substr(4);
    if (line.rfind("manifest ", 0) == 0) s.manifest = line.substr(9);
    if (line.rfind("join job ", 0) == 0) s.join = line.substr(9);
  }
  return s;
}

class SplitClusterTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* conf = getenv("SLURM_CONF");
    if (!conf || !*conf) GTEST_SKIP() << "no cluster: run under tests/cluster/one_node_cluster.sh";
  }
  TempDir logs_, here_, there_;
};

// Every frame once and in order at its time, the sound as long as the
// export made here in one piece, progress that only grows, nothing left
// beside the output and no job left in Slurm.
TEST_F(SplitClusterTest, SplitOnTheClusterMatchesTheExportInOnePiece) {
  const std::string source = MarkedMovie(Source());
  ASSERT_FALSE(source.empty());
  const std::string whole = here_.File("whole.mp4");
  ASSERT_EQ(RunMovieExport(logs_, {"--from", "0.5", source, whole}).status, 0);

  const Outcome submitted = RunMovieExport(logs_, {"--slurm-detach", "--split", "3", "-j", "2", "--from",
                                                   "0.5", "--format", "mp4", source, there_.path()});
  ASSERT_EQ(submitted.status, 0) << submitted.err;
  const Submitted ids = ReadSubmitted(submitted.out);
  ASSERT_FALSE(ids.join.empty()) << submitted.out;
  const Outcome r = RunMovieExport(logs_, {"--slurm-follow", ids.manifest, "--json"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  const std::vector<std::string> left = DirectoryEntries(there_.path());
  ASSERT_EQ(left.size(), 1u);
  const std::string split = there_.File(left[0]);
  EXPECT_EQ(split.substr(split.size() - 4), ".mp4");
  EXPECT_EQ(SlurmState(ids.job + "," + ids.join).find("RUNNING"), std::string::npos);

  // One job, whose progress only grows.
  std::istringstream lines(r.out);
  double last = 0;
  int progress_lines = 0;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.find("\"job\":2"), std::string::npos) << line;
    const size_t at = line.find("\"progress\":");
    if (at == std::string::npos || line.find("\"status\"") != std::string::npos) continue;
    const double p = std::stod(line.substr(at + 11));
    EXPECT_GE(p, last) << line;
    last = p;
    ++progress_lines;
  }
  EXPECT_GT(progress_lines, 0) << r.out;

  const Marks a = ReadMarks(whole);
  const Marks b = ReadMarks(split);
  ASSERT_TRUE(a.ok && b.ok) << a.error << b.error;
  EXPECT_EQ(b.Indexes(), a.Indexes());
  ASSERT_EQ(b.frames.size(), a.frames.size());
  for (size_t i = 0; i < a.frames.size(); ++i) ASSERT_NEAR(b.frames[i].time_s, a.frames[i].time_s, 0.5 / 30);
  EXPECT_EQ(b.audio_samples, a.audio_samples);
  std::string warnings;
  ASSERT_TRUE(
      testing_support::RunTool({"ffmpeg", "-v", "warning", "-i", split, "-f", "null", "-"}, &warnings));
  EXPECT_EQ(warnings, "");
}

// A movie cut short fails in its last segment: the export fails naming it,
// its join never runs (cancelled), and nothing is left.
TEST_F(SplitClusterTest, AFailedPartFailsTheExportAndCancelsTheJoin) {
  MarkedMovieOptions o = Source();
  o.output_args = {"-c:v", "libx264", "-g", "30", "-c:a", "aac", "-movflags", "+faststart"};
  const std::string bytes = ReadFileOrEmpty(MarkedMovie(o));
  const std::string cut = here_.File("cut.mov");
  ASSERT_TRUE(testing_support::WriteFile(cut, bytes.substr(0, bytes.size() * 2 / 3)));

  const Outcome submitted = RunMovieExport(
      logs_, {"--slurm-detach", "--split", "3", "-j", "2", "--format", "mp4", cut, there_.path()});
  ASSERT_EQ(submitted.status, 0) << submitted.err;
  const Submitted ids = ReadSubmitted(submitted.out);
  const Outcome r = RunMovieExport(logs_, {"--slurm-follow", ids.manifest});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("cut.mov → cut.mp4: segment 3 of 3 ("), std::string::npos) << r.err;
  EXPECT_EQ(DirectoryEntries(there_.path()), std::vector<std::string>{});
  const std::string join = SlurmState(ids.join);
  EXPECT_TRUE(join == "" || join == "CANCELLED\n") << join;
}

// Ctrl-C while the parts encode: the parts and the join are cancelled in
// Slurm, the run ends cancelled and leaves nothing.
TEST_F(SplitClusterTest, InterruptCancelsThePartsAndTheJoin) {
  MarkedMovieOptions o = Source();
  o.duration_s = 20;
  o.width = 640;
  o.height = 360;
  const std::string source = MarkedMovie(o);
  ASSERT_FALSE(source.empty());
  ChildProcess run({BuiltBinary("movie_export/movie-export"), "--slurm", "--split", "2", "-j", "2", "--json",
                    "--format", "webm", source, there_.path() + "/"},
                   ChildStreams{"/dev/null", logs_.File("int.out"), logs_.File("int.err")});
  ASSERT_GT(run.pid(), 0);
  std::string manifest;
  bool encoding = false;
  for (int i = 0; i < 600 && !encoding; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    encoding = ReadFileOrEmpty(logs_.File("int.out")).find("\"progress\":") != std::string::npos;
    for (const std::string& name : DirectoryEntries(there_.path()))
      if (name.size() > 6 && name.compare(name.size() - 6, 6, ".batch") == 0) manifest = there_.File(name);
  }
  ASSERT_TRUE(encoding) << ReadFileOrEmpty(logs_.File("int.err"));
  const std::string text = ReadFileOrEmpty(manifest);
  const size_t job = text.find("\njob\t"), join = text.find("\njoin-job\t");
  ASSERT_TRUE(job != std::string::npos && join != std::string::npos) << text;
  const std::string ids = text.substr(job + 5, text.find('\n', job + 5) - job - 5) + "," +
                          text.substr(join + 10, text.find('\n', join + 10) - join - 10);
  kill(run.pid(), SIGINT);
  EXPECT_EQ(run.Wait(), 130) << ReadFileOrEmpty(logs_.File("int.err"));
  // Every stop was asked of a job that was there to take it.
  EXPECT_EQ(ReadFileOrEmpty(logs_.File("int.err")).find("scancel"), std::string::npos)
      << ReadFileOrEmpty(logs_.File("int.err"));
  EXPECT_EQ(DirectoryEntries(there_.path()), std::vector<std::string>{});
  EXPECT_EQ(SlurmState(ids).find("RUNNING"), std::string::npos) << SlurmState(ids);
  EXPECT_EQ(SlurmState(ids).find("PENDING"), std::string::npos) << SlurmState(ids);
}

}  // namespace
