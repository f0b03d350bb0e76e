/*
 * Checks how ProcKernel turns the text of /proc and /sys into task and host figures. Most tests
 * build a small tree in a temporary directory, pass its path to ProcKernel as the root, open a
 * task and compare each figure with numbers worked out from the text written. The others run
 * against the live system, where no figure is known beforehand, so they map memory or fork a child
 * and check what ProcRegionSource or ProcKernel then reports. Region walks have a fixed order: a
 * successful BeginRegions or BeginWalk first, then NextRegion until it returns false.
 */
#include "platform/kernel/proc_kernel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/kernel/proc_region_source.h"
#include "tests/support/temp_dir.h"

namespace kernel {
namespace {

using testing_support::TempDir;
using testing_support::WriteFile;

// A /proc and /sys tree with one two-threaded process, its files as the kernel writes them.
class FixtureTree {
 public:
  FixtureTree() {
    // Parents come before their children, since mkdir makes one level at a time.
    for (const char* dir : {"proc", "proc/42", "proc/42/task", "proc/42/task/42", "proc/42/task/43",
                            "proc/42/fd", "proc/net", "sys", "sys/class", "sys/class/net",
                            "sys/class/net/eth0", "sys/class/net/lo", "sys/block", "sys/block/vda"}) {
      mkdir(dir_.File(dir).c_str(), 0755);
    }
    // The btime line anchors start times in this tree: a task's start is btime plus its start
    // ticks.
    Write("proc/stat", "cpu  100 5 40 900 7 0 0 0 0 0\ncpu0 100 5 40 900 7 0 0 0 0 0\nbtime 1700000000\n");
    // comm "a) b (c" holds spaces and parentheses.
    Write("proc/42/stat",
          "42 (a) b (c) S 1 42 42 0 -1 4194560 120 0 3 0 250 130 0 0 20 0 2 0 1050 104857600 300 "
          "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0\n");
    // The two threads' user ticks, 150 + 60, and system ticks, 100 + 10, are kept below the
    // process's 250 and 130, so the test can tell the time of ended threads from that of live
    // ones.
    Write("proc/42/task/42/stat",
          "42 (a) b (c) S 1 42 42 0 -1 4194560 100 0 3 0 150 100 0 0 20 0 2 0 1050 104857600 300 0\n");
    Write("proc/42/task/43/stat",
          "43 (worker) R 1 42 42 0 -1 4194560 20 0 0 0 60 10 0 0 20 0 2 0 1060 104857600 300 0\n");
    // The real and effective user differ, 1000 and 1001, so reading the wrong column shows. VmRSS
    // is likewise not what stat's 300 resident pages come to with 4 kB pages, 1200 kB.
    Write("proc/42/status",
          "Name:\ta) b (c\nState:\tS (sleeping)\nPid:\t42\nPPid:\t1\nUid:\t1000\t1001\t1000\t1000\n"
          "VmRSS:\t    1300 kB\nRssAnon:\t     200 kB\nRssFile:\t      80 kB\nRssShmem:\t      20 "
          "kB\nVmData:\t    2048 kB\nVmStk:\t     132 kB\nThreads:\t2\nvoluntary_ctxt_switches:\t70\n"
          "nonvoluntary_ctxt_switches:\t5\n");
    Write("proc/42/io", "rchar: 10\nwchar: 20\nsyscr: 11\nsyscw: 4\n");
    // Descriptor 7 leaves a gap, so the count of 3 can't come from the highest number.
    Write("proc/42/fd/0", "");
    Write("proc/42/fd/1", "");
    Write("proc/42/fd/7", "");
    // The explicit length keeps the embedded NULs: 13 characters and a NUL, then 6 and a NUL, make
    // 21. Without it the string would end at the first NUL.
    Write("proc/42/cmdline", std::string("/usr/bin/tool\0--flag\0", 21));
    Write("proc/42/smaps",
          "00400000-00410000 rw-p 00000000 00:00 0 [heap]\nRss: 64 kB\nPss: 64 kB\nPrivate_Dirty: 64 kB\n"
          "VmFlags: rd wr mr mw\n");
    Write("proc/loadavg", "0.50 1.25 2.00 1/100 4242\n");
    Write("proc/meminfo",
          "MemTotal:       16384 kB\nMemFree:         4096 kB\nActive:          8192 kB\nInactive:        "
          "2048 kB\n"
          "Unevictable:      400 kB\nSwapTotal:       1024 kB\nSwapFree:         256 kB\n");
    Write("proc/vmstat", "pgpgin 800\npgpgout 400\npgactivate 9\npgfault 1000\npgmajfault 10\n");
    // Two heading lines come first, and lo is listed before eth0; the host test relies on that
    // order when it indexes the interfaces.
    Write("proc/net/dev",
          "Inter-|   Receive                            |  Transmit\n"
          " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo "
          "colls "
          "carrier compressed\n"
          "    lo:    1000      10    0    0    0     0          0         0     1000      10    0    0    0 "
          "    0 "
          "      0          0\n"
          "  eth0:  500000     400    0    0    0     0          0         0   200000     300    0    0    0 "
          "    0 "
          "      0          0\n");
    Write("sys/class/net/eth0/type", "1\n");
    Write("sys/class/net/lo/type", "772\n");
    Write("sys/block/vda/stat", "  100 5 2000 30 40 2 800 10 0 0 0 0 0 0 0\n");
  }
  std::string root() const { return dir_.path(); }

 private:
  // ASSERT_TRUE returns from the function it stands in, which must return void, so it can't be
  // used in the constructor itself. A failed write is recorded as a fatal failure, but the
  // constructor goes on with the next file.
  void Write(const char* name, const std::string& text) { ASSERT_TRUE(WriteFile(dir_.File(name), text)); }
  TempDir dir_;
};

TEST(ProcKernelTest, ReadsATaskFromAFixtureTree) {
  FixtureTree tree;
  ProcKernel kernel(tree.root());
  std::vector<int32_t> pids;
  int error = 0;
  // The proc directory also holds stat, net and other names that aren't numbers; the listing must
  // pass over them and leave out thread 43, which appears only under 42/task.
  ASSERT_TRUE(kernel.ListTasks(&pids, &error));
  EXPECT_EQ(pids, std::vector<int32_t>{42});

  Task* task = kernel.OpenTask(42);
  ASSERT_NE(task, nullptr);
  TaskIdentity identity;
  ASSERT_EQ(task->Identity(&identity), ReadResult::kOk);
  EXPECT_EQ(identity.command, "a) b (c");
  EXPECT_EQ(identity.ppid, 1);
  EXPECT_EQ(identity.pgrp, 42);
  uint32_t uid = 0;
  ASSERT_EQ(task->EffectiveUser(&uid), ReadResult::kOk);
  EXPECT_EQ(uid, 1001u);
  EXPECT_EQ(identity.flags, 4194560u);
  // The tick rate is asked of the system, so the expected times hold on any host. At 100 ticks per
  // second, 1050 ticks are 10 whole seconds and the start is 1700000010.
  const long hz = sysconf(_SC_CLK_TCK);
  EXPECT_EQ(identity.started.seconds, 1700000000 + 1050 / hz);

  std::vector<ThreadInfo> threads;
  ASSERT_EQ(task->Threads(&threads), ReadResult::kOk);
  ASSERT_EQ(threads.size(), 2u);
  // The indexes rely on thread 42 coming before 43. State S reads as waiting and R as running.
  EXPECT_EQ(threads[0].run_state, kThreadWaiting);
  EXPECT_EQ(threads[1].run_state, kThreadRunning);

  // Basic's times cover ended threads only, so adding them to the times of the live threads
  // doesn't count any tick twice. At 100 ticks per second the 40 user ticks are 400000 us and the
  // 20 system ticks 200000 us.
  TaskBasic basic;
  ASSERT_EQ(task->Basic(&basic), ReadResult::kOk);
  uint64_t resident = 0;
  ASSERT_EQ(task->ResidentSize(&resident), ReadResult::kOk);
  EXPECT_EQ(resident, 1300u * 1024);
  EXPECT_EQ(basic.virtual_bytes, 104857600u);
  // The process counts 250 + 130 ticks, its live threads 210 + 110: the rest belongs to ended ones.
  EXPECT_EQ(basic.user_time.seconds * 1000000 + basic.user_time.microseconds, 40 * 1000000 / hz);
  EXPECT_EQ(basic.system_time.seconds * 1000000 + basic.system_time.microseconds, 20 * 1000000 / hz);

  uint32_t ports = 0;
  ASSERT_EQ(task->PortCount(&ports), ReadResult::kOk);
  EXPECT_EQ(ports, 3u);
  TaskEvents events;
  ASSERT_EQ(task->Events(&events), ReadResult::kOk);
  // Faults are stat's minor and major ones together, 120 + 3, while pageins are the 3 major ones.
  // System calls are io's syscr + syscw, 11 + 4, and context switches are status's voluntary and
  // involuntary ones, 70 + 5.
  EXPECT_EQ(events.faults, 123);
  EXPECT_EQ(events.pageins, 3);
  EXPECT_EQ(events.syscalls_unix, 15);
  EXPECT_EQ(events.csw, 75);

  std::string area;
  ASSERT_EQ(task->Arguments(1024, &area), ReadResult::kOk);
  EXPECT_EQ(area, std::string("/usr/bin/tool\0--flag\0", 21));
  MemoryTotals memory;
  ASSERT_EQ(task->Memory(&memory), ReadResult::kOk);
  // Private is RssAnon, 200 kB; shared is RssFile + RssShmem, 80 + 20; private virtual is VmData +
  // VmStk, 2048 + 132.
  EXPECT_EQ(memory.private_resident_bytes, 200u * 1024);
  EXPECT_EQ(memory.shared_resident_bytes, 100u * 1024);
  EXPECT_EQ(memory.private_virtual_bytes, 2180u * 1024);
  ASSERT_EQ(task->BeginRegions(), ReadResult::kOk);
  Region region;
  ASSERT_TRUE(task->NextRegion(&region));
  EXPECT_EQ(region.share_mode, kSharePrivate);
  EXPECT_FALSE(task->NextRegion(&region));

  EXPECT_EQ(kernel.OpenTask(43), nullptr) << "a thread id is no task of the listing";
}

// Each call reads the files its own figures come from: without status and io the identity,
// threads, times and descriptors still read, and only the calls that need those files find the
// task gone.
TEST(ProcKernelTest, EachCallReadsOnlyTheFilesOfItsFigures) {
  FixtureTree tree;
  // The files go before the kernel object exists, so no figure can come from an earlier read.
  for (const char* file : {"status", "io"}) {
    ASSERT_EQ(unlink((tree.root() + "/proc/42/" + file).c_str()), 0);
  }
  ProcKernel kernel(tree.root());
  Task* task = kernel.OpenTask(42);
  ASSERT_NE(task, nullptr);
  TaskIdentity identity;
  EXPECT_EQ(task->Identity(&identity), ReadResult::kOk);
  EXPECT_EQ(identity.ppid, 1);
  TaskBasic basic;
  EXPECT_EQ(task->Basic(&basic), ReadResult::kOk);
  EXPECT_EQ(basic.virtual_bytes, 104857600u);
  std::vector<ThreadInfo> threads;
  EXPECT_EQ(task->Threads(&threads), ReadResult::kOk);
  EXPECT_EQ(threads.size(), 2u);
  uint32_t ports = 0;
  EXPECT_EQ(task->PortCount(&ports), ReadResult::kOk);
  EXPECT_EQ(ports, 3u);

  uint32_t uid = 0;
  uint64_t resident = 0;
  TaskEvents events;
  MemoryTotals memory;
  // Uid, VmRSS, the Rss parts and the context switches come from status, and the system call
  // counts from io. A missing file gives kGone here, unlike a file that exists but may not be
  // read, which gives zeros.
  EXPECT_EQ(task->EffectiveUser(&uid), ReadResult::kGone);
  EXPECT_EQ(task->ResidentSize(&resident), ReadResult::kGone);
  EXPECT_EQ(task->Events(&events), ReadResult::kGone);
  EXPECT_EQ(task->Memory(&memory), ReadResult::kGone);
  EXPECT_EQ(kernel.OpenTask(41), nullptr) << "no stat, no task";
}

// The machine is remembered per executable file: processes running the same file share it, and a
// different file is read for itself, whichever was seen first.
TEST(ProcKernelTest, CpuTypeOfEachExecutable) {
  TempDir dir;
  // Makes the shortest header that holds the machine field: 4 bytes of magic, zeros, and the
  // machine's low byte at offset 18 of 20. The magic is written as two literals because \x7f
  // followed by E would be read as one longer hex escape.
  auto elf = [](uint8_t machine) {
    std::string header(
        "\x7f"
        "ELF",
        4);
    header.resize(20, '\0');
    header[18] = static_cast<char>(machine);
    return header;
  };
  const struct {
    int pid;
    std::string exe;  // the file's text, or "->N": a link to process N's file
    int32_t type;
  } cases[] = {
      {42, elf(62), kCpuTypeX86_64}, {43, elf(3), kCpuTypeX86}, {44, "->42", kCpuTypeX86_64},
      {45, "->43", kCpuTypeX86},     {46, "#!/bin/sh\n", 0},    {47, elf(183), 0},
  };
  // This tree has no proc/stat and no status files, so opening a task and asking for its CPU type
  // must work without them.
  ASSERT_EQ(mkdir(dir.File("proc").c_str(), 0755), 0);
  for (const auto& c : cases) {
    const std::string task = dir.File("proc/" + std::to_string(c.pid));
    ASSERT_EQ(mkdir(task.c_str(), 0755), 0);
    const std::string pid = std::to_string(c.pid);
    ASSERT_TRUE(WriteFile(task + "/stat", pid + " (p) S 1 " + pid + " " + pid +
                                              " 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 100 1000 10 0\n"));
    if (c.exe.rfind("->", 0) == 0) {
      // The link is relative to the directory it lies in: "->42" for process 44 makes proc/44/exe
      // point to ../42/exe, which is proc/42/exe. Both processes thus lead to one file.
      ASSERT_EQ(symlink(("../" + c.exe.substr(2) + "/exe").c_str(), (task + "/exe").c_str()), 0);
    } else {
      ASSERT_TRUE(WriteFile(task + "/exe", c.exe));
    }
  }
  ProcKernel kernel(dir.path());
  // The second pass asks again once every executable has been seen, so an answer remembered for
  // the wrong file would show up there even if the first pass was right.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& c : cases) {
      Task* task = kernel.OpenTask(c.pid);
      ASSERT_NE(task, nullptr);
      EXPECT_EQ(task->CpuType(), c.type) << "process " << c.pid << ", pass " << pass;
    }
  }
}

TEST(ProcKernelTest, ReadsTheHostFromAFixtureTree) {
  FixtureTree tree;
  ProcKernel kernel(tree.root());
  int error = 0;
  CpuTicks ticks;
  ASSERT_TRUE(kernel.CpuLoad(&ticks, &error));
  EXPECT_EQ(ticks.user, 100u);
  EXPECT_EQ(ticks.nice, 5u);
  EXPECT_EQ(ticks.system, 40u);
  // Idle is the fourth figure alone; the 7 ticks of iowait after it aren't added.
  EXPECT_EQ(ticks.idle, 900u);
  double load[3];
  ASSERT_TRUE(kernel.LoadAverages(load, &error));
  EXPECT_DOUBLE_EQ(load[1], 1.25);
  uint64_t memory = 0;
  ASSERT_TRUE(kernel.PhysicalMemory(&memory, &error));
  EXPECT_EQ(memory, 16384u * 1024);
  VmCounters vm;
  ASSERT_TRUE(kernel.VmStatistics(&vm, &error));
  // The expected page counts follow the host's page size. With 4 kB pages, 4096 kB free are 1024
  // pages and 400 kB unevictable are 100; with 64 kB pages the latter rounds down to 6.
  const uint32_t kb_per_page = static_cast<uint32_t>(sysconf(_SC_PAGESIZE) / 1024);
  EXPECT_EQ(vm.free_count, 4096 / kb_per_page);
  EXPECT_EQ(vm.wire_count, 400 / kb_per_page);
  EXPECT_EQ(vm.faults, 1000u);
  // Faults that needed no read from disk: pgfault less pgmajfault, 1000 - 10.
  EXPECT_EQ(vm.zero_fill_count, 990u);
  // pgpgin counts kilobytes, not pages, so 800 becomes 200 with 4 kB pages.
  EXPECT_EQ(vm.pageins, 800 / kb_per_page);
  EXPECT_EQ(vm.count, VmCounters::kAll);
  SwapUsage swap;
  ASSERT_TRUE(kernel.Swap(&swap, &error));
  EXPECT_EQ(swap.total_bytes, 1024u * 1024);
  EXPECT_EQ(swap.used_bytes, 768u * 1024);

  std::vector<Interface> interfaces;
  ASSERT_TRUE(kernel.Interfaces(&interfaces));
  ASSERT_EQ(interfaces.size(), 2u);
  EXPECT_EQ(interfaces[0].name, "lo");
  EXPECT_EQ(interfaces[0].type, kInterfaceLoopback);
  EXPECT_EQ(interfaces[1].type, kInterfaceEthernet);
  EXPECT_EQ(interfaces[1].ibytes, 500000u);
  EXPECT_EQ(interfaces[1].ipackets, 400u);
  EXPECT_EQ(interfaces[1].obytes, 200000u);
  EXPECT_EQ(interfaces[1].opackets, 300u);

  std::vector<RegistryEntry> drivers;
  ASSERT_TRUE(kernel.MatchingServices("IOBlockStorageDriver", &drivers));
  ASSERT_EQ(drivers.size(), 1u);
  const auto* statistics = static_cast<const plist::Dictionary*>(drivers[0].properties->Find("Statistics"));
  ASSERT_NE(statistics, nullptr);
  int64_t value = 0;
  static_cast<const plist::Number*>(statistics->Find("Bytes (Read)"))->Get(&value);
  // The third number of the block stat line counts sectors of 512 bytes, so 2000 of them are
  // 1024000 bytes. The writes below are the fifth number, 40.
  EXPECT_EQ(value, 2000 * 512);
  static_cast<const plist::Number*>(statistics->Find("Operations (Write)"))->Get(&value);
  EXPECT_EQ(value, 40);
}

TEST(ProcKernelTest, AHostWithoutSwapSaysNotFound) {
  TempDir dir;
  mkdir(dir.File("proc").c_str(), 0755);
  ASSERT_TRUE(WriteFile(dir.File("proc/meminfo"), "MemTotal: 1024 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\n"));
  ProcKernel kernel(dir.path());
  SwapUsage swap;
  int error = 0;
  // The meminfo file is there and readable; it's the SwapTotal of 0 that makes the call fail with
  // ENOENT.
  EXPECT_FALSE(kernel.Swap(&swap, &error));
  EXPECT_EQ(error, ENOENT);
  std::vector<RegistryEntry> drivers;
  EXPECT_TRUE(kernel.MatchingServices("IOBlockStorageDriver", &drivers)) << "no /sys/block: no drivers";
  EXPECT_TRUE(drivers.empty());
}

// The calling process's own regions on the live system: touched anonymous memory is private, a
// shared file mapping reports its touched pages as shared pages of its object.
TEST(ProcRegionSourceTest, SelfRegionsOfTouchedMemory) {
  const long page = sysconf(_SC_PAGESIZE);
  constexpr int kPages = 64;
  void* anonymous = mmap(nullptr, kPages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(anonymous, MAP_FAILED);
  // Only touched pages are resident, and the private page count below depends on that.
  std::memset(anonymous, 1, kPages * page);
  TempDir dir;
  // The file must be as long as the mapping, since touching a mapped page past the end of a file
  // raises SIGBUS.
  ASSERT_TRUE(WriteFile(dir.File("shared"), std::string(kPages * page, 'x')));
  const int fd = open(dir.File("shared").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  void* shared = mmap(nullptr, kPages * page, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ASSERT_NE(shared, MAP_FAILED);
  // The mapping keeps the file open by itself, so the descriptor isn't needed any more.
  close(fd);
  // One store per page brings in every page; volatile keeps the compiler from dropping the stores.
  for (int i = 0; i < kPages; ++i) static_cast<volatile char*>(shared)[i * page] = 'y';

  ProcRegionSource source;
  ASSERT_EQ(source.BeginWalk(kSelf), ReadResult::kOk);
  bool saw_anonymous = false, saw_shared = false;
  uint64_t previous_start = 0;
  Region region;
  while (source.NextRegion(&region)) {
    EXPECT_GE(region.start, previous_start);
    previous_start = region.start;
    // The kernel may merge the anonymous mapping with a neighbour.
    const uintptr_t anonymous_at = reinterpret_cast<uintptr_t>(anonymous);
    if (region.start <= anonymous_at && anonymous_at < region.start + region.size_bytes) {
      saw_anonymous = true;
      EXPECT_EQ(region.share_mode, kSharePrivate);
      EXPECT_GE(region.private_pages, static_cast<uint32_t>(kPages));
    }
    // An exact start is enough here, unlike above: a file mapping merges only with a neighbour
    // that continues the same file, and there's none. That also allows exact page counts.
    if (region.start == reinterpret_cast<uintptr_t>(shared)) {
      saw_shared = true;
      EXPECT_EQ(region.share_mode, kShareShared);
      EXPECT_EQ(region.shared_pages, static_cast<uint32_t>(kPages));
      EXPECT_EQ(region.private_pages, 0u);
      EXPECT_EQ(region.ref_count, 1u);
    }
  }
  EXPECT_TRUE(saw_anonymous);
  EXPECT_TRUE(saw_shared);
  EXPECT_EQ(source.BeginWalk(999999999), ReadResult::kGone);
  munmap(anonymous, kPages * page);
  munmap(shared, kPages * page);
}

}  // namespace
}  // namespace kernel

namespace kernel {
namespace {

// Another user's process, read without privilege: what may not be read comes back as zeros, and
// the task is neither gone nor failed.
TEST(ProcKernelTest, AnotherUsersTaskReadsAsZeroFigures) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to take another user's identity";
  // The checks run in a child because giving up root can't be undone. A gtest failure there
  // wouldn't reach the parent, so each check has its own exit code, and _exit skips the exit
  // handlers inherited from the parent.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first: once the user is no longer root, setgid would be refused.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    ProcKernel kernel;
    Task* task = kernel.OpenTask(1);  // init, root's
    if (task == nullptr) _exit(11);
    TaskIdentity identity;
    // Starts as 1 so that a call that leaves it alone can't pass for root's 0.
    uint32_t uid = 1;
    if (task->Identity(&identity) != ReadResult::kOk || task->EffectiveUser(&uid) != ReadResult::kOk ||
        uid != 0)
      _exit(12);
    uint32_t ports = 0;  // the kernel tells anyone how many descriptors are open
    if (task->PortCount(&ports) != ReadResult::kOk) _exit(13);
    TaskEvents events;
    if (task->Events(&events) != ReadResult::kOk || events.syscalls_unix != 0) _exit(14);
    // The walk begins without error and then has no regions, which is how an unreadable smaps must
    // look.
    if (task->BeginRegions() != ReadResult::kOk) _exit(15);
    Region region;
    if (task->NextRegion(&region)) _exit(16);
    if (task->CpuType() != 0) _exit(17);
    std::vector<ThreadInfo> threads;
    if (task->Threads(&threads) != ReadResult::kOk || threads.empty()) _exit(18);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the check that failed: see the exit codes above";
}

// A process's start time is right to the clock tick: the boot time comes from the clocks, not from
// /proc/stat's whole seconds, which put every start up to a second early (and so a young busy
// process's CPU share too low).
TEST(ProcKernelTest, AChildStartsWhenItWasForked) {
  ProcKernel kernel;
  const auto now_us = [] {
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return int64_t{t.tv_sec} * 1000000 + t.tv_nsec / 1000;
  };
  const int64_t before_us = now_us();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    pause();
    _exit(0);
  }
  const int64_t after_us = now_us();
  Task* task = kernel.OpenTask(child);
  TaskIdentity identity;
  // The outcome is kept and asserted only after the child is killed and reaped; an ASSERT here
  // would return and leave the child paused for good.
  const bool read = task != nullptr && task->Identity(&identity) == ReadResult::kOk;
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_TRUE(read);
  const int64_t started_us = int64_t{identity.started.seconds} * 1000000 + identity.started.microseconds;
  const int64_t tick_us = 1000000 / sysconf(_SC_CLK_TCK);
  // The kernel rounds the start down to a tick, so it may read up to one tick early, 10000 us at
  // 100 ticks per second. The extra 1000 us allow for reading the clocks, and the upper bound
  // needs only those.
  EXPECT_GE(started_us, before_us - tick_us - 1000)
      << "before the fork by " << before_us - started_us << " us";
  EXPECT_LE(started_us, after_us + 1000) << "after the fork by " << started_us - after_us << " us";
}

}  // namespace
}  // namespace kernel
