#include "host/cpu_plan.h"

#include <algorithm>

namespace host {

CpuPlan PlanCpus(int cpus, int agents_at_once, int requested_slots) {
  cpus = std::max(1, cpus);
  agents_at_once = std::max(1, agents_at_once);
  CpuPlan plan;
  plan.slots = requested_slots > 0 ? requested_slots : agents_at_once;
  const int encoding = std::min(plan.slots, agents_at_once);
  plan.threads_per_agent = std::max(1, (cpus + encoding - 1) / encoding);
  return plan;
}

}  // namespace host
