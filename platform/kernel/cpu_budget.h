// How many CPUs this process may use: the CPUs of its affinity mask (what
// taskset, cpusets and batch schedulers hand out), lowered to the cgroup v2
// CPU quota (cpu.max) of its cgroup or any ancestor when one is set, as in
// containers and Slurm allocations. The machine's online CPU count says
// neither, and threads sized to it oversubscribe what we were given.
#ifndef PLATFORM_KERNEL_CPU_BUDGET_H_
#define PLATFORM_KERNEL_CPU_BUDGET_H_

#include <string>
#include <string_view>

namespace kernel {

/// Where the cgroup v2 hierarchy is mounted on every system we run on.
inline constexpr char kCgroupRoot[] = "/sys/fs/cgroup";

/// CPUs in the calling thread's affinity mask; at least 1.
int AffinityCpuCount();

/// The cgroup v2 path of the process described by `proc_cgroup_text` (the
/// contents of /proc/PID/cgroup): the path of its "0::" line, "/" when
/// there is none (a v1-only system, whose quotas we do not read).
std::string UnifiedCgroupPath(std::string_view proc_cgroup_text);

/// The tightest cpu.max quota over `group` (a path as UnifiedCgroupPath
/// returns) and its ancestors below `cgroup_root`, in whole CPUs rounded up
/// (a quota of 1.5 CPUs lets two threads make progress); 0 when none sets
/// one ("max"), or no cpu.max can be read.
int CgroupCpuQuota(const std::string& cgroup_root, std::string_view group);

/// The CPUs this process may use: AffinityCpuCount(), lowered to the quota
/// of its own cgroup (read from `proc_cgroup_path`) under `cgroup_root`.
/// At least 1. The parameters exist so that a test can point them at a
/// fixture.
int UsableCpuCount(const std::string& cgroup_root = kCgroupRoot,
                   const std::string& proc_cgroup_path = "/proc/self/cgroup");

}  // namespace kernel

#endif  // PLATFORM_KERNEL_CPU_BUDGET_H_
