#include "movie_export/cpu_plan.h"

#include <gtest/gtest.h>

#include <vector>

namespace movie_export {
namespace {

TEST(CpuPlanTest, EveryAgentCountsThreadsAsIfAlone) {
  struct Case {
    int usable, affinity, agents_at_once, requested_slots;
    int slots, threads;  // threads 0: no budget, each codec's own count
  };
  const std::vector<Case> cases = {
      // The CPUs of the affinity mask: the codecs count them themselves,
      // however many agents share them.
      {6, 6, 8, 0, 8, 0},
      {6, 6, 4, 0, 4, 0},
      {6, 6, 1, 0, 1, 0},
      {1, 1, 8, 0, 8, 0},
      {15, 15, 2, 0, 2, 0},
      // A cgroup quota below the mask, which the codecs cannot see: one and
      // a half threads per CPU of the quota, rounded down, for every agent.
      {6, 15, 8, 0, 8, 9},
      {6, 15, 1, 0, 1, 9},
      {4, 15, 4, 0, 4, 6},
      {3, 15, 2, 0, 2, 4},
      {1, 15, 8, 0, 8, 1},
      // --cpu-slots decides the slots, not the threads.
      {6, 6, 8, 2, 2, 0},
      {6, 15, 8, 2, 2, 9},
      {6, 6, 2, 8, 8, 0},  // more slots than agents: the agents decide how many encode
      // Nonsense in, one of each out.
      {0, 0, 0, 0, 1, 0},
      {0, 2, 0, 0, 1, 1},
  };
  for (const Case& c : cases) {
    const CpuPlan plan = PlanCpus(c.usable, c.affinity, c.agents_at_once, c.requested_slots);
    SCOPED_TRACE(::testing::Message() << c.usable << " of " << c.affinity << " CPUs, " << c.agents_at_once
                                      << " agents, " << c.requested_slots << " slots asked");
    EXPECT_EQ(c.slots, plan.slots);
    EXPECT_EQ(c.threads, plan.threads_per_agent);
  }
}

TEST(CpuPlanTest, SplitPartsShareTheCpus) {
  EXPECT_EQ(SplitPartThreads(6, 6), 1);
  EXPECT_EQ(SplitPartThreads(6, 2), 3);
  EXPECT_EQ(SplitPartThreads(16, 4), 4);
  EXPECT_EQ(SplitPartThreads(2, 64), 1);
  EXPECT_EQ(SplitPartThreads(0, 0), 1);
}

// H.264 parts are bounded by their encoders' memory, webm's VP9 parts are not.
TEST(CpuPlanTest, SplitPartsAtOnceFollowTheEncoder) {
  EXPECT_EQ(SplitPartsAtOnce("mp4", 6), 2);
  EXPECT_EQ(SplitPartsAtOnce("3gp", 1), 1);
  EXPECT_EQ(SplitPartsAtOnce("webm", 6), 6);
  EXPECT_EQ(SplitPartsAtOnce("mov", 0), 1);
}

TEST(CpuPlanTest, SplitPartsRunLongestFirst) {
  struct Case {
    std::vector<double> seconds;
    size_t at_once;
    std::vector<size_t> first, rest;
  };
  const std::vector<Case> cases = {
      // Cuts at key frames 8.3 s apart of a 60 s movie.
      {{8.3, 8.3, 16.7, 8.3, 8.3, 10}, 2, {2, 5}, {0, 1, 3, 4}},
      // Equal parts keep the movie's order.
      {{50, 50, 50, 50, 50, 50}, 2, {0, 1}, {2, 3, 4, 5}},
      // Every part at once, as VP9's.
      {{10, 30, 20}, 3, {1, 2, 0}, {}},
      {{10, 30}, 5, {1, 0}, {}},
      {{10, 30}, 0, {1}, {0}},
      {{}, 2, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.seconds.size() << " parts, " << c.at_once << " at once");
    const SplitRunOrder order = PlanSplitRunOrder(c.seconds, c.at_once);
    EXPECT_EQ(c.first, order.first);
    EXPECT_EQ(c.rest, order.rest);
  }
}

}  // namespace
}  // namespace movie_export
