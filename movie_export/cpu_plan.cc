#include "movie_export/cpu_plan.h"

#include <algorithm>
#include <numeric>

namespace movie_export {

CpuPlan PlanCpus(int usable_cpus, int affinity_cpus, int agents_at_once, int requested_slots) {
  usable_cpus = std::max(1, usable_cpus);
  affinity_cpus = std::max(1, affinity_cpus);
  agents_at_once = std::max(1, agents_at_once);
  CpuPlan plan;
  plan.slots = requested_slots > 0 ? requested_slots : agents_at_once;
  // Every agent as if alone, however many encode together: an encoder's
  // frame threads wait on one another, so one export needs half as many
  // threads again as it has CPUs to keep them busy, and once the first
  // agents of a batch finish, the last ones must still fill the CPUs
  // (see bench/batch_bench).
  if (usable_cpus < affinity_cpus) plan.threads_per_agent = std::max(1, 3 * usable_cpus / 2);
  return plan;
}

int SplitPartsAtOnce(const std::string& format, int parts) {
  parts = std::max(1, parts);
  return format == "webm" ? parts : std::min(parts, 2);
}

int SplitPartThreads(int usable_cpus, int at_once) {
  return std::max(1, std::max(1, usable_cpus) / std::max(1, at_once));
}

int SplitPartDecoderThreads(int part_threads) { return std::max(1, part_threads / 3); }

SplitRunOrder PlanSplitRunOrder(const std::vector<double>& seconds, size_t at_once) {
  std::vector<size_t> order(seconds.size());
  std::iota(order.begin(), order.end(), size_t(0));
  // Stable: parts of one length keep the movie's order.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return seconds[a] > seconds[b]; });
  const size_t first = std::min(order.size(), std::max<size_t>(at_once, 1));
  SplitRunOrder plan;
  plan.first.assign(order.begin(), order.begin() + ptrdiff_t(first));
  plan.rest.assign(order.begin() + ptrdiff_t(first), order.end());
  return plan;
}

}  // namespace movie_export
