// The psamp command, run as people run it.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/sampler/psamp_child.h"
#include "tests/support/temp_dir.h"

namespace {

// Runs the built psamp program through a shell and checks its exit status and its text against the
// live system. Psamp collects both in a CommandRun, Lines splits plain output for the layout
// tests, and PythonReads hands JSON to an independent parser. Running processes vary between runs,
// so the tests check prefixes, order and counts, and compare exact values for a Child they start
// themselves.
struct CommandRun {
  int status = -1;
  std::string out;
};

// Runs psamp with `arguments` through the shell, standard error into standard output.
CommandRun Psamp(const std::string& arguments) {
  CommandRun run;
  const std::string command = testing_support::BuiltBinary("sampler/psamp") + " " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char block[4096];
  size_t got;
  while ((got = fread(block, 1, sizeof(block), pipe)) > 0) run.out.append(block, got);
  const int status = pclose(pipe);
  // pclose returns a wait status, from which the exit code must be extracted. -1 stands for a
  // shell that did not exit normally, and no real exit code can equal it.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A final newline adds no empty entry, so five terminated lines give a size of 5.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Checks `json` with Python's own reader and prints what `expression` gives for the object `o`.
std::string PythonReads(const std::string& json, const std::string& expression) {
  testing_support::TempDir dir;
  testing_support::WriteFile(dir.File("sample.json"), json);
  // The expression lands inside single quotes for the shell, so it must not contain one itself.
  const std::string command =
      "/usr/bin/python3 -c 'import json,sys\nfor line in open(sys.argv[1]):\n    o = json.loads(line)\n    "
      "print(" +
      expression + ")' " + dir.File("sample.json");
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char block[4096];
  size_t got;
  while ((got = fread(block, 1, sizeof(block), pipe)) > 0) out.append(block, got);
  pclose(pipe);
  return out;
}

TEST(PsampCommandTest, HostLinesOnly) {
  const CommandRun run = Psamp("-n 0");
  EXPECT_EQ(run.status, 0) << run.out;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 5u) << run.out;
  // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
  // test.
  EXPECT_EQ(lines[0].rfind("Processes: ", 0), 0u);
  EXPECT_EQ(lines[1].rfind("Load Avg: ", 0), 0u);
  EXPECT_EQ(lines[2].rfind("Memory: ", 0), 0u);
  EXPECT_EQ(lines[3].rfind("Network: ", 0), 0u);
  EXPECT_EQ(lines[4].rfind("Disks: ", 0), 0u);
}

TEST(PsampCommandTest, ATableRowPerProcess) {
  libpsamp_testing::Child child(3, 16, "-", 0, 0);
  ASSERT_TRUE(child.Start());
  const CommandRun run = Psamp("--sort pid");
  EXPECT_EQ(run.status, 0) << run.out;
  const std::vector<std::string> lines = Lines(run.out);
  // Index 6 is the header and rows start at 7, so more than 7 lines means at least one process.
  ASSERT_GT(lines.size(), 7u);
  EXPECT_NE(lines[6].find("PID"), std::string::npos);
  EXPECT_NE(lines[6].find("COMMAND"), std::string::npos);
  int previous_pid = 0;
  bool found = false;
  for (size_t i = 7; i < lines.size(); ++i) {
    std::istringstream row(lines[i]);
    int pid = 0, ppid = 0, threads = 0;
    std::string user, state, cpu, rprvt, rshrd, vsize, command;
    // Splitting at white space needs each earlier column to be one non-empty word; only the
    // command's first word is kept.
    row >> pid >> ppid >> user >> state >> threads >> cpu >> rprvt >> rshrd >> vsize >> command;
    // Strict growth also rules out a pid listed twice, and a row without a leading number reads as
    // 0 and fails.
    EXPECT_GT(pid, previous_pid) << lines[i];
    previous_pid = pid;
    if (pid == child.pid()) {
      found = true;
      EXPECT_EQ(ppid, getpid());
      EXPECT_EQ(state, "sleeping");
      EXPECT_EQ(threads, 3);
      EXPECT_EQ(command, "psamp_child");
      EXPECT_EQ(rprvt.back(), 'M') << "16 MiB of private memory: " << rprvt;
    }
  }
  EXPECT_TRUE(found) << run.out;
}

TEST(PsampCommandTest, RepeatedSamplesAsJson) {
  const CommandRun run = Psamp("--json -n 3 --sort mem --interval 0.2 --count 2");
  EXPECT_EQ(run.status, 0) << run.out;
  ASSERT_EQ(Lines(run.out).size(), 2u) << run.out;
  EXPECT_EQ(
      PythonReads(run.out,
                  "o[\"sample\"], o[\"per_second\"], len(o[\"rows\"]), "
                  "[r[\"rprvt\"] + r[\"rshrd\"] for r in o[\"rows\"]] == sorted([r[\"rprvt\"] + r[\"rshrd\"] "
                  "for r in o[\"rows\"]], reverse=True), o[\"processes\"] > 0"),
      "1 False 3 True True\n2 True 3 True True\n");
}

TEST(PsampCommandTest, UsageErrors) {
  // `--count 2` is refused on its own, though the test above passes it together with `--interval`.
  for (const char* arguments : {"--sort size", "--count 2", "-n many", "--interval 0", "--frobnicate"}) {
    const CommandRun run = Psamp(arguments);
    EXPECT_EQ(run.status, 2) << arguments;
    EXPECT_NE(run.out.find("usage: psamp"), std::string::npos) << arguments;
  }
  const CommandRun help = Psamp("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--interval"), std::string::npos);
}

}  // namespace
