#include "host/cpu_plan.h"

#include <algorithm>

namespace host {

CpuPlan PlanCpus(int cpus, int agents_at_once, int requested_slots) {
  cpus = std::max(1, cpus);
  agents_at_once = std::max(1, agents_at_once);
  CpuPlan plan;
  plan.slots = requested_slots > 0 ? requested_slots : agents_at_once;
  const int encoding = std::min(plan.slots, agents_at_once);
  // One and a half threads per CPU between them, rounded down: an encoder's
  // frame threads wait on one another, so a single export needs half as many
  // again as it has CPUs to keep them busy, while agents that each have a
  // CPU of their own do best with one thread each (see bench/batch_bench).
  plan.threads_per_agent = std::max(1, 3 * cpus / (2 * encoding));
  return plan;
}

}  // namespace host
