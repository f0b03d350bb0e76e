/*
 * Checks the timer record: a begin stores the starting wall clock and CPU usage, and an end turns
 * them into durations and adds those to running totals. The durations describe the latest interval
 * while the totals keep growing, so the order and number of begins and ends decide each expected
 * value. Start values can also pass through an environment variable, so that an end on another
 * record measures from them. Times are in microseconds, and the tests burn real CPU time and
 * compare with generous bounds.
 */
#include "perf/test_time.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

namespace {

// Burns at least the given CPU time in this process (so also at least as
// much wall-clock time), however busy the machine is.
void Spin(int ms) {
  struct timespec start, now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
  // Volatile keeps the compiler from removing a loop whose result nobody uses.
  volatile uint64_t x = 0;
  do {
    for (int i = 0; i < 10000; ++i) x = x + i;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  } while ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 < ms);
}

// Gives each test a fresh record and frees it on any way out of the test.
struct Record {
  Record() { EXPECT_EQ(0, ZRTestTimeNew(&t)); }
  ~Record() { ZRTestTimeFree(t); }
  _ZRTestTime* t = nullptr;
};

int64_t Entry(const plist::Dictionary& d, const char* key) {
  int64_t v = -1;
  EXPECT_TRUE(plist::ReadNumberExact(d.Find(key), &v)) << key;
  return v;
}

TEST(TestTimeTest, IntervalsAddUpInTheTotals) {
  Record r;
  ZRTestTimeBegin(r.t);
  Spin(20);
  ZRTestTimeEnd(r.t);
  // 20 ms are 20000 microseconds; the lower bound leaves room for the granularity of the clocks.
  EXPECT_GT(ZRTestTimeGetDurationWallClock(r.t), 15000);
  // The totals of a new record start at zero, so after one interval they equal the durations.
  EXPECT_EQ(ZRTestTimeGetDurationWallClock(r.t), ZRTestTimeGetAccumulatedWallClock(r.t));
  EXPECT_EQ(ZRTestTimeGetDurationCPUUser(r.t), ZRTestTimeGetAccumulatedCPUUser(r.t));
  EXPECT_EQ(ZRTestTimeGetDurationCPUSystem(r.t), ZRTestTimeGetAccumulatedCPUSystem(r.t));
  // Kept here because the next end overwrites the durations.
  const int64_t first_wall = ZRTestTimeGetDurationWallClock(r.t);
  const int64_t first_user = ZRTestTimeGetDurationCPUUser(r.t);

  // A second pair: the durations hold only it, the totals both.
  ZRTestTimeBegin(r.t);
  Spin(5);
  ZRTestTimeEnd(r.t);
  EXPECT_EQ(first_wall + ZRTestTimeGetDurationWallClock(r.t), ZRTestTimeGetAccumulatedWallClock(r.t));
  EXPECT_EQ(first_user + ZRTestTimeGetDurationCPUUser(r.t), ZRTestTimeGetAccumulatedCPUUser(r.t));

  // An end repeated without a begin measures again from the same start and
  // counts the overlap twice.
  const int64_t before = ZRTestTimeGetAccumulatedWallClock(r.t);
  const int64_t second = ZRTestTimeGetDurationWallClock(r.t);
  // For example, after intervals of 20 and 5 ms the total is 25 ms, and this end adds the 5 ms
  // once more plus the little that has passed since.
  ZRTestTimeEnd(r.t);
  EXPECT_GE(ZRTestTimeGetDurationWallClock(r.t), second);
  EXPECT_EQ(before + ZRTestTimeGetDurationWallClock(r.t), ZRTestTimeGetAccumulatedWallClock(r.t));
}

TEST(TestTimeTest, BeginWithResettingCountsCpuSinceTheProcessStarted) {
  // The CPU time is burned before the begin on purpose: an ordinary begin would leave it out, and
  // only a start from zero usage can show it in the duration.
  Spin(30);
  Record r;
  ZRTestTimeBeginWithResetting(r.t);
  ZRTestTimeEnd(r.t);
  struct rusage now;
  // Read after the end, so the process's usage by now is an upper limit for the duration measured.
  getrusage(RUSAGE_SELF, &now);
  const int64_t user_now = now.ru_utime.tv_sec * 1000000 + now.ru_utime.tv_usec;
  EXPECT_GT(ZRTestTimeGetDurationCPUUser(r.t), 20000);
  EXPECT_LE(ZRTestTimeGetDurationCPUUser(r.t), user_now);
  // The wall clock still starts at the begin.
  EXPECT_LT(ZRTestTimeGetDurationWallClock(r.t), 1000000);
}

TEST(TestTimeTest, ANewRecordGivesSixZeros) {
  Record r;
  plist::DictionaryPtr d = ZRTestTimeCreateDictionaryWithCommmonTimeValues(r.t);
  ASSERT_EQ(6u, d->size());
  for (const auto& [key, value] : d->entries()) {
    const auto* n = plist::As<plist::Number>(value.get());
    ASSERT_TRUE(n) << key;
    EXPECT_EQ(plist::NumberKind::kSInt64, n->number_kind()) << key;
    EXPECT_EQ(0, n->int_value()) << key;
  }
  // After a real interval each key is compared with its own getter, which would reveal two entries
  // that were swapped; zeros could not.
  ZRTestTimeBegin(r.t);
  ZRTestTimeEnd(r.t);
  d = ZRTestTimeCreateDictionaryWithCommmonTimeValues(r.t);
  EXPECT_EQ(ZRTestTimeGetDurationWallClock(r.t), Entry(*d, "ZRTestWallClockTime"));
  EXPECT_EQ(ZRTestTimeGetAccumulatedWallClock(r.t), Entry(*d, "ZRTestAccumulatedWallClockTime"));
  EXPECT_EQ(ZRTestTimeGetDurationCPUUser(r.t), Entry(*d, "ZRTestUserCPUTime"));
  EXPECT_EQ(ZRTestTimeGetAccumulatedCPUUser(r.t), Entry(*d, "ZRTestAccumulatedUserCPUTime"));
  EXPECT_EQ(ZRTestTimeGetDurationCPUSystem(r.t), Entry(*d, "ZRTestSystemCPUTime"));
  EXPECT_EQ(ZRTestTimeGetAccumulatedCPUSystem(r.t), Entry(*d, "ZRTestAccumulatedSystemCPUTime"));
}

TEST(TestTimeTest, StartValuesTravelThroughTheEnvironment) {
  Record r;
  // The start time is written as its upper and lower 32 bits, so this value becomes "1 16". The
  // seconds and microseconds of user time follow, then those of system time.
  r.t->startTime = (uint64_t{1} << 32) | 16;
  r.t->startUsage.ru_utime.tv_sec = 1;
  r.t->startUsage.ru_utime.tv_usec = 500;
  r.t->startUsage.ru_stime.tv_sec = 0;
  r.t->startUsage.ru_stime.tv_usec = 250000;
  ASSERT_EQ(0, ZRTestWriteStartTimeToEnvVar(r.t, "EA_TEST_START"));
  EXPECT_STREQ("1 16 1 500 0 250000\n", getenv("EA_TEST_START"));

  Record back;
  // A marker that shows whether reading the start disturbs the results already in the record.
  back.t->durationWallClock = 77;
  ASSERT_EQ(0, ZRTestReadStartTimeFromEnvVar(back.t, "EA_TEST_START"));
  EXPECT_EQ(r.t->startTime, back.t->startTime);
  EXPECT_EQ(1, back.t->startUsage.ru_utime.tv_sec);
  EXPECT_EQ(500, back.t->startUsage.ru_utime.tv_usec);
  EXPECT_EQ(250000, back.t->startUsage.ru_stime.tv_usec);
  EXPECT_EQ(77u, back.t->durationWallClock);  // reading touches only the start values

  // A real start handed on: an end measures from it.
  Record live;
  ZRTestTimeBegin(live.t);
  ASSERT_EQ(0, ZRTestWriteStartTimeToEnvVar(live.t, "EA_TEST_START"));
  Spin(10);
  Record later;
  ASSERT_EQ(0, ZRTestReadStartTimeFromEnvVar(later.t, "EA_TEST_START"));
  ZRTestTimeEnd(later.t);
  EXPECT_GT(ZRTestTimeGetDurationWallClock(later.t), 8000);
  // The upper bound of one minute catches a start that was garbled on the way and lies far in the
  // past.
  EXPECT_LT(ZRTestTimeGetDurationWallClock(later.t), 60 * 1000000);
  unsetenv("EA_TEST_START");
}

TEST(TestTimeTest, StartValuesFromAProcessWithMoreCpuGiveNegativeDurations) {
  Record r;
  // The two times of 100000 s stand for a process that used far more CPU than this one. An end
  // gives about -100000000000 microseconds for each, and the bounds of -99000000000 hold as long
  // as this process has used less than 1000 s.
  setenv("EA_TEST_START", "0 0 100000 0 100000 0", 1);
  ASSERT_EQ(0, ZRTestReadStartTimeFromEnvVar(r.t, "EA_TEST_START"));
  ZRTestTimeEnd(r.t);
  EXPECT_LT(ZRTestTimeGetDurationCPUUser(r.t), -99000000000);
  EXPECT_LT(ZRTestTimeGetDurationCPUSystem(r.t), -99000000000);
  unsetenv("EA_TEST_START");
}

TEST(TestTimeTest, BadStartVariablesAreReportedInFixedWords) {
  struct Case {
    const char* value;  // null: unset
    const char* message;
    bool changes_start;
  };
  // The count in the message is what the scan returned: 3 for three numbers, and -1 when the text
  // ends before the first one. Numbers scanned before the failure are still stored, so "3 4 5"
  // sets the start time to 3 * 2^32 + 4 and the user seconds to 5, although the call reports -50.
  const Case cases[] = {
      {nullptr, "Environment variable EA_TEST_START not set\n", false},
      {"3 4 5", "Failed to scan all data from environment variable EA_TEST_START (expected 6, got 3)\n",
       true},
      {"", "Failed to scan all data from environment variable EA_TEST_START (expected 6, got -1)\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value)
      setenv("EA_TEST_START", c.value, 1);
    else
      unsetenv("EA_TEST_START");
    // A new record for each case, so that a start time of 0 proves that nothing was written.
    Record r;
    testing::internal::CaptureStderr();
    EXPECT_EQ(-50, ZRTestReadStartTimeFromEnvVar(r.t, "EA_TEST_START"));
    EXPECT_EQ(c.message, testing::internal::GetCapturedStderr());
    if (c.changes_start) {
      EXPECT_EQ((uint64_t{3} << 32) | 4, r.t->startTime);
      EXPECT_EQ(5, r.t->startUsage.ru_utime.tv_sec);
    } else {
      EXPECT_EQ(0u, r.t->startTime);
    }
  }
  unsetenv("EA_TEST_START");
}

TEST(TestTimeTest, TotalsWrapAroundInsteadOfOverflowing) {
  Record r;
  r.t->accumulatedCPUUser = INT64_MAX;
  r.t->accumulatedWallClock = UINT64_MAX;
  // Starting from zero usage makes the CPU duration cover the whole life of the process. After an
  // ordinary begin it could be 0, and the user total would not wrap.
  ZRTestTimeBeginWithResetting(r.t);
  ZRTestTimeEnd(r.t);
  // The expected sum is formed in unsigned arithmetic, where wrapping is defined; a signed
  // overflow in the test itself would not be.
  EXPECT_EQ(static_cast<int64_t>(static_cast<uint64_t>(INT64_MAX) + ZRTestTimeGetDurationCPUUser(r.t)),
            ZRTestTimeGetAccumulatedCPUUser(r.t));
  // Adding d to the largest 64-bit value gives d - 1 after the wrap, so a duration of 5 leaves a
  // total of 4.
  EXPECT_EQ(ZRTestTimeGetDurationWallClock(r.t) - 1, ZRTestTimeGetAccumulatedWallClock(r.t));
}

}  // namespace
