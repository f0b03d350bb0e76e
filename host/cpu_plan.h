// How a movie-export run shares the CPUs it may use among its agents: how
// many encode at once (the "CPU" slots) and how many threads each codec of
// an agent may start (handed to the agent in its environment).
//
// By default every agent that runs at once encodes at once, and one and a
// half threads per CPU are split evenly between them, rounded down: -j 8 on
// 6 CPUs gives 8 agents one thread each, -j 4 gives 4 agents two each, a
// single export 9. bench/batch_bench measures this against the other
// candidates (see the README).
#ifndef HOST_CPU_PLAN_H_
#define HOST_CPU_PLAN_H_

namespace host {

struct CpuPlan {
  int slots = 1;
  int threads_per_agent = 1;
};

/// cpus: the CPUs the run may use (at least 1); agents_at_once: the most
/// agents that run together (-j, or fewer when there are fewer jobs);
/// requested_slots: --cpu-slots, 0 when not given. The threads are split
/// among the agents that can encode together.
CpuPlan PlanCpus(int cpus, int agents_at_once, int requested_slots);

}  // namespace host

#endif  // HOST_CPU_PLAN_H_
