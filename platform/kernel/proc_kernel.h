// Kernel over /proc and /sys.
//
// Everything is read relative to a root directory ("/" on a live system), so tests can point the
// reader at a fixture tree. Per task it reads stat when the task is opened (every caller needs it)
// and the other files only when a caller asks for one of their figures, each at most once per
// task, into one reused buffer, through the pid's path relative to /proc (no open and close of the
// task's directory besides); it reads task/ only for multi-threaded processes, never reads the
// memory files of kernel threads or zombies, reads smaps once per region walk and takes the
// memory counters of status where no regions are needed.
//
// What each figure is made of:
// - identity: stat (ppid, process group, flags, start ticks after the boot time), the short
//   command name from stat's second field (the text of comm); the effective uid from status;
// - memory without regions: RssAnon private, RssFile + RssShmem shared, VmData + VmStk private
//   virtual, all from status;
// - basic information: virtual size from stat; the CPU time of terminated threads is the process
//   total minus the sum over its live threads, never negative; the resident size from status
//   (VmRSS);
// - threads: stat of each thread (of the process when it has one thread): user and system time;
//   run state R running, T/t stopped, S waiting, I waiting for long (sleep time > 0),
//   D uninterruptible, Z/X halted;
// - port names: the number of open descriptors; events: faults = minflt + majflt, page-ins =
//   majflt, system calls = syscr + syscw of io, context switches = voluntary + involuntary;
// - CPU type from the ELF header of exe: x86-64 and i386, anything else 0; read once per
//   executable file (device, inode, size and modification time of what exe names);
// - host: CPU ticks from the first line of /proc/stat (user, system, idle, nice); page counts from
//   meminfo (free, active, inactive, wired = unevictable) and events from vmstat (zero fills =
//   minor faults, reactivations = pgactivate, page-ins and page-outs = pgpgin and pgpgout in pages,
//   faults = pgfault); swap from SwapTotal / SwapFree; physical memory from MemTotal; the argument
//   size and page size from sysconf; load averages from loadavg;
// - interfaces: /proc/net/dev with the type from /sys/class/net/IF/type (1 Ethernet,
//   772 loopback, 512 point-to-point, others their own value);
// - the block-storage drivers are the entries of /sys/block, with their stat file as "Statistics"
//   (sectors of 512 bytes).

#ifndef PLATFORM_KERNEL_PROC_KERNEL_H_
#define PLATFORM_KERNEL_PROC_KERNEL_H_

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/kernel/proc_file.h"
#include "platform/kernel/proc_region_source.h"
#include "platform/kernel/smaps.h"

namespace kernel {

class ProcKernel;

class ProcTask final : public Task {
 public:
  explicit ProcTask(ProcKernel* kernel) : kernel_(kernel) {}

  /// Reads /proc/PID/stat relative to `proc_fd`, which must stay open while the task is; false when
  /// the task has ended.
  bool Open(int proc_fd, int32_t pid);

  ReadResult Identity(TaskIdentity* identity) override;
  ReadResult EffectiveUser(uint32_t* uid) override;
  int32_t CpuType() override;
  ReadResult Arguments(size_t max_bytes, std::string* area) override;
  ReadResult Basic(TaskBasic* basic) override;
  ReadResult ResidentSize(uint64_t* bytes) override;
  ReadResult Threads(std::vector<ThreadInfo>* threads) override;
  ReadResult PortCount(uint32_t* count) override;
  ReadResult Events(TaskEvents* events) override;
  ReadResult BeginRegions() override;
  bool NextRegion(Region* region) override { return cursor_.Next(region); }
  ReadResult Memory(MemoryTotals* totals) override;
  int error() const override { return error_; }

 private:
  struct Stat {
    char state = 0;
    int32_t ppid = 0, pgrp = 0;
    uint32_t flags = 0;
    uint64_t minflt = 0, majflt = 0, utime = 0, stime = 0, threads = 0, start_ticks = 0, vsize = 0, rss = 0;
    std::string command;
  };

  ReadResult Failed(int error);
  /// "PID/file", valid until the next call.
  const char* Path(const char* file);
  ReadResult LoadStat() const { return stat_result_; }
  ReadResult LoadStatus();
  ReadResult LoadThreads();
  bool kernel_thread() const { return (stat_.flags & kFlagKernelThread) != 0; }
  /// Kernel threads and zombies: no user memory to read.
  bool without_memory() const { return kernel_thread() || stat_.state == 'Z' || stat_.state == 'X'; }

  ProcKernel* kernel_;
  int32_t pid_ = 0;
  int proc_fd_ = -1;
  char path_[48] = {};
  size_t prefix_size_ = 0;                      // of "PID/" in path_
  ReadResult stat_result_ = ReadResult::kGone;  // of the read of stat made by Open
  bool have_status_ = false, have_threads_ = false;
  Stat stat_;
  uint32_t euid_ = 0;
  uint64_t voluntary_ = 0, involuntary_ = 0, rss_kb_ = 0, anon_kb_ = 0, file_kb_ = 0, shmem_kb_ = 0;
  uint64_t data_kb_ = 0, stack_kb_ = 0;
  std::vector<ThreadInfo> threads_;
  std::vector<int32_t> tids_;                 // kept from task to task, as threads_ is
  uint64_t live_utime_ = 0, live_stime_ = 0;  // ticks of the threads in threads_
  SmapsCursor cursor_;
  int error_ = 0;
};

class ProcKernel final : public Kernel {
 public:
  /// `root` is the directory under which proc/ and sys/ are found: "/" on a live system.
  explicit ProcKernel(std::string root = "/");

  bool ListTasks(std::vector<int32_t>* pids, int* error) override;
  Task* OpenTask(int32_t pid) override;
  RegionSource& SelfRegions() override { return self_regions_; }
  uint32_t PageSize() override { return page_size_; }
  bool PhysicalMemory(uint64_t* bytes, int* error) override;
  bool ArgumentMax(uint32_t* bytes, int* error) override;
  bool CpuLoad(CpuTicks* ticks, int* error) override;
  bool LoadAverages(double averages[3], int* error) override;
  bool VmStatistics(VmCounters* counters, int* error) override;
  bool Swap(SwapUsage* usage, int* error) override;
  bool Interfaces(std::vector<Interface>* interfaces) override;
  bool MatchingServices(const std::string& class_name, std::vector<RegistryEntry>* entries) override;

 private:
  friend class ProcTask;

  /// Reads root-relative `path` into the small-file buffer; 0 or the error number.
  int ReadRootFile(const std::string& path);

  /// An executable file as stat sees it (device, inode, size, modification time): a file
  /// rewritten in place is another key.
  using ExecutableKey = std::tuple<dev_t, ino_t, off_t, time_t, long>;

  std::string root_;  // ends in '/'
  UniqueFd proc_fd_;
  bool proc_is_procfs_ = false;  // a fixture tree's fd directories are counted entry by entry
  uint32_t page_size_;
  uint64_t clock_ticks_;                          // per second
  int64_t boot_time_us_ = 0;                      // since the epoch
  FileBuffer small_;                              // stat, status, io and the host files
  FileBuffer large_;                              // smaps and the argument area
  std::map<ExecutableKey, int32_t> executables_;  // and their CPU types
  ProcTask task_;
  ProcRegionSource self_regions_;
};

}  // namespace kernel

#endif  // PLATFORM_KERNEL_PROC_KERNEL_H_
