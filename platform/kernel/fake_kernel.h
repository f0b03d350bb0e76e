// A kernel of scripted processes, for the rule cases that a live machine cannot show on demand:
// thread states and idle threads, regions of every share mode, a task that ends at a chosen read,
// a read that fails, host counters of any value.
//
// Tests fill the public members; the kernel hands them out as they are and counts the region
// walks and memory reads per pid, so a test can tell which tasks were walked, and every read by
// its step, so a test can tell which figures were read.

#ifndef PLATFORM_KERNEL_FAKE_KERNEL_H_
#define PLATFORM_KERNEL_FAKE_KERNEL_H_

#include <errno.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"

namespace kernel {

/// The reads of one task, in the order a sample makes them.
enum class TaskStep {
  kNone,
  kOpen,
  kIdentity,
  kUser,
  kCpuType,  // never fails nor finds the task gone: an unreadable type is 0
  kArguments,
  kBasic,
  kResident,
  kRegions,
  kMemory,
  kThreads,
  kPorts,
  kEvents
};

struct FakeProcess {
  TaskIdentity identity;  // identity.pid is set from the map key
  uint32_t euid = 0;
  int32_t cputype = 0;
  std::string arguments;
  TaskBasic basic;
  uint64_t resident_bytes = 0;
  std::vector<ThreadInfo> threads;
  uint32_t ports = 0;
  TaskEvents events;
  std::vector<Region> regions;
  MemoryTotals memory;
  TaskStep gone_at = TaskStep::kNone;  // this read and every later one find the task ended
  TaskStep fail_at = TaskStep::kNone;  // this read fails with fail_error
  int fail_error = EIO;
};

/// Regions of scripted tasks; kSelf names the calling process.
class FakeRegionSource final : public RegionSource {
 public:
  ReadResult BeginWalk(int32_t pid) override;
  bool NextRegion(Region* region) override;

  std::map<int32_t, std::vector<Region>> tasks;
  int walks = 0;

 private:
  const std::vector<Region>* walk_ = nullptr;
  size_t next_ = 0;
};

class FakeKernel final : public Kernel {
 public:
  FakeKernel();
  ~FakeKernel() override;

  bool ListTasks(std::vector<int32_t>* pids, int* error) override;
  Task* OpenTask(int32_t pid) override;
  RegionSource& SelfRegions() override { return self_regions; }
  uint32_t PageSize() override { return page_size; }
  bool PhysicalMemory(uint64_t* bytes, int* error) override;
  bool ArgumentMax(uint32_t* bytes, int* error) override;
  bool CpuLoad(CpuTicks* ticks, int* error) override;
  bool LoadAverages(double averages[3], int* error) override;
  bool VmStatistics(VmCounters* counters, int* error) override;
  bool Swap(SwapUsage* usage, int* error) override;
  bool Interfaces(std::vector<Interface>* interfaces) override;
  bool MatchingServices(const std::string& class_name, std::vector<RegistryEntry>* entries) override;

  std::map<int32_t, FakeProcess> processes;  // listed in ascending pid order
  int list_error = 0;                        // non-zero: ListTasks fails with it
  FakeRegionSource self_regions;

  uint32_t page_size = 4096;
  uint64_t memory_bytes = uint64_t{8} << 30;
  uint32_t argument_max = 256 * 1024;
  CpuTicks cpu;
  double load[3] = {0.5, 0.25, 0.125};
  VmCounters vm;
  SwapUsage swap;
  int swap_error = 0;  // non-zero: Swap fails with it (ENOENT: no swap)
  bool interfaces_readable = true;
  std::vector<Interface> interfaces;
  bool registry_readable = true;
  std::vector<RegistryEntry> block_drivers;
  int physical_memory_error = 0, argument_max_error = 0, cpu_error = 0, load_error = 0, vm_error = 0;

  /// Region walks and memory reads per pid; reads of each step over all tasks.
  std::map<int32_t, int> walks, memory_reads;
  std::map<TaskStep, int> reads;

 private:
  class FakeTask;
  std::unique_ptr<FakeTask> task_;
};

}  // namespace kernel

#endif  // PLATFORM_KERNEL_FAKE_KERNEL_H_
