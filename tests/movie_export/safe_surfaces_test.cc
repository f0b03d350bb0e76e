// What movie-export and its agents do with names another local user could
// plant and files that are not what they seem, through the real programs:
// nothing is written or read through a planted name, nothing waits for
// ever (every run is under a time-out, which fails the case), nothing is
// read without bound (every run is under an address-space limit), and each
// refusal is in words with the exit status the manual gives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/media/test_pattern.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_tmpfs.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::BuiltBinary;
using testing_support::FileExists;
using testing_support::ReadFileOrEmpty;
using testing_support::TempDir;
using testing_support::WriteFile;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// A run that outlives this is a hang: timeout(1) kills it, status 137.
constexpr char kTimeLimit[] = "60";
constexpr int kKilledByTimeout = 128 + 9;

struct RunResult {
  int status = -1;
  std::string err;
};

// movie-export with args, its standard input stdin_path, under the time-out
// and (unless sanitizers reserve their own huge address space) an
// address-space limit of 2 GiB; limits are more prlimit options, env
// NAME=VALUE entries for its environment.
RunResult MovieExport(const TempDir& logs, const std::vector<std::string>& args,
                      const std::vector<std::string>& limits = {}, const std::vector<std::string>& env = {},
                      const std::string& stdin_path = "/dev/null") {
  static int count = 0;
  const std::string err = logs.File("run-" + std::to_string(++count) + ".err");
  std::vector<std::string> argv{"env"};
  argv.insert(argv.end(), env.begin(), env.end());
  for (const char* a : {"timeout", "-s", "KILL", kTimeLimit, "prlimit"}) argv.push_back(a);
  if (!kSanitized) argv.push_back("--as=" + std::to_string(2ull << 30));
  argv.insert(argv.end(), limits.begin(), limits.end());
  argv.push_back("--");
  argv.push_back(BuiltBinary("movie_export/movie-export"));
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult r;
  r.status = testing_support::RunChild(argv, {stdin_path, "/dev/null", err}, nullptr, true);
  r.err = ReadFileOrEmpty(err);
  return r;
}

std::string MakeMovie(const TempDir& dir) {
  media::TestPatternOptions o;
  o.duration_s = 0.5;
  o.width = 64;
  o.height = 48;
  std::string error;
  const std::string path = dir.File("in.mov");
  EXPECT_TRUE(media::WriteTestPatternMovie(path, o, &error)) << error;
  return path;
}

std::string FileType(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "nothing";
  if (S_ISLNK(st.st_mode)) return "link";
  if (S_ISFIFO(st.st_mode)) return "fifo";
  if (S_ISDIR(st.st_mode)) return "dir";
  return "file of " + std::to_string(st.st_size) + " bytes";
}

class SafeSurfacesTest : public ::testing::Test {
 protected:
  TempDir dir_, logs_, elsewhere_;
  const std::string input_ = MakeMovie(dir_);
  const std::string victim_ = elsewhere_.File("victim");
  void SetUp() override { ASSERT_TRUE(WriteFile(victim_, "precious")); }
};

// What stands at an agent's results name is never written through nor
// opened: the job succeeds, the summary says the file was not read and why.
TEST_F(SafeSurfacesTest, PlantedResultsNames) {
  struct Case {
    const char* what;
    std::function<void(const std::string& name)> plant;
    std::string kept;   // what stands at the name afterwards
    std::string words;  // in the summary
  };
  const std::string victim = victim_, nowhere = elsewhere_.File("nowhere");
  const Case cases[] = {
      {"a link to another file", [&](const std::string& n) { symlink(victim.c_str(), n.c_str()); }, "link",
       "is a symbolic link, not a results file"},
      {"a dangling link", [&](const std::string& n) { symlink(nowhere.c_str(), n.c_str()); }, "link",
       "is a symbolic link, not a results file"},
      {"a FIFO", [](const std::string& n) { mkfifo(n.c_str(), 0644); }, "fifo",
       "is a FIFO, not a results file"},
      {"a link to /dev/zero", [](const std::string& n) { symlink("/dev/zero", n.c_str()); }, "link",
       "is a symbolic link, not a results file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir profile;
    const std::string name = profile.File("movie-export-1-out.wav.plist");
    c.plant(name);
    const RunResult r =
        MovieExport(logs_, {"--profile", profile.path(), input_, dir_.File("out.wav"), "--overwrite"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(FileType(name), c.kept);
    EXPECT_NE(r.err.find("results file not read (" + name + " " + c.words), std::string::npos) << r.err;
    EXPECT_EQ(ReadFileOrEmpty(victim_), "precious");
    EXPECT_FALSE(FileExists(nowhere));
    EXPECT_EQ(testing_support::DirectoryEntries(profile.path()),
              std::vector<std::string>{"movie-export-1-out.wav.plist"});
  }
}

// A measured job's figures: the results file written whole, the agent's
// peak memory its true peak even for a job of a tenth of a second.
TEST_F(SafeSurfacesTest, ProfileOfAShortJob) {
  TempDir profile;
  const RunResult r = MovieExport(logs_, {"--profile", profile.path(), input_, dir_.File("short.wav")});
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t at = r.err.find(", agent ");
  ASSERT_NE(at, std::string::npos) << r.err;
  double mb = 0;
  ASSERT_EQ(sscanf(r.err.c_str() + at, ", agent %lf MB resident at its peak", &mb), 1) << r.err;
  // The agent loads the media libraries for any export: megabytes, never
  // the few hundred kilobytes of a process that has not started its work.
  EXPECT_GT(mb, 4.0) << r.err;
  EXPECT_NE(ReadFileOrEmpty(profile.File("movie-export-1-short.wav.plist")).find("</plist>"),
            std::string::npos);
}

// A full disk leaves no empty results file behind.
TEST_F(SafeSurfacesTest, ProfileOnAFullDisk) {
  testing_support::ScopedTmpfs full("size=1m");
  if (!full.mounted()) GTEST_SKIP() << full.error();
  ASSERT_TRUE(full.Fill());
  const RunResult r = MovieExport(logs_, {"--profile", full.path(), input_, dir_.File("full.wav")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("no results file"), std::string::npos) << r.err;
  EXPECT_EQ(testing_support::DirectoryEntries(full.path()), std::vector<std::string>{"filler"});
}

// A --profile DIR that is not a directory this user may fill is a usage
// error, before any job.
TEST_F(SafeSurfacesTest, ProfileDirectoriesRefused) {
  const std::string sticky = elsewhere_.File("shared");
  ASSERT_EQ(mkdir(sticky.c_str(), 0777), 0);
  ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
  const std::string planted = sticky + "/perf", theirs = sticky + "/theirs";
  ASSERT_EQ(mkdir(elsewhere_.File("their-folder").c_str(), 0777), 0);
  ASSERT_EQ(symlink(elsewhere_.File("their-folder").c_str(), planted.c_str()), 0);
  ASSERT_EQ(mkdir(theirs.c_str(), 0777), 0);
  const bool can_chown = chown(theirs.c_str(), 4321, 4321) == 0;
  struct Case {
    std::string dir;
    std::string words;
  };
  std::vector<Case> cases = {
      {planted, planted + " is a symbolic link, not a directory"},
      {victim_, victim_ + " is a regular file, not a directory"},
      {victim_ + "/sub", "Not a directory"},
      {"/proc/sys", "no results file can be written there"},
  };
  if (can_chown) cases.push_back({theirs, theirs + " belongs to another user (uid 4321)"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    const RunResult r = MovieExport(logs_, {"--profile", c.dir, input_, dir_.File("never.wav")});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("--profile " + c.dir + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(dir_.File("never.wav")));
  }
  EXPECT_EQ(testing_support::DirectoryEntries(elsewhere_.File("their-folder")), std::vector<std::string>{});
  EXPECT_EQ(testing_support::DirectoryEntries(theirs), std::vector<std::string>{});
}

// A --publish-script that is no script of a script's size is refused in
// words, at once and without reading it.
TEST_F(SafeSurfacesTest, PublishScriptsThatAreNoScripts) {
  const std::string fifo = dir_.File("script.fifo"), link = dir_.File("zero.lua"),
                    sparse = dir_.File("big.lua");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/zero", link.c_str()), 0);
  const int fd = open(sparse.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, off_t{3} << 30), 0);
  close(fd);
  const std::pair<std::string, std::string> cases[] = {
      {fifo, fifo + " is a FIFO, not a script"},
      {"/dev/zero", "/dev/zero is a character device, not a script"},
      {link, link + " is a character device, not a script"},
      {sparse, sparse + " is 3 GiB, more than a script may hold (16 MiB)"},
  };
  for (const auto& [script, words] : cases) {
    SCOPED_TRACE(script);
    const RunResult r = MovieExport(logs_, {input_, dir_.File("never.wav"), "--publish-script", script});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("--publish-script: " + words), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(dir_.File("never.wav")));
  }
}

// A publish script's standard input is /dev/null, not the user's: io.read()
// ends at once although movie-export's own input stays open.
TEST_F(SafeSurfacesTest, PublishScriptsReadNothing) {
  const std::string script = dir_.File("read.lua"), seen = dir_.File("seen");
  ASSERT_TRUE(WriteFile(
      script, "local f = assert(io.open('" + seen + "', 'w'))\nf:write(tostring(io.read()))\nf:close()\n"));
  const std::string fifo = dir_.File("stdin.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // Held open for writing and never written: reading it would block.
  const int writer = open(fifo.c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  const RunResult r =
      MovieExport(logs_, {input_, dir_.File("read.wav"), "--publish-script", script}, {}, {}, fifo);
  close(writer);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFileOrEmpty(seen), "nil");
}

// A script that fails after a good export fails the job in its own words,
// also when there is no room to keep the agent's standard error; the
// output stays.
TEST_F(SafeSurfacesTest, PublishScriptFailures) {
  testing_support::ScopedTmpfs full_tmp("size=1m");
  struct Case {
    const char* what;  // also the output's name
    const char* script;
    bool tmp_full;
    std::string words;
  };
  const Case cases[] = {
      {"os.exit", "os.exit(7)\n", false, "failed: the script ended with os.exit(7)"},
      {"error with tmp full", "error('boom')\n", true, "failed: publish script:1: boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> env;
    if (c.tmp_full) {
      if (!full_tmp.mounted()) {
        std::fprintf(stderr, "case skipped: %s\n", full_tmp.error().c_str());  // needs root to mount
        continue;
      }
      ASSERT_TRUE(full_tmp.Fill());
      env = {"TMPDIR=" + full_tmp.path()};
    }
    const std::string script = dir_.File("fails.lua"), out = dir_.File(std::string(c.what) + ".wav");
    ASSERT_TRUE(WriteFile(script, c.script));
    const RunResult r = MovieExport(logs_, {input_, out, "--publish-script", script}, {}, env);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("publish script " + script + " " + c.words), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("unexpected exit status"), std::string::npos) << r.err;
    EXPECT_TRUE(FileExists(out));
  }
}

// More agents than the open-file limit leaves room for: the batch runs as
// many at once as fit and says so; every job succeeds.
TEST_F(SafeSurfacesTest, MoreAgentsThanDescriptors) {
  std::vector<std::string> args{"-j", "40"};
  for (int i = 0; i < 40; ++i) args.push_back(input_);
  TempDir out;
  args.push_back(out.path() + "/");
  args.push_back("--format");
  args.push_back("wav");
  const RunResult r = MovieExport(logs_, args, {"--nofile=48"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("agents at once, not 40: the limit of 48 open files (ulimit -n) allows no more"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(testing_support::DirectoryEntries(out.path()).size(), 40u);
  EXPECT_EQ(r.err.find("did not connect"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("lost its link"), std::string::npos) << r.err;
}

}  // namespace

namespace {

// "done" means durable: the agent syncs the output, links it into place,
// syncs its directory, and only then tells the parent the file is
// finished. Seen from outside, in the order of the agent's system calls.
TEST_F(SafeSurfacesTest, OutputIsSyncedBeforeTheJobIsDone) {
  if (testing_support::RunChild({"strace", "-V"}, {"/dev/null", "/dev/null", "/dev/null"}, nullptr, true) !=
      0)
    GTEST_SKIP() << "no strace here";
  const std::string trace = logs_.File("trace");
  const std::string out = dir_.File("durable.wav");
  std::vector<std::string> command{"timeout", "-s", "KILL", kTimeLimit};
#if defined(__SANITIZE_ADDRESS__)
  // The leak check stops the process's threads with ptrace, which a traced
  // process cannot do: it would abort every traced program at its exit.
  const char* asan = getenv("ASAN_OPTIONS");
  command.insert(command.end(), {"env", std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                                            "detect_leaks=0"});
#endif
  command.insert(command.end(), {"strace", "-f", "-s", "256", "-o", trace, "-e",
                                 "trace=fsync,fdatasync,linkat,renameat2,sendto",
                                 BuiltBinary("movie_export/movie-export"), "-q", input_, out});
  const int status =
      testing_support::RunChild(command, {"/dev/null", "/dev/null", "/dev/null"}, nullptr, true);
  ASSERT_EQ(status, 0);
  std::vector<std::string> calls;
  {
    std::istringstream lines(ReadFileOrEmpty(trace));
    for (std::string line; std::getline(lines, line);) {
      // "PID call(args) = result": the call and its arguments.
      const size_t call = line.find_first_not_of(' ', line.find(' '));
      if (call != std::string::npos) calls.push_back(line.substr(call));
    }
  }
  auto find = [&](size_t from, const std::function<bool(const std::string&)>& match) {
    for (size_t i = from; i < calls.size(); ++i) {
      if (match(calls[i])) return i;
    }
    return calls.size();
  };
  auto starts = [](const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; };
  // The call that gives the finished file its name, and the directory it names it in.
  const size_t placed = find(0, [&](const std::string& c) {
    return (starts(c, "linkat(") || starts(c, "renameat2(")) &&
           c.find("\"durable.wav\"") != std::string::npos;
  });
  ASSERT_LT(placed, calls.size()) << ReadFileOrEmpty(trace);
  const std::string& place = calls[placed];
  const std::string dir_fd = place.substr(place.find('(') + 1, place.find(',') - place.find('(') - 1);
  const size_t done = find(placed, [&](const std::string& c) {
    return starts(c, "sendto(") && c.find("unregisterFile") != std::string::npos;
  });
  ASSERT_LT(done, calls.size()) << ReadFileOrEmpty(trace);
  // The file's own data before it has a name.
  const size_t first_link =
      find(0, [&](const std::string& c) { return starts(c, "linkat(") || starts(c, "renameat2("); });
  const size_t file_sync = find(0, [&](const std::string& c) {
    return (starts(c, "fsync(") || starts(c, "fdatasync(")) && !starts(c, "fsync(" + dir_fd + ")");
  });
  EXPECT_LT(file_sync, first_link) << ReadFileOrEmpty(trace);
  // The directory after the name, before the parent hears of it.
  const size_t dir_sync =
      find(placed, [&](const std::string& c) { return starts(c, "fsync(" + dir_fd + ")"); });
  EXPECT_LT(dir_sync, done) << ReadFileOrEmpty(trace);
  EXPECT_TRUE(FileExists(out));
}

}  // namespace
