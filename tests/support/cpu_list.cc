/*
 * Picks CPUs from the affinity mask in ascending order, skipping gaps: a mask of 2, 3 and 6 with a
 * count of 2 gives "2,3".
 */
#include "tests/support/cpu_list.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>

namespace testing_support {

std::string FirstAllowedCpus(int count) {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  std::string list;
  int taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    list += (list.empty() ? "" : ",") + std::to_string(cpu);
    ++taken;
  }
  return list;
}

std::string BenchCpus() {
  const char* env = getenv("EA_BENCH_CPUS");
  // An empty value counts as unset; 0 or text without a number gives 1.
  return FirstAllowedCpus(env && *env ? std::max(1, atoi(env)) : 6);
}

}  // namespace testing_support
