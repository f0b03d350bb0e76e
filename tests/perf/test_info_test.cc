/*
 * Exercises the record that holds a test's times, memory figures and result values, from typed
 * storing and reading to the property list file and back. The results dictionary is absent until a
 * first value is stored, so what a write or a read gives depends on what was stored before it.
 * Typed reads answer with a bool and leave the caller's variable alone when they fail, which the
 * checks show with preset values. The last tests cover the helpers for environment variables and
 * sleeping.
 */
#include "perf/test_info.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <string>

#include "platform/plist/xml.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::FileExists;
using testing_support::TempDir;

// Frees the record even when a failed ASSERT leaves the test early. If creation fails, i stays
// null, which the free function accepts.
struct Info {
  Info() { EXPECT_EQ(0, ZRTestInfoNew(&i)); }
  ~Info() { ZRTestInfoFree(i); }
  _ZRTestInfo* i = nullptr;
};

TEST(TestInfoTest, ANewRecordOwnsItsRecordsAndNoResultsYet) {
  Info r;
  ASSERT_TRUE(ZRTestGetTestTime(r.i));
  ASSERT_TRUE(ZRTestGetTestMemory(r.i));
  // Looking up a key before anything was stored gives null, although there is no dictionary yet.
  EXPECT_EQ(nullptr, ZRTestValueForKey(r.i, "x"));
  ZRTestInfoFree(nullptr);
}

TEST(TestInfoTest, StoringReplacesAndTypedReadsKeepTheirDefaultOnLoss) {
  Info r;
  ZRTestSetSInt32ValueForKey(r.i, "n", 5);
  ZRTestSetSInt32ValueForKey(r.i, "n", 7);
  ASSERT_EQ(1u, r.i->resultValues->size());
  int32_t n = 0;
  EXPECT_TRUE(ZRTestSInt32ValueForKey(r.i, "n", &n));
  EXPECT_EQ(7, n);

  ZRTestSetDoubleValueForKey(r.i, "d", 2.5);
  ZRTestSetSInt64ValueForKey(r.i, "big", int64_t{1} << 40);
  ZRTestSetValueForKey(r.i, "s", plist::MakeString("text"));
  ZRTestSetValueForKey(r.i, "dict", std::make_shared<plist::Dictionary>());

  double d = 0;
  EXPECT_TRUE(ZRTestDoubleValueForKey(r.i, "d", &d));
  EXPECT_EQ(2.5, d);
  int64_t big = 0;
  EXPECT_TRUE(ZRTestSInt64ValueForKey(r.i, "big", &big));
  EXPECT_EQ(int64_t{1} << 40, big);

  for (const char* key : {"d", "big", "s", "dict", "missing"}) {
    SCOPED_TRACE(key);
    // No stored value is -3, so a read that wrote something before failing would show.
    int32_t out = -3;
    EXPECT_FALSE(ZRTestSInt32ValueForKey(r.i, key, &out));  // 2.5, 2^40: not exact; the rest: no number
    EXPECT_EQ(-3, out);
  }
  int32_t out = -3;
  // A null dictionary is treated like a missing key.
  EXPECT_FALSE(ZRTestSInt32DictionaryValueForKey(nullptr, "n", &out));
  EXPECT_EQ(-3, out);
}

TEST(TestInfoTest, CommonValuesAreTheMainTasksTimes) {
  Info r;
  // The interval is measured first, because the common values are taken from the timer as it
  // stands at the call.
  ZRTestTimeBegin(ZRTestGetTestTime(r.i));
  ZRTestTimeEnd(ZRTestGetTestTime(r.i));
  ZRTestSetCommonDictionaryValues(r.i);
  EXPECT_EQ(6u, r.i->resultValues->size());
  int64_t wall = -1;
  EXPECT_TRUE(ZRTestSInt64ValueForKey(r.i, "ZRTestWallClockTime", &wall));
  EXPECT_EQ(ZRTestTimeGetDurationWallClock(ZRTestGetTestTime(r.i)), wall);
}

TEST(TestInfoTest, ResultsFileRoundTripsAndRefusesWhatIsNoDictionary) {
  TempDir dir;
  Info r;
  const std::string path = dir.File("results.plist");
  EXPECT_EQ(-50, ZRTestWriteDictionaryToFile(r.i, path.c_str()));  // nothing stored: no file
  EXPECT_FALSE(FileExists(path));
  EXPECT_EQ(-50, ZRTestWriteDictionaryToFile(r.i, ""));

  ZRTestSetSInt64ValueForKey(r.i, "a", -9);
  // A nested dictionary stands for the way a task's times sit inside the results, so the round
  // trip covers more than one level.
  auto task = std::make_shared<plist::Dictionary>();
  task->Set("ZRTestWallClockTime", plist::Number::SInt64(12));
  ZRTestSetValueForKey(r.i, "Task", task);
  ASSERT_EQ(0, ZRTestWriteDictionaryToFile(r.i, path.c_str()));

  Info back;
  ASSERT_EQ(0, ZRTestReadDictionaryFromFile(back.i, path.c_str()));
  int64_t a = 0;
  EXPECT_TRUE(ZRTestSInt64ValueForKey(back.i, "a", &a));
  EXPECT_EQ(-9, a);
  int64_t wall = 0;
  EXPECT_TRUE(ZRTestSInt64DictionaryValueForKey(
      plist::As<plist::Dictionary>(ZRTestValueForKey(back.i, "Task")), "ZRTestWallClockTime", &wall));
  EXPECT_EQ(12, wall);
  ZRTestSetSInt32ValueForKey(back.i, "more", 1);  // the read dictionary takes new values

  // A file whose top level is an array: -50 and no results dictionary left.
  const std::string array = dir.File("array.plist");
  testing_support::WriteFile(array, "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>");
  EXPECT_EQ(-50, ZRTestReadDictionaryFromFile(back.i, array.c_str()));
  // The record still held the values of the earlier successful read, so this shows that a failed
  // read drops them.
  EXPECT_EQ(nullptr, back.i->resultValues);
  EXPECT_EQ(-50, ZRTestReadDictionaryFromFile(back.i, dir.File("missing.plist").c_str()));
}

// The shell gives 0 only if the interpreter is found and the import works, so a missing module
// also skips the test.
bool HavePython() { return std::system("python3 -c 'import plistlib' >/dev/null 2>&1") == 0; }

// Collects the standard output of a shell command, in pieces of at most 511 characters. The result
// is empty if the pipe cannot be opened, and pclose waits until the command has ended.
std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, pipe)) out += buf;
  pclose(pipe);
  return out;
}

TEST(TestInfoTest, ResultsFilesAgreeWithPythonsPlistlib) {
  if (!HavePython()) GTEST_SKIP() << "python3 with plistlib is not available";
  TempDir dir;
  Info r;
  // 5 << 33 is 42949672960, which needs more than 32 bits and so shows a narrowed integer at once.
  ZRTestSetSInt64ValueForKey(r.i, "size", int64_t{5} << 33);
  ZRTestSetSInt32ValueForKey(r.i, "threads", 3);
  ZRTestSetDoubleValueForKey(r.i, "cpu", 1.25);
  ZRTestTimeBegin(ZRTestGetTestTime(r.i));
  ZRTestTimeEnd(ZRTestGetTestTime(r.i));
  ZRTestSetValueForKey(r.i, "Task", ZRTestTimeCreateDictionaryWithCommmonTimeValues(ZRTestGetTestTime(r.i)));
  const std::string ours = dir.File("ours.plist");
  ASSERT_EQ(0, ZRTestWriteDictionaryToFile(r.i, ours.c_str()));
  // Python prints the key, its own type name and the value, or the number of entries for a
  // dictionary. The type names show that integers and reals stay apart in the file, and 1.25 is
  // exact in binary, so its text is predictable.
  EXPECT_EQ("size int 42949672960\nthreads int 3\ncpu float 1.25\nTask dict 6\n",
            Output("python3 -c \"import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb'));"
                   "[print(k, type(v).__name__, len(v) if isinstance(v, dict) else v) "
                   "for k in ('size','threads','cpu','Task') for v in [d[k]]]\" " +
                   ours));

  const std::string theirs = dir.File("theirs.plist");
  // Called for its effect: once it returns, Python has ended and the file can be read.
  Output(
      "python3 -c \"import plistlib,sys; plistlib.dump({'x_RPRVT': 2**40, 'x_CPU': 0.5, "
      "'SubProcesses_#TH': 2}, open(sys.argv[1],'wb'))\" " +
      theirs);
  Info back;
  ASSERT_EQ(0, ZRTestReadDictionaryFromFile(back.i, theirs.c_str()));
  int64_t rprvt = 0;
  double cpu = 0;
  int32_t threads = 0;
  EXPECT_TRUE(ZRTestSInt64ValueForKey(back.i, "x_RPRVT", &rprvt));
  EXPECT_TRUE(ZRTestDoubleValueForKey(back.i, "x_CPU", &cpu));
  // An integer in the file carries no width, so a 32-bit read succeeds as long as the value fits.
  EXPECT_TRUE(ZRTestSInt32ValueForKey(back.i, "SubProcesses_#TH", &threads));
  EXPECT_EQ(int64_t{1} << 40, rprvt);
  EXPECT_EQ(0.5, cpu);
  EXPECT_EQ(2, threads);
}

TEST(TestInfoTest, EnvironmentVariableCopiesReportWhatFitted) {
  setenv("EA_TEST_VAR", "abcdef", 1);
  char buf[16];
  int32_t size = 4;
  // On entry size is the capacity, on return the bytes needed with the terminator. Four bytes hold
  // "abc" and its terminator, while "abcdef" needs 6 + 1 = 7, which is why the next call with 7
  // succeeds.
  EXPECT_FALSE(ZRTestGetEnvironmentVariable("EA_TEST_VAR", buf, &size));
  EXPECT_STREQ("abc", buf);
  EXPECT_EQ(7, size);
  size = 7;
  EXPECT_TRUE(ZRTestGetEnvironmentVariable("EA_TEST_VAR", buf, &size));
  EXPECT_STREQ("abcdef", buf);

  EXPECT_EQ(0, ZRTestClearEnvironmentVariable("EA_TEST_VAR"));
  buf[0] = 'x';
  size = 0;
  EXPECT_FALSE(ZRTestGetEnvironmentVariable("EA_TEST_VAR", buf, &size));
  EXPECT_EQ('x', buf[0]);  // nothing written with no capacity
  EXPECT_EQ(1, size);
  size = 16;
  // An unset variable gives false even with room to spare. The buffer then holds an empty string,
  // whose terminator is the 1 byte reported.
  EXPECT_FALSE(ZRTestGetEnvironmentVariable("EA_TEST_VAR", buf, &size));
  EXPECT_STREQ("", buf);
  EXPECT_EQ(1, size);

  EXPECT_EQ(0, ZRTestSetEnvironmentVariable("EA_TEST_VAR", "v"));
  EXPECT_STREQ("v", getenv("EA_TEST_VAR"));
  unsetenv("EA_TEST_VAR");
}

TEST(TestInfoTest, SleepTakesMilliseconds) {
  struct timespec a, b;
  clock_gettime(CLOCK_MONOTONIC, &a);
  EXPECT_EQ(0, ZRTestSleep(30));
  clock_gettime(CLOCK_MONOTONIC, &b);
  // The nanosecond difference may be negative across a second boundary, and the seconds make up
  // for it. Only a lower bound is checked, as a sleep may run over.
  EXPECT_GE((b.tv_sec - a.tv_sec) * 1000000000 + (b.tv_nsec - a.tv_nsec), 30000000);
}

}  // namespace
