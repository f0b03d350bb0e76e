#include "host/cpu_plan.h"

#include <gtest/gtest.h>

#include <vector>

namespace host {
namespace {

TEST(CpuPlanTest, SlotsAndThreadsShareTheCpus) {
  struct Case {
    int cpus, agents_at_once, requested_slots;
    int slots, threads;
  };
  const std::vector<Case> cases = {
      {6, 8, 0, 8, 1},   // more agents than CPUs: one thread each
      {6, 6, 0, 6, 1},   // a CPU each
      {6, 4, 0, 4, 2},   //
      {6, 1, 0, 1, 9},   // a single export: half as many again as CPUs
      {15, 4, 0, 4, 5},  //
      {6, 8, 2, 2, 4},   // --cpu-slots: the threads are split among those slots
      {6, 2, 8, 8, 4},   // more slots than agents: the agents decide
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
