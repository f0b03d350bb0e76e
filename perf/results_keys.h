// The measurement harness's vocabulary, shared by the code that writes a
// results file (the agent's measurement) and the code that reads one back
// (movie-export --profile): the environment that switches measurement on
// and the keys of the file (its layout is described in test_info.h).
#ifndef PERF_RESULTS_KEYS_H_
#define PERF_RESULTS_KEYS_H_

#include <string_view>

namespace perf {

/// The base path of the results file; a task's file is derived from it
/// (see task_log.h).
inline constexpr char kResultsPathVariable[] = "LUMENDECKRESULTSPATH";
/// Its presence, whatever its value, switches measurement on.
inline constexpr char kProfileVariable[] = "LUMENDECKEXPORTPROFILE";

/// The six times of a task, in microseconds: at the top level for the main
/// task, and in each task identifier's dictionary.
inline constexpr char kWallClockTimeKey[] = "ZRTestWallClockTime";
inline constexpr char kAccumulatedWallClockTimeKey[] = "ZRTestAccumulatedWallClockTime";
inline constexpr char kUserCpuTimeKey[] = "ZRTestUserCPUTime";
inline constexpr char kAccumulatedUserCpuTimeKey[] = "ZRTestAccumulatedUserCPUTime";
inline constexpr char kSystemCpuTimeKey[] = "ZRTestSystemCPUTime";
inline constexpr char kAccumulatedSystemCpuTimeKey[] = "ZRTestAccumulatedSystemCPUTime";

/// A child process's figures are stored under its command name followed by
/// these suffixes; their totals under kSubProcessesName followed by them.
inline constexpr char kSubProcessesName[] = "SubProcesses";
inline constexpr char kThreadsSuffix[] = "_#TH";
inline constexpr char kPortsSuffix[] = "_#PRTS";
inline constexpr char kRegionsSuffix[] = "_#MREGS";
inline constexpr char kResidentPrivateSuffix[] = "_RPRVT";
inline constexpr char kResidentSharedSuffix[] = "_RSHRD";
inline constexpr char kResidentSuffix[] = "_RSIZE";
inline constexpr char kVirtualSizeSuffix[] = "_VSIZE";
inline constexpr char kCpuSuffix[] = "_CPU";

/// key holds one child process's CPU time (not the totals'): every child
/// the report saw has exactly one such key.
inline bool IsChildCpuKey(std::string_view key) {
  constexpr std::string_view cpu(kCpuSuffix), totals(kSubProcessesName);
  return key.size() >= cpu.size() && key.substr(key.size() - cpu.size()) == cpu &&
         key != std::string(totals) + kCpuSuffix;
}

}  // namespace perf

#endif  // PERF_RESULTS_KEYS_H_
