// Pinning a child to part of the machine: the CPUs to hand to taskset.
#ifndef TESTS_SUPPORT_CPU_LIST_H_
#define TESTS_SUPPORT_CPU_LIST_H_

#include <string>

namespace testing_support {

/// The first `count` CPUs of this thread's affinity mask (fewer when it has
/// fewer), as a list for `taskset -c`, e.g. "0,1,2".
std::string FirstAllowedCpus(int count);

/// FirstAllowedCpus of the number in the environment variable EA_BENCH_CPUS,
/// 6 when it is unset: the CPUs a benchmark pins both sides to.
std::string BenchCpus();

}  // namespace testing_support

#endif  // TESTS_SUPPORT_CPU_LIST_H_
