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

 private:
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

}  // namespace
