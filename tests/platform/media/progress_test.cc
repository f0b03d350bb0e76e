// The progress cadence, against a clock the test moves by hand.
#include "platform/media/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace media {
namespace {

using Clock = ProgressReporter::Clock;
using std::chrono::milliseconds;

// The reporter takes its clock as a plain function pointer, which can carry no state, so the time
// lives in a global. Each test sets it before building its reporter, or it would start from where
// the previous test left off.
Clock::time_point fake_now;
Clock::time_point FakeNow() { return fake_now; }

// Reached through the refcon. Only update messages are stored, so the counts in the tests leave
// out the open and close calls, but the answer is returned for every message.
struct Recorder {
  std::vector<Fixed> updates;
  int answer = 0;
  static Status Proc(Movie*, int16_t message, int16_t, Fixed fraction, intptr_t refcon) {
    auto* r = reinterpret_cast<Recorder*>(refcon);
    if (message == kProgressUpdate) r->updates.push_back(fraction);
    return r->answer;
  }
};

constexpr double kThousandth = 1.0 / 1000;

TEST(ProgressCadenceTest, UpdatesAreDueByGrowthAndTimeTogetherOrByTimeAlone) {
  // The time advances before the update is made. The fraction is the absolute value passed in, not
  // a growth since the last step.
  struct Step {
    int advance_ms;
    double fraction;
    bool called;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // Time and growth both count from the last reported call. In the first case 4 ms is too soon
  // despite a growth of ten thousandths, and 1 ms more makes it due. In the third, 5 + 19 = 24 ms
  // with 0.9 of a thousandth meets neither rule. In the fourth, the call at 25 ms restarts the
  // wait, so 24 ms is not enough and the 25th is.
  const std::vector<Case> cases = {
      {"grown but too soon", {{4, 10 * kThousandth, false}, {1, 10 * kThousandth, true}}},
      {"grown and 5 ms", {{5, 2 * kThousandth, true}, {5, 4 * kThousandth, true}}},
      {"5 ms but not grown by a thousandth", {{5, 0.5 * kThousandth, false}, {19, 0.9 * kThousandth, false}}},
      {"25 ms pass without growth", {{25, 0, true}, {24, 0, false}, {1, 0, true}}},
      {"a burst of work is reported every 5 ms, not per sample",
       {{1, 0.1, false}, {1, 0.2, false}, {1, 0.3, false}, {1, 0.4, false}, {1, 0.5, true}, {1, 0.6, false}}},
      {"the fraction never goes back", {{30, 0.5, true}, {30, 0.2, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_now = Clock::time_point(std::chrono::hours(1));
    Recorder r;
    ProgressReporter progress(&Recorder::Proc, nullptr, reinterpret_cast<intptr_t>(&r), kOperationExport,
                              &FakeNow);
    ASSERT_TRUE(progress.Open());
    size_t expected_calls = 0;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      fake_now += milliseconds(c.steps[i].advance_ms);
      // Update also returns true when no call was due; false means that the operation is to stop.
      ASSERT_TRUE(progress.Update(c.steps[i].fraction));
      if (c.steps[i].called) ++expected_calls;
      EXPECT_EQ(expected_calls, r.updates.size()) << "step " << i;
    }
    // In the last case 0.2 follows 0.5 and is still reported on time, but the value handed over
    // may not be lower than the one before.
    for (size_t i = 1; i < r.updates.size(); ++i) EXPECT_GE(r.updates[i], r.updates[i - 1]);
  }
}

// Long work that grows slowly is still reported (and can be cancelled) every
// 25 ms; quick work at most every 5 ms.
TEST(ProgressCadenceTest, CallsPerSecondStayBetweenTheBounds) {
  // At 0.07 s and 2 s the work grows by over a thousandth in 5 ms, so the 5 ms limit rules: about
  // 200 calls a second. At 600 s a thousandth takes 600 ms, so the 25 ms rule gives about 40.
  for (double seconds_of_work : {0.07, 2.0, 600.0}) {
    SCOPED_TRACE(seconds_of_work);
    fake_now = Clock::time_point();
    Recorder r;
    ProgressReporter progress(&Recorder::Proc, nullptr, reinterpret_cast<intptr_t>(&r), kOperationFlatten,
                              &FakeNow);
    ASSERT_TRUE(progress.Open());
    // One sample every 100 us of work.
    const int samples = int(seconds_of_work * 10000);
    for (int i = 1; i <= samples; ++i) {
      fake_now += std::chrono::microseconds(100);
      ASSERT_TRUE(progress.Update(double(i) / samples));
    }
    const double per_second = r.updates.size() / seconds_of_work;
    EXPECT_LE(per_second, 200.5);
    EXPECT_GE(per_second, 39.5);
  }
}

TEST(ProgressCadenceTest, AStopAnswerEndsTheOperationAtTheNextDueCall) {
  fake_now = Clock::time_point();
  Recorder r;
  ProgressReporter progress(&Recorder::Proc, nullptr, reinterpret_cast<intptr_t>(&r), kOperationExport,
                            &FakeNow);
  ASSERT_TRUE(progress.Open());
  // Set only after Open(), because the recorder would give the same answer to the opening message.
  r.answer = 1;
  fake_now += milliseconds(1);
  EXPECT_TRUE(progress.Update(0.5)) << "not due yet: the callback is not asked";
  fake_now += milliseconds(24);
  EXPECT_FALSE(progress.Update(0.5)) << "due by time alone";
  EXPECT_TRUE(progress.stopped());
  // Once stopped, the reporter keeps refusing without asking again, which the single recorded
  // update confirms at the end.
  EXPECT_FALSE(progress.Update(0.9));
  EXPECT_FALSE(progress.Close());
  EXPECT_EQ(1u, r.updates.size());
}

// A probe that has news brings the callback forward (a cancel is seen
// within a millisecond, not at the next 25 ms); it is asked at most once a
// millisecond, and without news the cadence is unchanged.
int probe_calls = 0;
bool probe_news = false;
bool Probe() {
  ++probe_calls;
  return probe_news;
}

TEST(ProgressCadenceTest, AProbeWithNewsCallsTheCallbackAtOnce) {
  fake_now = Clock::time_point();
  Recorder r;
  ProgressReporter progress(&Recorder::Proc, nullptr, reinterpret_cast<intptr_t>(&r), kOperationExport,
                            &FakeNow);
  // The probe is set outside the reporter, so it is taken out again at the end to keep it from
  // later tests.
  SetProgressProbe(&Probe);
  ASSERT_TRUE(progress.Open());
  probe_calls = 0;
  for (int i = 0; i < 10; ++i) {  // 10 updates in 2 ms, no news
    fake_now += std::chrono::microseconds(200);
    ASSERT_TRUE(progress.Update(0));
  }
  // Ten updates 200 microseconds apart span 2 ms, and one probe per millisecond makes two.
  EXPECT_EQ(probe_calls, 2);
  EXPECT_TRUE(r.updates.empty());
  probe_news = true;
  r.answer = 1;
  // Only 3 ms have passed since Open() and the fraction is still 0, so neither cadence rule is met
  // and the call can come only from the probe.
  fake_now += milliseconds(1);
  EXPECT_FALSE(progress.Update(0)) << "the callback, called at once, stops the operation";
  EXPECT_EQ(r.updates.size(), 1u);
  SetProgressProbe(nullptr);
  probe_news = false;
}

}  // namespace
}  // namespace media
