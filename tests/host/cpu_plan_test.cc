#include "host/cpu_plan.h"

#include <gtest/gtest.h>

#include <vector>

namespace host {
namespace {

TEST(CpuPlanTest, SlotsAndThreadsShareTheCpusWithoutLeavingAnyIdle) {
  struct Case {
    int cpus, agents_at_once, requested_slots;
    int slots, threads;
  };
  const std::vector<Case> cases = {
      {6, 8, 0, 8, 1},   // more agents than CPUs: one thread each
      {6, 4, 0, 4, 2},   // rounded up, so that no CPU waits for the tail
      {6, 1, 0, 1, 6},   // a single export gets every CPU
      {6, 6, 0, 6, 1},   //
      {15, 4, 0, 4, 4},  //
      {6, 8, 2, 2, 3},   // --cpu-slots: the CPUs are split among those slots
      {6, 2, 8, 8, 3},   // more slots than agents: the agents decide
      {1, 8, 0, 8, 1},   //
      {0, 0, 0, 1, 1},   // nonsense in, one of each out
  };
  for (const Case& c : cases) {
    const CpuPlan plan = PlanCpus(c.cpus, c.agents_at_once, c.requested_slots);
    EXPECT_EQ(c.slots, plan.slots) << c.cpus << " " << c.agents_at_once << " " << c.requested_slots;
    EXPECT_EQ(c.threads, plan.threads_per_agent)
        << c.cpus << " " << c.agents_at_once << " " << c.requested_slots;
  }
}

}  // namespace
}  // namespace host
