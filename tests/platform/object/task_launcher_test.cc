/*
 * Starts real programs with LaunchAndWait and checks the TaskOutcome it returns: the status,
 * whether the program started, and an error text that is empty exactly when it did. What a child
 * receives can be seen only from inside it, so the second test launches upload-probe, which writes
 * its open descriptors and arguments to a file for the test to compare.
 */
#include "platform/object/task_launcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"

namespace {

using object::LaunchAndWait;
using object::TaskOutcome;
using testing_support::TempDir;

std::string Probe() { return testing_support::BuiltBinary("tests/platform/object/upload-probe"); }

TEST(TaskLauncherTest, StatusOfEachWayAProgramEnds) {
  TempDir dir;
  testing_support::WriteFile(dir.File("plain.txt"), "#!/bin/sh\nexit 0\n");  // not executable
  chmod(dir.File("plain.txt").c_str(), 0644);
  // Statuses follow the shell's convention: 127 for a program that is not found, 126 for one found
  // but not executable, 128 plus the signal number for a killed one, so SIGKILL gives 137. The
  // length 7 keeps the NUL inside the last argument, which must stop the launch.
  struct Case {
    const char* what;
    std::string program;
    std::vector<std::string> args;
    int status;
    bool started;
  } cases[] = {
      {"exits 0", "/bin/sh", {"-c", "exit 0"}, 0, true},
      {"exits 3", "/bin/sh", {"-c", "exit 3"}, 3, true},
      {"killed", "/bin/sh", {"-c", "kill -KILL $$"}, 128 + 9, true},
      {"missing", dir.File("nothing here"), {}, 127, false},
      {"missing directory", dir.File("no/such/tool"), {}, 127, false},
      {"not executable", dir.File("plain.txt"), {}, 126, false},
      {"a directory", dir.path(), {}, 126, false},
      {"empty path", "", {}, 127, false},
      {"NUL in an argument", "/bin/sh", {"-c", std::string("exit 0\0", 7)}, 127, false},
  };
  for (const Case& c : cases) {
    const TaskOutcome outcome = LaunchAndWait(c.program, c.args);
    EXPECT_EQ(outcome.status, c.status) << c.what;
    EXPECT_EQ(outcome.started, c.started) << c.what;
    EXPECT_EQ(outcome.error.empty(), c.started) << c.what << ": " << outcome.error;
  }
}

TEST(TaskLauncherTest, EachArgumentArrivesWholeAndOnlyStandardDescriptorsSurvive) {
  TempDir dir;
  // Descriptors of ours that are not close-on-exec, as a careless caller
  // might leave them: none of them may reach the child.
  const int plain = open("/dev/null", O_RDONLY);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // With 0 to 2 already taken, plain lies outside the standard range, so the probe's line "0 1 2"
  // really shows that it was not inherited.
  ASSERT_GE(plain, 3);
  const std::vector<std::string> args = {dir.File("report"), "two words", "\"double\" and 'single'",
                                         "$(touch x); `id`", "*",         ""};
  const TaskOutcome outcome = LaunchAndWait(Probe(), args);
  close(plain);
  close(pair[0]);
  close(pair[1]);
  ASSERT_EQ(outcome.status, 0) << outcome.error;
  EXPECT_EQ(testing_support::ReadFileOrEmpty(dir.File("report")),
            "0 1 2\ntwo words\n\"double\" and 'single'\n$(touch x); `id`\n*\n\n");
}

}  // namespace
