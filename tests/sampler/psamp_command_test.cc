// The psamp command, run as people run it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/text/utf8.h"
#include "tests/sampler/psamp_child.h"
#include "tests/support/temp_dir.h"

namespace {

// The status stays -1 when the pipe could not be opened or the shell was ended by a signal, so
// neither can pass for an exit status of psamp.
struct CommandRun {
  int status = -1;
  std::string out;
};

// Runs psamp with `arguments` through the shell, standard error into standard output; a run that
// has not ended after two minutes is killed and reads as status 124.
CommandRun Psamp(const std::string& arguments) {
  CommandRun run;
  // The arguments go in unquoted: the shell splits them at spaces and would act on any special
  // character in them.
  const std::string command =
      "timeout -k 5 120 " + testing_support::BuiltBinary("sampler/psamp") + " " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char block[4096];
  size_t got;
  while ((got = fread(block, 1, sizeof(block), pipe)) > 0) run.out.append(block, got);
  // The output has been read to its end first; closing the pipe earlier could end psamp with
  // SIGPIPE and change the status that pclose collects.
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// A final newline adds no empty entry, while an empty line in the middle keeps its place:
// "a\n\nb\n" gives three entries. The fixed indexes in the tests depend on this.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Checks `json` with Python's own reader and prints what `expression` gives for the object `o`.
std::string PythonReads(const std::string& json, const std::string& expression) {
  testing_support::TempDir dir;
  testing_support::WriteFile(dir.File("sample.json"), json);
  // The script stands in single quotes for the shell, so an expression must use double quotes
  // only. The print sits inside the loop, giving one line of output for each line of JSON.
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
  // Calling rfind with position 0 tries only the start of the line, so a result of 0 means the
  // line begins with that label.
  EXPECT_EQ(lines[0].rfind("Processes: ", 0), 0u);
  EXPECT_EQ(lines[1].rfind("Load Avg: ", 0), 0u);
  EXPECT_EQ(lines[2].rfind("Memory: ", 0), 0u);
  EXPECT_EQ(lines[3].rfind("Network: ", 0), 0u);
  EXPECT_EQ(lines[4].rfind("Disks: ", 0), 0u);
}

TEST(PsampCommandTest, ATableRowPerProcess) {
  // Three threads counting the main one, 16 MiB of private memory, no shared file. Start returns
  // once every thread sleeps, so the state and thread count checked below are settled before psamp
  // looks.
  libpsamp_testing::Child child(3, 16, "-", 0, 0);
  ASSERT_TRUE(child.Start());
  const CommandRun run = Psamp("--sort pid");
  EXPECT_EQ(run.status, 0) << run.out;
  const std::vector<std::string> lines = Lines(run.out);
  // Guards the indexes below: the column titles are at 6 and the rows start at 7, so at least one
  // row must exist.
  ASSERT_GT(lines.size(), 7u);
  EXPECT_NE(lines[6].find("PID"), std::string::npos);
  EXPECT_NE(lines[6].find("COMMAND"), std::string::npos);
  int previous_pid = 0;
  bool found = false;
  for (size_t i = 7; i < lines.size(); ++i) {
    std::istringstream row(lines[i]);
    int pid = 0, ppid = 0, threads = 0;
    std::string user, state, cpu, rprvt, rshrd, vsize, command;
    row >> pid >> ppid >> user >> state >> threads >> cpu >> rprvt >> rshrd >> vsize >> command;
    // Strictly rising pids show both the sort order and that no process has two rows. A line that
    // does not begin with a number reads as pid 0 and fails here too.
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
  // Each sample prints its number, whether its figures are per second (false for the first, true
  // for the second), its row count, and whether the rows equal their own copy sorted by private
  // plus shared memory, largest first.
  EXPECT_EQ(
      PythonReads(run.out,
                  "o[\"sample\"], o[\"per_second\"], len(o[\"rows\"]), "
                  "[r[\"rprvt\"] + r[\"rshrd\"] for r in o[\"rows\"]] == sorted([r[\"rprvt\"] + r[\"rshrd\"] "
                  "for r in o[\"rows\"]], reverse=True), o[\"processes\"] > 0"),
      "1 False 3 True True\n2 True 3 True True\n");
}

TEST(PsampCommandTest, UsageErrors) {
  // "--count 2" is refused on its own, though the test above passes it together with --interval.
  for (const char* arguments : {"--sort size", "--count 2", "-n many", "--interval 0", "--frobnicate"}) {
    const CommandRun run = Psamp(arguments);
    EXPECT_EQ(run.status, 2) << arguments;
    EXPECT_NE(run.out.find("usage: psamp"), std::string::npos) << arguments;
  }
  const CommandRun help = Psamp("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--interval"), std::string::npos);
}

// A child of this process that has taken `name` as its command name and sleeps until killed.
class NamedChild {
 public:
  // Returns only after the child has sent a byte, which it does once it has its new name; without
  // that wait psamp could still see the old one. After a failure pid() is -1.
  explicit NamedChild(const std::string& name) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      // Linux keeps at most 15 bytes of a command name and cuts the rest, so a test name must fit
      // in that to be shown whole.
      prctl(PR_SET_NAME, name.c_str());
      if (write(ready[1], "r", 1) != 1) _exit(1);
      // The child must not leave the constructor, or it would go on to run the test as a second
      // copy.
      for (;;) pause();
    }
    // With our copy of the write end closed, the read below returns 0 if the child dies before
    // writing, instead of blocking for ever.
    close(ready[1]);
    char byte;
    if (pid_ > 0 && read(ready[0], &byte, 1) != 1) Kill();
    close(ready[0]);
  }
  ~NamedChild() { Kill(); }
  NamedChild(const NamedChild&) = delete;
  NamedChild& operator=(const NamedChild&) = delete;
  pid_t pid() const { return pid_; }

 private:
  void Kill() {
    // The guard also keeps -1 away from kill, which would take it as every process we may signal.
    // Resetting pid_ after the reaping makes a second call harmless.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid_ = -1;
};

// Any local user can name a process so that it drives the terminal of whoever runs psamp, or
// splits a row: the table shows every name in its terminal form, one row per process, and the
// JSON is UTF-8 that Python reads back.
TEST(PsampCommandTest, HostileProcessNames) {
  struct Name {
    std::string name, shown, json_hex;  // json_hex: the UTF-8 Python reads back, in hex
  };
  // A lone 9b is not UTF-8: the table escapes the byte and the JSON has U+FFFD (efbfbd). The pair
  // c2 9b is valid UTF-8 for a control character, so the JSON keeps it and the table escapes both
  // bytes. The bytes ed a0 80 would encode a surrogate, which UTF-8 forbids, and each becomes its
  // own U+FFFD. Literals are split after 9b because the 2 would otherwise count as another hex
  // digit.
  const std::vector<Name> names = {
      {"e\x1b[2Jx", "e\\x1b[2Jx", "651b5b324a78"},
      {"\x1b]0;pw\x07", "\\x1b]0;pw\\x07", "1b5d303b707707"},
      {"a\rb\bc", "a\\x0db\\x08c", "610d620863"},
      {"\x9b"
       "2J",
       "\\x9b2J", "efbfbd324a"},
      {"\xc2\x9b"
       "2J",
       "\\xc2\\x9b2J", "c29b324a"},
      {"z\xed\xa0\x80z", "z\\xed\\xa0\\x80z", "7aefbfbdefbfbdefbfbd7a"},
      {"a\nb", "a\\x0ab", "610a62"},
  };
  // Holds the children at the same indexes as names, and keeps them alive through both runs of
  // psamp.
  std::vector<std::unique_ptr<NamedChild>> children;
  for (const Name& n : names) {
    children.push_back(std::make_unique<NamedChild>(n.name));
    ASSERT_GT(children.back()->pid(), 0);
  }

  const CommandRun table = Psamp("--sort pid");
  ASSERT_EQ(table.status, 0) << table.out;
  EXPECT_TRUE(text::IsUtf8(table.out));
  for (size_t at = 0; at < table.out.size();) {
    const text::Utf8Char c = text::DecodeUtf8(table.out, at);
    // Newline is the one control character let through; the others below 0x20, DELETE and 0x80 to
    // 0x9f all fail.
    ASSERT_TRUE(c.code_point == '\n' || (c.code_point >= 0x20 && c.code_point != 0x7f &&
                                         !(c.code_point >= 0x80 && c.code_point <= 0x9f)))
        << "character " << c.code_point << " at byte " << at;
    at += c.length;
  }
  const std::vector<std::string> lines = Lines(table.out);
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string pid = std::to_string(children[i]->pid());
    bool found = false;
    for (const std::string& line : lines) {
      std::istringstream row(line);
      std::string first;
      row >> first;
      if (first != pid) continue;
      found = true;
      const std::string& shown = names[i].shown;
      // The row must end in the whole shown name with a space before it. Had the newline in "a\nb"
      // split the row, the line with the pid would end in "a" and fail.
      EXPECT_TRUE(line.size() > shown.size() &&
                  line.compare(line.size() - shown.size(), shown.size(), shown) == 0 &&
                  line[line.size() - shown.size() - 1] == ' ')
          << line;
    }
    EXPECT_TRUE(found) << "no row for " << names[i].shown;
  }

  const CommandRun json = Psamp("--json --sort pid");
  ASSERT_EQ(json.status, 0) << json.out;
  std::string wanted,
      expression = "[r[\"command\"].encode(\"utf-8\").hex() for r in o[\"rows\"] if r[\"pid\"] in (";
  // The rows come sorted by pid, so wanted, built in starting order, matches when the pids rise in
  // that order. The comma after each pid is valid in a Python tuple.
  for (size_t i = 0; i < names.size(); ++i) {
    expression += std::to_string(children[i]->pid()) + ",";
    wanted += (i ? " " : "") + names[i].json_hex;
  }
  EXPECT_EQ(PythonReads(json.out, "\" \".join(" + expression + ")])"), wanted + "\n");
}

// Output nobody can take ends the run with status 1 and says why, instead of sampling on for
// ever or reporting success. Each case is a shell script with $PSAMP and $ERR (psamp's standard
// error) set.
TEST(PsampCommandTest, FailedWritesEndTheRun) {
  struct Case {
    const char* what;
    const char* script;
    const char* message;
  };
  // An ignored SIGPIPE stays ignored in psamp, so its write fails with an error instead of the
  // signal ending it. PIPESTATUS[0] is psamp's status; the pipeline's own would be that of head.
  for (const Case& c : std::vector<Case>{
           {"reader gone, SIGPIPE ignored",
            "trap '' PIPE; \"$PSAMP\" --interval 0.1 2>\"$ERR\" | head -1 >/dev/null; exit ${PIPESTATUS[0]}",
            "psamp: cannot write to standard output: Broken pipe\n"},
           {"full disk", "\"$PSAMP\" -n 3 2>\"$ERR\" >/dev/full",
            "psamp: cannot write to standard output: No space left on device\n"},
           {"full disk, JSON", "\"$PSAMP\" --json 2>\"$ERR\" >/dev/full",
            "psamp: cannot write to standard output: No space left on device\n"},
           {"help to a full disk", "\"$PSAMP\" --help 2>\"$ERR\" >/dev/full",
            "psamp: cannot write to standard output: No space left on device\n"},
           {"closed standard output", "\"$PSAMP\" 2>\"$ERR\" >&-", "psamp: standard output is closed\n"},
       }) {
    testing_support::TempDir dir;
    ASSERT_TRUE(testing_support::WriteFile(dir.File("case.sh"), c.script));
    // Assignments in front of the command put both variables in its environment, where the script
    // finds them. It is run by bash because PIPESTATUS is not in plain sh.
    const std::string command = "PSAMP=" + testing_support::BuiltBinary("sampler/psamp") +
                                " ERR=" + dir.File("err") + " timeout -k 5 120 bash " + dir.File("case.sh");
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << c.what;
    EXPECT_NE(WEXITSTATUS(status), 124) << c.what << ": psamp did not end";
    EXPECT_EQ(WEXITSTATUS(status), 1) << c.what;
    // The whole of standard error is compared, so a repeated or additional message fails as well.
    EXPECT_EQ(testing_support::ReadFileOrEmpty(dir.File("err")), c.message) << c.what;
  }
}

}  // namespace
