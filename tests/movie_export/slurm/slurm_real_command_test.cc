// The real movie-export in its Slurm mode, handed manifests and task files
// it must not trust, with Slurm's commands replaced on PATH by scripts that
// log how they were called. --slurm-follow: special files are refused in
// words and never read, a manifest that is not data is refused naming its
// line before Slurm is asked anything, nothing outside the manifest's
// directory is touched, and Slurm's own words are what a message says. An
// array task writes through no planted name; a submission whose outputs
// would lie in several directories writes nothing. Every case runs under a
// time limit (a hang fails it) and, where the sanitizers allow, under an
// address-space limit (so does an unbounded read).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/marked_movie.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::BuiltBinary;
using testing_support::FileExists;
using testing_support::ReadFileOrEmpty;
using testing_support::TempDir;
using testing_support::WriteFile;

constexpr char kForgotten[] = "slurm_load_jobs error: Invalid job id specified";

// Slurm's commands as scripts in a directory of their own.
class FakeSlurm {
 public:
  FakeSlurm() {
    Script("scontrol", "echo 'Slurmctld(primary) at fake is UP'");
    Script("squeue", std::string("echo 'squeue: error: ") + kForgotten + "' >&2; exit 1");
    Script("sacct", "echo 'sacct: error: Slurm accounting storage is disabled' >&2; exit 1");
    Script("scancel", "exit 0");
    Script("sbatch", "exit 1");
  }
  const std::string& path() const { return dir_.path(); }
  std::string calls() const { return ReadFileOrEmpty(log_); }
  void Answer(const std::string& name, const std::string& body) { Script(name, body); }
  /// sbatch answers the nth call with answers[n] (a shell command).
  void SbatchAnswers(const std::vector<std::string>& answers) {
    std::string body = "n=$(cat '" + dir_.File("sbatch.count") + "' 2>/dev/null || echo 0)\n";
    body += "echo $((n + 1)) > '" + dir_.File("sbatch.count") + "'\ncase $n in\n";
    for (size_t i = 0; i < answers.size(); ++i) body += std::to_string(i) + ") " + answers[i] + ";;\n";
    Script("sbatch", body + "esac");
  }
  void Script(const std::string& name, const std::string& body) {
    const std::string file = dir_.File(name);
    WriteFile(file, "#!/bin/sh\necho \"" + name + " $*\" >> '" + log_ + "'\n" + body + "\n");
    chmod(file.c_str(), 0755);
  }
  TempDir dir_;
  std::string log_ = dir_.File("calls.log");
};

struct Outcome {
  int status = -1;
  std::string err;
};

// Runs movie-export with command_args and, on top of our environment,
// environment (NAME=VALUE) and the fake Slurm first in PATH.
Outcome RunMovieExport(const FakeSlurm& slurm, const TempDir& scratch,
                       const std::vector<std::string>& command_args,
                       const std::string& environment = "EA_UNUSED=") {
  std::vector<std::string> args = {"timeout", "--kill-after=5", "60"};
#if !defined(__SANITIZE_ADDRESS__)
  args.insert(args.end(), {"prlimit", "--as=" + std::to_string(1u << 30), "--"});
#endif
  args.insert(args.end(), {"env", environment, "PATH=" + slurm.path() + ":/usr/bin:/bin",
                           BuiltBinary("movie_export/movie-export")});
  args.insert(args.end(), command_args.begin(), command_args.end());
  Outcome r;
  r.status = testing_support::RunChild(args, {"", scratch.File("out"), scratch.File("err")}, nullptr, true);
  r.err = ReadFileOrEmpty(scratch.File("err"));
  return r;
}

std::string Manifest(const std::string& output, const std::string& job_line = "job\t999999") {
  return "# movie-export batch for Slurm\ntask\t/in/clip.mov\t" + output + "\t--format=mp4\n" + job_line +
         "\n";
}

TEST(SlurmFollowCommandTest, InputsThatAreNotDataAreRefusedAndNothingIsTouched) {
  struct Case {
    const char* name;
    // Lays the case out in dir (elsewhere: another directory, holding an
    // empty "victim"); returns the manifest to follow.
    std::function<std::string(const TempDir& dir, const TempDir& elsewhere)> lay_out;
    int status;
    std::string words;
    bool slurm_asked;
  };
  const auto events = [](const TempDir& dir, const std::string& line) {
    WriteFile(dir.File("m.task-0.jsonl"), line + "\n");
  };
  const std::string state = "{\"t\":1,\"event\":\"state\",\"job\":1,\"state\":";
  const Case cases[] = {
      {"a FIFO, its name shown in its terminal form",
       [](const TempDir& dir, const TempDir&) {
         mkfifo(dir.File("m\x1b[2J.batch").c_str(), 0644);
         return dir.File("m\x1b[2J.batch");
       },
       2, "m\\x1b[2J.batch is a FIFO, not a manifest", false},
      {"/dev/zero", [](const TempDir&, const TempDir&) { return std::string("/dev/zero"); }, 2,
       "/dev/zero is a character device, not a manifest", false},
      {"a link to /dev/zero",
       [](const TempDir& dir, const TempDir&) {
         symlink("/dev/zero", dir.File("m.batch").c_str());
         return dir.File("m.batch");
       },
       2, "m.batch is a character device, not a manifest", false},
      {"an output elsewhere",
       [](const TempDir& dir, const TempDir& elsewhere) {
         WriteFile(dir.File("m.batch"), Manifest(elsewhere.File("victim")));
         return dir.File("m.batch");
       },
       2, "m.batch: line 2 names an output outside the manifest's directory", false},
      {"a job id that is an option",
       [](const TempDir& dir, const TempDir&) {
         WriteFile(dir.File("m.batch"), Manifest(dir.File("clip.mp4"), "job\t--user=root"));
         return dir.File("m.batch");
       },
       2, "m.batch: line 3 holds no Slurm job id", false},
      {"a job id with a carriage return",
       [](const TempDir& dir, const TempDir&) {
         WriteFile(dir.File("m.batch"), Manifest(dir.File("clip.mp4"), "job\t5\r"));
         return dir.File("m.batch");
       },
       2, "m.batch: line 3 holds no Slurm job id", false},
      {"a job id with a command",
       [](const TempDir& dir, const TempDir&) {
         WriteFile(dir.File("m.batch"), Manifest(dir.File("clip.mp4"), "job\t1; touch pwned"));
         return dir.File("m.batch");
       },
       2, "m.batch: line 3 holds no Slurm job id", false},
      {"an events file naming an output elsewhere",
       [&](const TempDir& dir, const TempDir& elsewhere) {
         WriteFile(dir.File("m.batch"), Manifest(dir.File("clip.mp4")));
         events(dir, state + "\"running\",\"output\":\"" + elsewhere.File("victim") + "\"}");
         return dir.File("m.batch");
       },
       2, "m.task-0.jsonl line 1: its \"output\" is not the task's output", true},
      {"an events file that is a FIFO",
       [](const TempDir& dir, const TempDir&) {
         WriteFile(dir.File("m.batch"), Manifest(dir.File("clip.mp4")));
         mkfifo(dir.File("m.task-0.jsonl").c_str(), 0644);
         return dir.File("m.batch");
       },
       2, "m.task-0.jsonl is a FIFO, not an events file", true},
      {"an events file that is a link to /dev/zero",
       [](const TempDir& dir, const TempDir&) {
         WriteFile(dir.File("m.batch"), Manifest(dir.File("clip.mp4")));
         symlink("/dev/zero", dir.File("m.task-0.jsonl").c_str());
         return dir.File("m.batch");
       },
       2, "m.task-0.jsonl is a symbolic link, not an events file", true},
      {"a forged success of 1e300 bytes",
       [&](const TempDir& dir, const TempDir&) {
         WriteFile(dir.File("m.batch"), Manifest(dir.File("clip.mp4")));
         events(dir, state + "\"succeeded\",\"bytes\":1e300,\"exitStatus\":0}");
         return dir.File("m.batch");
       },
       2, "m.task-0.jsonl line 1: \"bytes\" is not a whole number", true},
      {"a forged success without its output",
       [&](const TempDir& dir, const TempDir&) {
         WriteFile(dir.File("m.batch"), Manifest(dir.File("clip.mp4")));
         events(dir, state + "\"succeeded\",\"bytes\":1000,\"exitStatus\":0}");
         return dir.File("m.batch");
       },
       1, "no output was written to ", true},
      {"a job Slurm has forgotten",
       [](const TempDir& dir, const TempDir&) {
         WriteFile(dir.File("m.batch"), Manifest(dir.File("clip.mp4")));
         return dir.File("m.batch");
       },
       1, std::string("export failed: Slurm no longer knows its task (squeue: ") + kForgotten + ")", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSlurm slurm;
    TempDir dir, elsewhere, scratch;
    WriteFile(elsewhere.File("victim"), "");
    const std::string manifest = c.lay_out(dir, elsewhere);
    const std::vector<std::string> laid_out = testing_support::DirectoryEntries(dir.path());
    const Outcome r = RunMovieExport(slurm, scratch, {"--slurm-follow", manifest});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("COMPLETED"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("1 done"), std::string::npos) << r.err;
    EXPECT_TRUE(FileExists(elsewhere.File("victim")));
    const std::string calls = slurm.calls();
    EXPECT_EQ(calls.find("scancel"), std::string::npos) << calls;
    if (!c.slurm_asked) {
      EXPECT_EQ(calls, "");
    }
    // A refused manifest stays where it was, and so does everything beside it.
    if (c.status == 2) {
      EXPECT_EQ(testing_support::DirectoryEntries(dir.path()), laid_out);
    }
  }
}

// An array task writes its events and log only into files of its own: a
// link or a FIFO planted at their names is neither followed nor waited on.
TEST(SlurmTaskCommandTest, PlantedTaskFilesAreNotWrittenThrough) {
  for (const bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "a FIFO" : "a link");
    FakeSlurm slurm;
    TempDir dir, elsewhere, scratch;
    WriteFile(dir.File("m.batch"), Manifest(dir.File("clip.mp4")));
    WriteFile(elsewhere.File("precious"), "keep");
    const std::string events = dir.File("m.task-0.jsonl");
    if (fifo) {
      mkfifo(events.c_str(), 0644);
    } else {
      symlink(elsewhere.File("precious").c_str(), events.c_str());
    }
    const Outcome r =
        RunMovieExport(slurm, scratch, {"--slurm-task", dir.File("m.batch")}, "SLURM_ARRAY_TASK_ID=0");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(events), std::string::npos) << r.err;
    EXPECT_EQ(ReadFileOrEmpty(elsewhere.File("precious")), "keep");
  }
}

// The follower touches files in the manifest's directory only, so a batch
// whose outputs would lie in several is refused before anything is written.
TEST(SlurmSubmitCommandTest, OutputsInSeveralDirectoriesAreRefusedBeforeAnythingIsWritten) {
  FakeSlurm slurm;
  TempDir a, b, scratch;
  WriteFile(a.File("x.mov"), "x");
  WriteFile(b.File("y.mov"), "y");
  const Outcome r = RunMovieExport(
      slurm, scratch, {"--slurm", "-j", "2", "--format", "mp4", a.File("x.mov"), b.File("y.mov")});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("--slurm writes every output into the manifest's directory " + a.path()),
            std::string::npos)
      << r.err;
  EXPECT_EQ(slurm.calls().find("sbatch"), std::string::npos) << slurm.calls();
  EXPECT_EQ(testing_support::DirectoryEntries(a.path()), std::vector<std::string>{"x.mov"});
  EXPECT_EQ(testing_support::DirectoryEntries(b.path()), std::vector<std::string>{"y.mov"});
}

// A split export goes to Slurm as the parts' array and its join's job,
// which waits for exactly those tasks; the parts take a node each where the
// cluster has enough. A join sbatch refuses cancels the array and leaves
// nothing behind.
TEST(SlurmSubmitCommandTest, ASplitExportIsTheArrayAndAJoinThatWaitsForIt) {
  testing_support::MarkedMovieOptions o;
  o.duration_s = 12;
  o.output_args = {"-c:v", "libx264", "-g", "30", "-c:a", "aac"};
  const std::string source = testing_support::MarkedMovie(o);
  ASSERT_FALSE(source.empty());
  const std::string refusal =
      "echo 'sbatch: error: Batch job submission failed: Job dependency problem' >&2; exit 1";
  const struct {
    const char* name;
    std::vector<std::string> sbatch;
    const char* sinfo;  // its output
    int status;
    const char* array;  // how the array's sbatch starts
    const char* join;   // how the join's starts ("": not submitted)
    const char* scancel;
  } cases[] = {
      {"one node",
       {"echo 1234", "echo 1235"},
       "node1\n",
       0,
       "sbatch --parsable --array=0-3%2 --job-name=movie-export --output",
       "sbatch --parsable --array=4 --job-name=movie-export-join "
       "--dependency=afterok:1234_0:1234_1:1234_2:1234_3 "
       "--kill-on-invalid-dep=yes --output",
       ""},
      {"a node each",
       {"echo '1234;farm'", "echo 1235"},
       "node1\nnode2\nnode2\n",
       0,
       "sbatch --parsable --array=0-3%2 --job-name=movie-export --exclusive --output",
       "--array=4 ",
       ""},
      {"the join refused", {"echo 1234", refusal}, "", 2, "--array=0-3%2 ", "--array=4 ", "scancel 1234\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSlurm slurm;
    slurm.SbatchAnswers(c.sbatch);
    slurm.Answer("sinfo", std::string("printf '") + c.sinfo + "'");
    TempDir out, scratch;
    const Outcome r = RunMovieExport(
        slurm, scratch, {"--slurm-detach", "--split", "3", "-j", "2", "--format", "mp4", source, out.path()});
    EXPECT_EQ(r.status, c.status) << r.err;
    const std::string calls = slurm.calls();
    EXPECT_NE(calls.find(c.array), std::string::npos) << calls;
    EXPECT_NE(calls.find(c.join), std::string::npos) << calls;
    EXPECT_EQ(calls.find("scancel") == std::string::npos, !*c.scancel) << calls;
    if (*c.scancel) {
      EXPECT_NE(calls.find(c.scancel), std::string::npos) << calls;
    }
    const std::vector<std::string> left = testing_support::DirectoryEntries(out.path());
    if (c.status == 0) {
      const std::string printed = ReadFileOrEmpty(scratch.File("out"));
      EXPECT_NE(printed.find("job 1234\nmanifest "), std::string::npos) << printed;
      EXPECT_NE(printed.find("\njoin job 1235\n"), std::string::npos) << printed;
      ASSERT_EQ(left.size(), 2u);  // the manifest, and the parts' directory it names
      EXPECT_EQ(left[0].rfind(".movie-export-parts-", 0), 0u) << left[0];
    } else {
      EXPECT_NE(r.err.find("sbatch refused the batch: Batch job submission failed: Job dependency problem"),
                std::string::npos)
          << r.err;
      EXPECT_EQ(left, std::vector<std::string>{});
    }
  }
}

}  // namespace
