// How a movie-export run shares the CPUs it may use among its agents: how
// many encode at once (the "CPU" slots) and how many threads each codec of
// an agent may start (handed to the agent in its environment).
//
// By default every agent that runs at once encodes at once, and each
// agent's codecs count threads as they would alone on the CPUs the run may
// use: left to themselves (no budget) when those are the CPUs of the
// affinity mask, which the codecs count themselves; one and a half threads
// per CPU (the H.264 encoder's own choice) when a cgroup quota lowers them
// below the mask, which the codecs cannot see. Splitting the CPUs among the
// agents instead leaves CPUs idle once the first agents finish, as the
// rest cannot grow their threads: bench/batch_bench measures the
// candidates (see the README).
#ifndef MOVIE_EXPORT_CPU_PLAN_H_
#define MOVIE_EXPORT_CPU_PLAN_H_

namespace movie_export {

struct CpuPlan {
  int slots = 1;
  /// Each codec's thread count; 0: none given, each codec's own count.
  int threads_per_agent = 0;
};

/// usable_cpus: the CPUs the run may use (the affinity mask lowered to a
/// cgroup quota); affinity_cpus: those of the affinity mask, what a codec
/// counts when left to choose; agents_at_once: the most agents that run
/// together (-j, or fewer when there are fewer jobs); requested_slots:
/// --cpu-slots, 0 when not given. Each count below 1 is taken as 1.
CpuPlan PlanCpus(int usable_cpus, int affinity_cpus, int agents_at_once, int requested_slots);

/// The thread count of each codec of the parts of a split export, all of
/// which run at once on usable_cpus: the CPUs shared among them, one and a
/// half threads per CPU in all, at least 1. Unlike a batch's jobs, the parts
/// are of equal length and end together, so none is left to fill the CPUs
/// alone; and an encoder's memory grows with its threads, which parts
/// running as if alone would multiply by their count.
int SplitPartThreads(int usable_cpus, int parts);

}  // namespace movie_export

#endif  // MOVIE_EXPORT_CPU_PLAN_H_
