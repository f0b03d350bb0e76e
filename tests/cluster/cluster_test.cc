// movie-export --slurm against a real one-node Slurm cluster, which
// one_node_cluster.sh starts around this binary (SLURM_CONF names it):
// outputs and summaries compared with the same batch run here, a failing
// task, Ctrl-C, detaching and following, and a controller that is not there.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <thread>

#include "platform/media/test_pattern.h"
#include "tests/support/child_process.h"
#include "tests/support/media_probe.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_movies.h"

namespace {

using testing_support::BuiltBinary;
using testing_support::ChildProcess;
using testing_support::ChildStreams;
using testing_support::DirectoryEntries;
using testing_support::ReadFileOrEmpty;
using testing_support::RunChild;
using testing_support::TempDir;

std::string Command() { return BuiltBinary("movie_export/movie-export"); }

struct Outcome {
  int status = -1;
  std::string out, err;
};

Outcome RunCommand(const TempDir& scratch, std::vector<std::string> args) {
  static int n = 0;
  const std::string base = scratch.File("run-" + std::to_string(n++));
  Outcome r;
  r.status = RunChild(std::move(args), ChildStreams{"", base + ".out", base + ".err"}, nullptr, true);
  r.out = ReadFileOrEmpty(base + ".out");
  r.err = ReadFileOrEmpty(base + ".err");
  return r;
}

// The summary's lines with the time column blanked (it is the machine's).
std::string Summary(const std::string& err) {
  const size_t at = err.find("summary:");
  if (at == std::string::npos) return "no summary in: " + err;
  std::istringstream lines(err.substr(at));
  std::string line, out;
  while (std::getline(lines, line)) {
    if (line.rfind("  ", 0) == 0 && line.size() > 32) line.replace(24, 8, "<time>");
    out += line + "\n";
  }
  return out;
}

class ClusterTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* conf = getenv("SLURM_CONF");
    if (!conf || !*conf) GTEST_SKIP() << "no cluster: run under tests/cluster/one_node_cluster.sh";
  }

  // n copies of a generated movie of seconds, named clip1.mov, ...
  std::vector<std::string> Clips(int n, double seconds, int width = 320, int height = 240) {
    media::TestPatternOptions o = testing_support::SmallMovieOptions();
    o.duration_s = seconds;
    o.width = width;
    o.height = height;
    const std::string movie = testing_support::TestMovie(o);
    std::vector<std::string> clips;
    for (int i = 1; i <= n; ++i) {
      clips.push_back(inputs_.File("clip" + std::to_string(i) + ".mov"));
      std::filesystem::copy_file(movie, clips.back());
    }
    return clips;
  }

  static std::vector<std::string> Args(std::vector<std::string> head, const std::vector<std::string>& inputs,
                                       const std::string& dir) {
    head.insert(head.begin(), Command());
    head.insert(head.end(), inputs.begin(), inputs.end());
    head.push_back(dir);
    return head;
  }

  static std::string Squeue(const std::string& job_id) {
    TempDir scratch;
    return RunCommand(scratch, {"squeue", "--noheader", "--jobs=" + job_id}).out;
  }

  // What squeue lists of the job once it has left the queue (""), or at the bound: a task that has
  // written its job's result still ends its own process, and Slurm lists it as completing until then.
  static std::string SqueueOnceLeft(const std::string& job_id) {
    std::string listed = Squeue(job_id);
    for (int i = 0; i < 1200 && !listed.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      listed = Squeue(job_id);
    }
    return listed;
  }

  // The job id a manifest in dir notes, once sbatch has answered.
  static std::string JobIdIn(const std::string& dir) {
    for (const std::string& name : DirectoryEntries(dir)) {
      if (name.size() < 6 || name.compare(name.size() - 6, 6, ".batch") != 0) continue;
      const std::string text = ReadFileOrEmpty(dir + "/" + name);
      const size_t at = text.find("\njob\t");
      if (at != std::string::npos) return text.substr(at + 5, text.find('\n', at + 5) - at - 5);
    }
    return std::string();
  }

  TempDir inputs_, scratch_, slurm_out_, local_out_;
};

// The outputs and the summary of a batch through Slurm are the local
// batch's; a bad input among them fails alone, with the local reason.
TEST_F(ClusterTest, BatchMatchesTheLocalBatchAndABadInputFailsAlone) {
  std::vector<std::string> inputs = Clips(4, 2);
  const std::string bad = inputs_.File("broken.mov");
  testing_support::WriteFile(bad, std::string(4096, 'x'));
  inputs.insert(inputs.begin() + 2, bad);

  const Outcome slurm = RunCommand(scratch_, Args({"--slurm", "-j", "2"}, inputs, slurm_out_.path()));
  const Outcome local = RunCommand(scratch_, Args({"-j", "2"}, inputs, local_out_.path()));
  EXPECT_EQ(slurm.status, 1) << slurm.err;
  EXPECT_EQ(local.status, 1) << local.err;
  EXPECT_EQ(Summary(slurm.err), Summary(local.err));
  EXPECT_NE(slurm.err.find("summary: 4 done, 1 failed"), std::string::npos) << slurm.err;
  EXPECT_NE(slurm.err.find("broken.mov → broken.mov: export failed: "), std::string::npos) << slurm.err;

  // The same files, and nothing else (no manifest, no task files).
  EXPECT_EQ(DirectoryEntries(slurm_out_.path()), DirectoryEntries(local_out_.path()));
  EXPECT_EQ(DirectoryEntries(slurm_out_.path()).size(), 4u);
  for (const std::string& name : DirectoryEntries(slurm_out_.path())) {
    const testing_support::MediaProbe p = testing_support::ProbeMedia(slurm_out_.File(name));
    ASSERT_TRUE(p.ok) << name << ": " << p.error;
    EXPECT_NEAR(p.duration_s, 2.0, 0.1) << name;
    EXPECT_EQ(p.decode_errors, 0) << name;
    EXPECT_EQ(p.width, 320);
  }
}

// An upload handed the output's path has its name reserved when planned;
// the task, planning again, takes it.
TEST_F(ClusterTest, JsonEventsEndWithTheLocalSummaryLine) {
  const std::vector<std::string> inputs = Clips(2, 1);
  const Outcome r =
      RunCommand(scratch_, Args({"--slurm", "--json", "-j", "2", "--upload", "true", "--upload-arg", "{}"},
                                inputs, slurm_out_.path()));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"event\":\"state\",\"job\":2,\"state\":\"uploading\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"event\":\"state\",\"job\":2,\"state\":\"succeeded\""), std::string::npos) << r.out;
  EXPECT_EQ(DirectoryEntries(slurm_out_.path()), (std::vector<std::string>{"clip1.mov", "clip2.mov"}));
  const size_t last = r.out.rfind("{\"t\":");
  ASSERT_NE(last, std::string::npos);
  EXPECT_NE(
      r.out.find("\"event\":\"summary\",\"succeeded\":2,\"failed\":0,\"cancelled\":0,\"exitStatus\":0", last),
      std::string::npos)
      << r.out.substr(last);
}

// Ctrl-C: scancel, every task ends and cleans up, nothing is left.
TEST_F(ClusterTest, InterruptCancelsEveryTaskAndLeavesNothing) {
  const std::vector<std::string> inputs = Clips(4, 20, 1280, 720);
  ChildProcess run(Args({"--slurm", "-j", "2"}, inputs, slurm_out_.path()),
                   ChildStreams{"", scratch_.File("int.out"), scratch_.File("int.err")});
  ASSERT_GT(run.pid(), 0);
  // Until a task's agent encodes.
  std::string job_id;
  bool encoding = false;
  for (int i = 0; i < 600 && !encoding; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (job_id.empty()) job_id = JobIdIn(slurm_out_.path());
    for (const std::string& name : DirectoryEntries(slurm_out_.path())) {
      if (name.find(".task-") != std::string::npos)
        encoding =
            encoding || ReadFileOrEmpty(slurm_out_.File(name)).find("\"progress\"") != std::string::npos;
    }
  }
  ASSERT_TRUE(encoding) << ReadFileOrEmpty(scratch_.File("int.err"));
  ASSERT_FALSE(job_id.empty());
  kill(run.pid(), SIGINT);
  EXPECT_EQ(run.Wait(), 130) << ReadFileOrEmpty(scratch_.File("int.err"));
  const std::string err = ReadFileOrEmpty(scratch_.File("int.err"));
  EXPECT_NE(err.find("summary: 0 done, 4 cancelled"), std::string::npos) << err;
  EXPECT_EQ(DirectoryEntries(slurm_out_.path()), std::vector<std::string>());
  EXPECT_EQ(Squeue(job_id), "");
}

// A batch sbatch refuses is an error before anything stays written.
TEST_F(ClusterTest, ABatchSbatchRefusesLeavesNothing) {
  const std::vector<std::string> inputs = Clips(1, 1);
  const Outcome refused = RunCommand(
      scratch_, Args({"--slurm", "--slurm-opt=--partition=no-such-partition"}, inputs, slurm_out_.path()));
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("sbatch refused the batch: "), std::string::npos) << refused.err;
  EXPECT_EQ(DirectoryEntries(slurm_out_.path()), std::vector<std::string>());
}

TEST_F(ClusterTest, DetachThenFollow) {
  const std::vector<std::string> inputs = Clips(3, 1);
  const Outcome submitted =
      RunCommand(scratch_, Args({"--slurm-detach", "-j", "2"}, inputs, slurm_out_.path()));
  ASSERT_EQ(submitted.status, 0) << submitted.err;
  // "job ID\nmanifest PATH\n"
  std::istringstream words(submitted.out);
  std::string job_word, job_id, manifest_word, manifest;
  words >> job_word >> job_id >> manifest_word >> manifest;
  ASSERT_EQ(job_word, "job") << submitted.out;
  ASSERT_EQ(manifest_word, "manifest") << submitted.out;
  EXPECT_EQ(std::filesystem::path(manifest).parent_path(), slurm_out_.path());

  const Outcome followed = RunCommand(scratch_, {Command(), "--slurm-follow", manifest});
  EXPECT_EQ(followed.status, 0) << followed.err;
  EXPECT_NE(followed.err.find("summary: 3 done"), std::string::npos) << followed.err;
  EXPECT_EQ(DirectoryEntries(slurm_out_.path()),
            (std::vector<std::string>{"clip1.mov", "clip2.mov", "clip3.mov"}));
  EXPECT_EQ(SqueueOnceLeft(job_id), "");

  const Outcome again = RunCommand(scratch_, {Command(), "--slurm-follow", manifest});
  EXPECT_EQ(again.status, 2);
  EXPECT_NE(again.err.find("cannot read " + manifest), std::string::npos) << again.err;
}

// A manifest naming a job the controller never had: the follow fails the
// job with squeue's own words, not with a state Slurm never gave.
TEST_F(ClusterTest, FollowingAJobSlurmDoesNotKnowSaysWhatSqueueSaid) {
  const std::string manifest = slurm_out_.File("movie-export-1.batch");
  testing_support::WriteFile(manifest,
                             "task\t/in/clip.mov\t" + slurm_out_.File("clip.mp4") + "\njob\t999999\n");
  const Outcome r = RunCommand(scratch_, {Command(), "--slurm-follow", manifest});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("export failed: Slurm no longer knows its task (squeue: "), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Invalid job id"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("COMPLETED"), std::string::npos) << r.err;
}

// No controller, or no Slurm at all: a clear error, exit 2, nothing written.
TEST(SlurmAbsent, IsAClearErrorAndWritesNothing) {
  TempDir dir, out, scratch;
  const std::string clip = testing_support::TestMovie(testing_support::SmallMovieOptions());
  const std::string conf = dir.File("slurm.conf");
  // A controller on a port nobody listens on.
  testing_support::WriteFile(conf,
                             "ClusterName=absent\nSlurmctldHost=localhost(127.0.0.1)\nSlurmctldPort=1\n"
                             "AuthType=auth/munge\nAuthInfo=socket=" +
                                 dir.File("munge.socket") +
                                 "\nNodeName=node1 CPUs=1 State=UNKNOWN\n"
                                 "PartitionName=debug Nodes=node1 Default=YES\n");
  struct Case {
    const char* name;
    std::vector<std::string> env;
    const char* words;
  };
  const Case cases[] = {
      {"no controller", {"SLURM_CONF=" + conf}, "the Slurm controller cannot be reached (scontrol ping: "},
      {"no Slurm", {"PATH=" + dir.path()}, "--slurm: no sbatch in PATH"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"env"};
    args.insert(args.end(), c.env.begin(), c.env.end());
    args.insert(args.end(), {Command(), "--slurm", "-j", "2", clip, clip, out.path()});
    const Outcome r = RunCommand(scratch, args);
    EXPECT_EQ(r.status, 2) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.words), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(DirectoryEntries(out.path()), std::vector<std::string>()) << c.name;
  }
}

}  // namespace
