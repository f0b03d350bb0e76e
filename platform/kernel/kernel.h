// The kernel as the process sampler sees it: the tasks of the machine with their identity, threads,
// memory and counters, and the host's CPU, memory, swap, load, network and disk figures.
//
// One interface with a /proc implementation (ProcKernel, proc_kernel.h) and a fake with scripted
// processes (FakeKernel, fake_kernel.h). Tasks change while they are read: a task that ends between
// the listing and a read is reported as kGone, never as a failure of the whole read, and figures
// the caller may not read (another user's task without privilege) come back as zeros.
//
// One task is open at a time: OpenTask replaces the task opened before, and the Task it returns
// stays valid until the next OpenTask or until the kernel object goes away. Not thread-safe.
//
// Each call of a Task reads what its own figures come from and nothing more (a file read once
// serves every call that needs it), so a caller that wants few figures makes few calls and pays
// only for those.

#ifndef PLATFORM_KERNEL_KERNEL_H_
#define PLATFORM_KERNEL_KERNEL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/kernel/regions.h"
#include "platform/plist/value.h"

namespace kernel {

/// Seconds and microseconds (microseconds below one million).
struct TimeValue {
  int32_t seconds = 0;
  int32_t microseconds = 0;
};

/// CPU types, as the memory accounting knows them.
inline constexpr int32_t kCpuTypeX86 = 7;
inline constexpr int32_t kCpuTypeX86_64 = 0x01000007;

/// Process flag of a kernel thread (a task without user memory).
inline constexpr uint32_t kFlagKernelThread = 0x00200000;

struct TaskIdentity {
  int32_t pid = 0;
  int32_t ppid = 0;
  int32_t pgrp = 0;
  uint32_t flags = 0;   // the kernel's process flags
  TimeValue started;    // start time, since the epoch
  std::string command;  // the short command name (at most 15 bytes on Linux)
};

/// The virtual size of the task and the CPU time of its threads that have ended.
struct TaskBasic {
  uint64_t virtual_bytes = 0;
  TimeValue user_time;    // of terminated threads
  TimeValue system_time;  // of terminated threads
};

/// Run states of a thread.
inline constexpr int32_t kThreadRunning = 1;
inline constexpr int32_t kThreadStopped = 2;
inline constexpr int32_t kThreadWaiting = 3;
inline constexpr int32_t kThreadUninterruptible = 4;
inline constexpr int32_t kThreadHalted = 5;

/// Thread flag of a processor's idle thread.
inline constexpr int32_t kThreadFlagIdle = 2;

struct ThreadInfo {
  bool readable = true;  // false: the thread ended after it was listed; the other fields are 0
  TimeValue user_time;
  TimeValue system_time;
  int32_t run_state = 0;
  int32_t flags = 0;
  int32_t sleep_time = 0;  // > 0 for a thread that has been idle for long
};

/// Event counters; those Linux does not keep are 0. Each wraps at 32 bits.
struct TaskEvents {
  int32_t faults = 0;
  int32_t pageins = 0;
  int32_t cow_faults = 0;
  int32_t messages_sent = 0;
  int32_t messages_received = 0;
  int32_t syscalls_mach = 0;
  int32_t syscalls_unix = 0;
  int32_t csw = 0;  // context switches
};

/// The memory figures of a task from the kernel's counters, without looking at its regions: resident
/// anonymous memory counts as private, resident file-backed and shared memory as shared (the split
/// that top and ps show), however many processes map the pages.
struct MemoryTotals {
  uint64_t private_resident_bytes = 0;
  uint64_t shared_resident_bytes = 0;
  uint64_t private_virtual_bytes = 0;  // writable private mappings: data, heap and stacks
};

class Task {
 public:
  virtual ~Task() = default;

  /// The task's entry of the process table. kGone: no such process any more.
  virtual ReadResult Identity(TaskIdentity* identity) = 0;
  /// The effective user id.
  virtual ReadResult EffectiveUser(uint32_t* uid) = 0;
  /// The CPU type of the task's program; 0 when unknown or unreadable.
  virtual int32_t CpuType() = 0;
  /// The argument area: the executable path, a NUL, then each argument NUL-terminated, cut at
  /// `max_bytes`.
  virtual ReadResult Arguments(size_t max_bytes, std::string* area) = 0;
  virtual ReadResult Basic(TaskBasic* basic) = 0;
  /// The resident size of the task.
  virtual ReadResult ResidentSize(uint64_t* bytes) = 0;
  /// Every thread of the task, the ones that could not be read marked so.
  virtual ReadResult Threads(std::vector<ThreadInfo>* threads) = 0;
  /// The number of open descriptors (the task's "port names").
  virtual ReadResult PortCount(uint32_t* count) = 0;
  virtual ReadResult Events(TaskEvents* events) = 0;
  /// The task's regions, one read per walk; see RegionSource.
  virtual ReadResult BeginRegions() = 0;
  virtual bool NextRegion(Region* region) = 0;
  /// The task's memory from its counters, for callers that need no regions: far cheaper than a
  /// walk, which makes the kernel visit every page table of the task.
  virtual ReadResult Memory(MemoryTotals* totals) = 0;
  /// The error number of the last kFailed.
  virtual int error() const = 0;
};

/// Host CPU ticks since boot, in the kernel's clock ticks, each wrapping at 32 bits.
struct CpuTicks {
  uint32_t user = 0;
  uint32_t system = 0;
  uint32_t idle = 0;
  uint32_t nice = 0;
};

/// Virtual-memory counters (page counts and event counts), `count` of them delivered in this
/// order; counters Linux does not keep are 0.
struct VmCounters {
  static constexpr int kAll = 15;
  uint32_t free_count = 0, active_count = 0, inactive_count = 0, wire_count = 0;
  uint32_t zero_fill_count = 0, reactivations = 0, pageins = 0, pageouts = 0, faults = 0;
  uint32_t cow_faults = 0, lookups = 0, hits = 0, purgeable_count = 0, purges = 0, speculative_count = 0;
  int count = kAll;
};

struct SwapUsage {
  uint64_t total_bytes = 0;
  uint64_t available_bytes = 0;
  uint64_t used_bytes = 0;
  uint32_t page_size = 0;
  int32_t encrypted = 0;
};

/// Interface types.
inline constexpr int32_t kInterfaceEthernet = 6;
inline constexpr int32_t kInterfacePointToPoint = 23;
inline constexpr int32_t kInterfaceLoopback = 24;

struct Interface {
  std::string name;
  int32_t type = 0;
  uint64_t ipackets = 0, opackets = 0, ibytes = 0, obytes = 0;
};

/// One entry of the device registry: its properties, or none when they could not be read.
struct RegistryEntry {
  bool readable = true;
  plist::DictionaryPtr properties;  // may be null when readable
};

class Kernel {
 public:
  virtual ~Kernel() = default;

  /// The ids of every task on the machine. False with an error number when they cannot be listed.
  virtual bool ListTasks(std::vector<int32_t>* pids, int* error) = 0;
  /// Opens task `pid`; null when it has already ended. See the class comment for the lifetime.
  virtual Task* OpenTask(int32_t pid) = 0;
  /// The calling process's own regions.
  virtual RegionSource& SelfRegions() = 0;

  virtual uint32_t PageSize() = 0;
  virtual bool PhysicalMemory(uint64_t* bytes, int* error) = 0;
  virtual bool ArgumentMax(uint32_t* bytes, int* error) = 0;
  virtual bool CpuLoad(CpuTicks* ticks, int* error) = 0;
  virtual bool LoadAverages(double averages[3], int* error) = 0;
  virtual bool VmStatistics(VmCounters* counters, int* error) = 0;
  /// False with ENOENT when the host has no swap.
  virtual bool Swap(SwapUsage* usage, int* error) = 0;
  /// False when the interface list cannot be had (the counters are then left out).
  virtual bool Interfaces(std::vector<Interface>* interfaces) = 0;
  /// The registry entries of class `class_name`; false when the lookup fails. The block-storage
  /// drivers ("IOBlockStorageDriver") carry a "Statistics" dictionary.
  virtual bool MatchingServices(const std::string& class_name, std::vector<RegistryEntry>* entries) = 0;
};

}  // namespace kernel

#endif  // PLATFORM_KERNEL_KERNEL_H_
