/*
 * Turns the text files under /proc into the figures of a task. OpenTask points the one ProcTask at
 * a pid and reads its stat record at once; status and the thread files are read by LoadStatus and
 * LoadThreads on first need, and their figures are kept until the next Open. The small files share
 * one buffer of the kernel object, so each text is parsed into members or results before the next
 * read replaces it. Failed separates a task that has ended from a real error.
 */
#include "platform/kernel/proc_kernel.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kernel {
namespace {

constexpr uint16_t kElfMachineX86_64 = 62;
constexpr uint16_t kElfMachine386 = 3;
// The executables whose machine is remembered: a machine runs far fewer different ones.
constexpr size_t kKnownExecutables = 4096;

// Passes only names made wholly of digits, which keeps ".", ".." and names such as "self" out of
// the pid, thread and descriptor lists. An empty name is refused too.
bool IsDigits(const char* name) {
  if (*name == '\0') return false;
  for (; *name != '\0'; ++name) {
    if (*name < '0' || *name > '9') return false;
  }
  return true;
}

// Calls `visit` with each numeric entry name of the open directory `fd`; 0 or the error number.
template <typename Visit>
int ForEachNumericEntry(int fd, Visit visit) {
  // The records are read in place through a dirent64 pointer, whose 64-bit fields need this
  // alignment.
  alignas(8) char entries[16 * 1024];
  for (;;) {
    const long got = syscall(SYS_getdents64, fd, entries, sizeof(entries));
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) return 0;
    // One call delivers many records of different lengths; d_reclen leads from each to the next.
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
      if (IsDigits(entry->d_name)) visit(entry->d_name);
      at += entry->d_reclen;
    }
  }
}

int32_t ThreadRunState(char state) {
  switch (state) {
    case 'R':
      return kThreadRunning;
    case 'T':
    case 't':
      return kThreadStopped;
    case 'S':
    case 'I':
      return kThreadWaiting;
    case 'D':
      return kThreadUninterruptible;
    case 'Z':
    case 'X':
      return kThreadHalted;
    // An unknown letter gives 0, which is none of the kThread states.
    default:
      return 0;
  }
}

// Scans a stat line: "pid (comm) state ppid pgrp ..."; the command may hold spaces and parentheses,
// so it ends at the last ')'. Fields are numbered as in proc(5).
template <typename Stat>
bool ScanStat(std::string_view text, Stat* stat) {
  // Taking the first '(' and the last ')' keeps a command with parentheses whole: "7 (a) b) S 1 7"
  // gives the command "a) b" and leaves " S 1 7", so the state is at index 1.
  const size_t open = text.find('(');
  const size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
  stat->command.assign(text.data() + open + 1, close - open - 1);
  std::string_view rest = text.substr(close + 1);
  if (rest.size() < 2) return false;
  stat->state = rest[1];  // 3
  rest.remove_prefix(2);
  // ppid (4) and pgrp (5) are never negative for a listed task.
  stat->ppid = static_cast<int32_t>(ScanUnsigned(&rest));
  stat->pgrp = static_cast<int32_t>(ScanUnsigned(&rest));
  // These are skipped, not scanned, because tpgid can be -1: ScanUnsigned would stop at the minus
  // sign and every later field would read as 0. The same holds for priority and nice below.
  SkipFields(&rest, 3);                                      // session, tty_nr, tpgid (6-8)
  stat->flags = static_cast<uint32_t>(ScanUnsigned(&rest));  // 9
  stat->minflt = ScanUnsigned(&rest);                        // 10
  SkipFields(&rest, 1);                                      // cminflt (11)
  stat->majflt = ScanUnsigned(&rest);                        // 12
  SkipFields(&rest, 1);                                      // cmajflt (13)
  stat->utime = ScanUnsigned(&rest);                         // 14
  stat->stime = ScanUnsigned(&rest);                         // 15
  SkipFields(&rest, 4);                                      // cutime, cstime, priority, nice (16-19)
  stat->threads = ScanUnsigned(&rest);                       // 20
  SkipFields(&rest, 1);                                      // itrealvalue (21)
  stat->start_ticks = ScanUnsigned(&rest);                   // 22
  stat->vsize = ScanUnsigned(&rest);                         // 23
  stat->rss = ScanUnsigned(&rest);                           // 24
  // If the scan used up the text, the line was cut short and its missing fields came back as 0, so
  // it is refused.
  return !rest.empty();
}

// Splitting off the whole seconds keeps the microseconds below one million: 250 ticks at 100 per
// second give 2 s and 500000 us.
TimeValue Ticks(uint64_t ticks, uint64_t hz) {
  TimeValue time;
  time.seconds = static_cast<int32_t>(ticks / hz);
  time.microseconds = static_cast<int32_t>((ticks % hz) * 1000000 / hz);
  return time;
}

}  // namespace

// Returns false only when stat cannot be opened. A failed read or an unusable line still opens the
// task, and the result is kept in stat_result_ for the later calls. Unless that is kOk, stat_ may
// hold figures of an earlier task, so methods check LoadStat before they use it.
bool ProcTask::Open(int proc_fd, int32_t pid) {
  pid_ = pid;
  proc_fd_ = proc_fd;
  // Without this the new pid would be answered with the status and thread figures of the task
  // before.
  have_status_ = have_threads_ = false;
  cursor_ = SmapsCursor();
  error_ = 0;
  prefix_size_ = static_cast<size_t>(snprintf(path_, sizeof(path_), "%d/", pid));
  // Every caller needs stat: it is read at once. A pid is reused only after the kernel has handed
  // out every other one, so the files read later through the same path are the same process's.
  const UniqueFd stat = OpenAt(proc_fd, Path("stat"));
  if (!stat.valid()) return false;
  const int error = kernel_->small_.ReadRecordFd(stat.get());
  if (error != 0) {
    stat_result_ = Failed(error);
  } else {
    // A task that ended after the open reads as empty.
    stat_result_ = ScanStat(kernel_->small_.text(), &stat_) ? ReadResult::kOk : ReadResult::kGone;
  }
  return true;
}

// Writes the name over the previous one, behind the "PID/" prefix that Open left in path_. The NUL
// is copied too, so nothing of a longer earlier name remains.
const char* ProcTask::Path(const char* file) {
  const size_t size = strlen(file);
  if (prefix_size_ + size >= sizeof(path_)) return "";  // no name of ours is that long
  std::memcpy(path_ + prefix_size_, file, size + 1);
  return path_;
}

// Only kFailed records a number; kGone leaves error_ as it was.
ReadResult ProcTask::Failed(int error) {
  if (TaskGoneError(error)) return ReadResult::kGone;
  error_ = error;
  return ReadResult::kFailed;
}

// Only a success is remembered, so a call after a failure reads the file again.
ReadResult ProcTask::LoadStatus() {
  if (have_status_) return ReadResult::kOk;
  const int error = kernel_->small_.ReadRecordAt(proc_fd_, Path("status"));
  if (error != 0) return Failed(error);
  const std::string_view text = kernel_->small_.text();
  size_t from = 0;
  // "Uid:\treal\teffective\tsaved\tfs"
  const size_t uid = text.find("\nUid:");
  if (uid == std::string_view::npos) return ReadResult::kGone;
  std::string_view rest = text.substr(uid + 5);
  ScanUnsigned(&rest);
  euid_ = static_cast<uint32_t>(ScanUnsigned(&rest));
  // The keys below must stay in the order of the file, since the search only moves forward. A
  // kernel thread has no memory lines: those keys give 0 and the context-switch lines are still
  // found.
  from = uid;
  rss_kb_ = FindKeyNumber(text, "VmRSS:", &from);
  anon_kb_ = FindKeyNumber(text, "RssAnon:", &from);
  file_kb_ = FindKeyNumber(text, "RssFile:", &from);
  shmem_kb_ = FindKeyNumber(text, "RssShmem:", &from);
  data_kb_ = FindKeyNumber(text, "VmData:", &from);
  stack_kb_ = FindKeyNumber(text, "VmStk:", &from);
  // This cannot hit the "nonvoluntary" line by mistake, because a key matches only at the start of
  // a line.
  voluntary_ = FindKeyNumber(text, "voluntary_ctxt_switches:", &from);
  involuntary_ = FindKeyNumber(text, "nonvoluntary_ctxt_switches:", &from);
  have_status_ = true;
  return ReadResult::kOk;
}

ReadResult ProcTask::LoadThreads() {
  if (have_threads_) return ReadResult::kOk;
  const ReadResult stat = LoadStat();
  if (stat != ReadResult::kOk) return stat;
  threads_.clear();
  live_utime_ = live_stime_ = 0;
  const uint64_t hz = kernel_->clock_ticks_;
  auto thread_from = [hz](const Stat& stat) {
    ThreadInfo thread;
    thread.user_time = Ticks(stat.utime, hz);
    thread.system_time = Ticks(stat.stime, hz);
    thread.run_state = ThreadRunState(stat.state);
    thread.sleep_time = stat.state == 'I' ? 1 : 0;
    return thread;
  };
  // A single thread takes its figures from the process's own stat, which saves opening task/. The
  // live ticks then equal the process totals, so Basic reports no time of ended threads.
  if (stat_.threads <= 1) {
    threads_.push_back(thread_from(stat_));
    live_utime_ = stat_.utime;
    live_stime_ = stat_.stime;
    have_threads_ = true;
    return ReadResult::kOk;
  }
  UniqueFd task_dir = OpenAt(proc_fd_, Path("task"), O_DIRECTORY);
  if (!task_dir.valid()) return Failed(errno);
  tids_.clear();
  const int error =
      ForEachNumericEntry(task_dir.get(), [&](const char* name) { tids_.push_back(atoi(name)); });
  if (error != 0) return Failed(error);
  Stat thread_stat;
  for (const int32_t tid : tids_) {
    char path[32];
    snprintf(path, sizeof(path), "%d/stat", tid);
    if (kernel_->small_.ReadRecordAt(task_dir.get(), path) != 0 ||
        !ScanStat(kernel_->small_.text(), &thread_stat)) {
      // The thread keeps a place in the list but adds nothing to the live ticks, so Basic counts
      // whatever the process total holds for it as time of ended threads.
      ThreadInfo gone;
      gone.readable = false;
      threads_.push_back(gone);
      continue;
    }
    threads_.push_back(thread_from(thread_stat));
    live_utime_ += thread_stat.utime;
    live_stime_ += thread_stat.stime;
  }
  have_threads_ = true;
  return ReadResult::kOk;
}

ReadResult ProcTask::Identity(TaskIdentity* identity) {
  const ReadResult result = LoadStat();
  if (result != ReadResult::kOk) return result;
  identity->pid = pid_;
  identity->ppid = stat_.ppid;
  identity->pgrp = stat_.pgrp;
  identity->flags = stat_.flags;
  const uint64_t hz = kernel_->clock_ticks_;
  // Whole seconds and the remainder are converted apart. At 100 ticks per second, 12345 ticks are
  // 123000000 + 450000 = 123450000 us after boot.
  const int64_t started_us =
      kernel_->boot_time_us_ +
      static_cast<int64_t>(stat_.start_ticks / hz * 1000000 + stat_.start_ticks % hz * 1000000 / hz);
  identity->started.seconds = static_cast<int32_t>(started_us / 1000000);
  identity->started.microseconds = static_cast<int32_t>(started_us % 1000000);
  identity->command = stat_.command;
  return ReadResult::kOk;
}

ReadResult ProcTask::EffectiveUser(uint32_t* uid) {
  const ReadResult result = LoadStatus();
  if (result == ReadResult::kOk) *uid = euid_;
  return result;
}

int32_t ProcTask::CpuType() {
  if (LoadStat() == ReadResult::kOk && kernel_thread()) return 0;
  // Most processes run an executable that others run too: its machine is read once per file.
  struct stat st;
  // The call follows the exe link, so the key describes the program file itself. When it cannot be
  // followed, the type is unknown.
  if (fstatat(proc_fd_, Path("exe"), &st, 0) != 0) return 0;
  const ProcKernel::ExecutableKey key{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec,
                                      st.st_mtim.tv_nsec};
  const auto known = kernel_->executables_.find(key);
  if (known != kernel_->executables_.end()) return known->second;
  // Twenty bytes reach just past the machine field of the ELF header, which lies at offsets 18 and
  // 19, low byte first: 3e 00 is 62, x86-64.
  if (kernel_->small_.ReadAtMost(proc_fd_, Path("exe"), 20) != 0) return 0;
  const std::string_view header = kernel_->small_.text();
  int32_t type = 0;
  // The literal is in two pieces because the E would otherwise be taken as another digit of the
  // hex escape.
  if (header.size() >= 20 && header.compare(0, 4,
                                            "\x7f"
                                            "ELF") == 0) {
    const uint16_t machine =
        static_cast<uint16_t>(static_cast<uint8_t>(header[18]) | static_cast<uint8_t>(header[19]) << 8);
    if (machine == kElfMachineX86_64) type = kCpuTypeX86_64;
    if (machine == kElfMachine386) type = kCpuTypeX86;
  }
  // Files of an unknown type are remembered as 0 as well. Once the table is full nothing is
  // evicted; further executables are simply read each time.
  if (kernel_->executables_.size() < kKnownExecutables) kernel_->executables_.emplace(key, type);
  return type;
}

ReadResult ProcTask::Arguments(size_t max_bytes, std::string* area) {
  const int error = kernel_->large_.ReadAtMost(proc_fd_, Path("cmdline"), max_bytes);
  if (error != 0) return Failed(error);
  // An empty cmdline is a success with an empty area.
  area->assign(kernel_->large_.text());
  return ReadResult::kOk;
}

ReadResult ProcTask::Basic(TaskBasic* basic) {
  const ReadResult result = LoadThreads();
  if (result != ReadResult::kOk) return result;
  const uint64_t hz = kernel_->clock_ticks_;
  basic->virtual_bytes = stat_.vsize;
  // The process totals count every thread, live or ended; the live ones are added back from their
  // own figures.
  basic->user_time = Ticks(stat_.utime > live_utime_ ? stat_.utime - live_utime_ : 0, hz);
  basic->system_time = Ticks(stat_.stime > live_stime_ ? stat_.stime - live_stime_ : 0, hz);
  return ReadResult::kOk;
}

ReadResult ProcTask::ResidentSize(uint64_t* bytes) {
  const ReadResult result = LoadStatus();
  // status sums the per-CPU counters that stat's rss field only estimates.
  if (result == ReadResult::kOk) *bytes = rss_kb_ * 1024;
  return result;
}

ReadResult ProcTask::Threads(std::vector<ThreadInfo>* threads) {
  const ReadResult result = LoadThreads();
  if (result == ReadResult::kOk) *threads = threads_;
  return result;
}

ReadResult ProcTask::PortCount(uint32_t* count) {
  *count = 0;
  const ReadResult result = LoadStat();
  if (result != ReadResult::kOk) return result;
  if (kernel_thread()) return ReadResult::kOk;
  // Since Linux 6.2 the size of the fd directory is the number of open descriptors; older kernels
  // report 0 and the entries are counted.
  if (kernel_->proc_is_procfs_) {
    // The directory's size is used only on a real procfs, as on other file systems it says nothing
    // about the number of entries.
    struct stat st;
    if (fstatat(proc_fd_, Path("fd"), &st, 0) != 0) {
      if (errno == EACCES || errno == EPERM) return ReadResult::kOk;
      return Failed(errno);
    }
    // A size of 0 does not tell an older kernel from a task without descriptors, so the count
    // below settles it.
    if (st.st_size > 0) {
      *count = static_cast<uint32_t>(st.st_size);
      return ReadResult::kOk;
    }
  }
  UniqueFd fd_dir = OpenAt(proc_fd_, Path("fd"), O_DIRECTORY);
  if (!fd_dir.valid()) {
    // Another user's task is reported as having 0 descriptors, not as an error.
    if (errno == EACCES || errno == EPERM) return ReadResult::kOk;
    return Failed(errno);
  }
  // Counted apart from the result, so a listing that fails midway leaves *count at 0.
  uint32_t entries = 0;
  const int error = ForEachNumericEntry(fd_dir.get(), [&](const char*) { ++entries; });
  if (error != 0) return Failed(error);
  *count = entries;
  return ReadResult::kOk;
}

ReadResult ProcTask::Events(TaskEvents* events) {
  ReadResult result = LoadStat();
  if (result == ReadResult::kOk) result = LoadStatus();
  if (result != ReadResult::kOk) return result;
  *events = TaskEvents();
  // The sum is made in 64 bits and then cut to the low 32, which gives the wrapping counter:
  // 4294967301 faults come out as 5.
  events->faults = static_cast<int32_t>(static_cast<uint32_t>(stat_.minflt + stat_.majflt));
  events->pageins = static_cast<int32_t>(static_cast<uint32_t>(stat_.majflt));
  events->csw = static_cast<int32_t>(static_cast<uint32_t>(voluntary_ + involuntary_));
  if (kernel_thread()) return ReadResult::kOk;
  const int error = kernel_->small_.ReadRecordAt(proc_fd_, Path("io"));
  if (error != 0) {
    // Without permission for io only the system calls stay 0; the faults and context switches set
    // above still stand.
    if (error == EACCES || error == EPERM) return ReadResult::kOk;
    return Failed(error);
  }
  size_t from = 0;
  const std::string_view text = kernel_->small_.text();
  const uint64_t reads = FindKeyNumber(text, "syscr:", &from);
  const uint64_t writes = FindKeyNumber(text, "syscw:", &from);
  events->syscalls_unix = static_cast<int32_t>(static_cast<uint32_t>(reads + writes));
  return ReadResult::kOk;
}

ReadResult ProcTask::BeginRegions() {
  // Reset before anything can fail, so NextRegion never goes on with an earlier walk.
  cursor_ = SmapsCursor();
  const ReadResult result = LoadStat();
  if (result != ReadResult::kOk) return result;
  // Such a task has a successful walk over a fresh cursor, and smaps is not opened.
  if (without_memory()) return ReadResult::kOk;
  return BeginSmapsWalk(proc_fd_, Path("smaps"), static_cast<uint64_t>(pid_), &kernel_->large_, &cursor_,
                        &error_);
}

ReadResult ProcTask::Memory(MemoryTotals* totals) {
  *totals = MemoryTotals();
  ReadResult result = LoadStat();
  if (result == ReadResult::kOk) result = LoadStatus();
  if (result != ReadResult::kOk) return result;
  // status counts in kB: 2048 kB become 2097152 bytes. Figures missing from status were stored as
  // 0, so a kernel thread gets zeros and kOk.
  totals->private_resident_bytes = anon_kb_ * 1024;
  totals->shared_resident_bytes = (file_kb_ + shmem_kb_) * 1024;
  totals->private_virtual_bytes = (data_kb_ + stack_kb_) * 1024;
  return ReadResult::kOk;
}

ProcKernel::ProcKernel(std::string root) : root_(std::move(root)), task_(this), self_regions_(root_) {
  if (root_.empty() || root_.back() != '/') root_ += '/';
  page_size_ = static_cast<uint32_t>(sysconf(_SC_PAGESIZE));
  clock_ticks_ = static_cast<uint64_t>(sysconf(_SC_CLK_TCK));
  // Ticks and Identity divide by this value, so it must not be 0.
  if (clock_ticks_ == 0) clock_ticks_ = 100;
  // A missing proc directory does not stop construction: ListTasks then fails with ENOENT and
  // OpenTask returns null.
  proc_fd_ = OpenAt(AT_FDCWD, (root_ + "proc").c_str(), O_DIRECTORY);
  struct statfs fs;
  proc_is_procfs_ = proc_fd_.valid() && fstatfs(proc_fd_.get(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
  // The live system's boot time to the microsecond: the real-time clock less the time since boot
  // (the clock the start ticks count on). btime of /proc/stat is in whole seconds, rounded down,
  // which makes a young process up to a second older than it is and its CPU share too low; a
  // fixture tree has only its btime.
  timespec real, since_boot;
  if (proc_is_procfs_ && clock_gettime(CLOCK_REALTIME, &real) == 0 &&
      clock_gettime(CLOCK_BOOTTIME, &since_boot) == 0) {
    // The nanosecond difference may be negative, and the sum still comes out right: 5000.2 s less
    // 300.7 s is 4700000000 - 500000 = 4699500000 us.
    boot_time_us_ =
        (int64_t{real.tv_sec} - since_boot.tv_sec) * 1000000 + (real.tv_nsec - since_boot.tv_nsec) / 1000;
  } else if (ReadRootFile("proc/stat") == 0) {
    size_t from = 0;
    const std::string_view text = small_.text();
    const size_t btime = text.find("\nbtime ");
    if (btime != std::string_view::npos) {
      // The match begins at the newline, while FindKeyNumber must start at the beginning of a
      // line. Without a btime line the boot time stays 0 and start times count from the epoch.
      from = btime + 1;
      boot_time_us_ = static_cast<int64_t>(FindKeyNumber(text, "btime ", &from)) * 1000000;
    }
  }
}

int ProcKernel::ReadRootFile(const std::string& path) {
  return small_.ReadAt(AT_FDCWD, (root_ + path).c_str());
}

bool ProcKernel::ListTasks(std::vector<int32_t>* pids, int* error) {
  pids->clear();
  if (!proc_fd_.valid()) {
    *error = ENOENT;
    return false;
  }
  // Reading a directory moves the position of its descriptor, so each listing opens a new one; a
  // second pass over proc_fd_ itself would start at the end.
  UniqueFd list = OpenAt(proc_fd_.get(), ".", O_DIRECTORY);
  if (!list.valid()) {
    *error = errno;
    return false;
  }
  const int failure = ForEachNumericEntry(list.get(), [&](const char* name) { pids->push_back(atoi(name)); });
  // pids may already hold the ids read before the failure, so a caller must go by the return
  // value.
  if (failure != 0) {
    *error = failure;
    return false;
  }
  return true;
}

Task* ProcKernel::OpenTask(int32_t pid) {
  // Even an Open that fails has moved task_ to the new pid, so a pointer from an earlier call no
  // longer stands for its old task.
  if (!proc_fd_.valid() || !task_.Open(proc_fd_.get(), pid)) return nullptr;
  return &task_;
}

}  // namespace kernel
