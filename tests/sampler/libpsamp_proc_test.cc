// The rules of the process-table read, through a kernel of scripted processes.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/sampler/libpsamp_fixture.h"

namespace libpsamp_testing {
namespace {

using kernel::kThreadHalted;
using kernel::kThreadRunning;
using kernel::kThreadStopped;
using kernel::kThreadUninterruptible;
using kernel::kThreadWaiting;

// Checks how one sample turns the kernel's figures for processes, threads and memory regions into
// process records and machine-wide totals. A test scripts kernel_.processes, calls
// libpsamp_sample, whose first argument asks for region walks, and compares what Find and
// libpsamp_tsamp return. Several tests change the script and sample again, since a record carries
// previous and first values from one sample to the next. Library calls return true on failure,
// hence the ASSERT_FALSE around those that must work. Region figures are scripted in pages and
// reported in bytes, so expected values are multiplied by kPage.
constexpr uint32_t kPage = 4096;

TEST_F(LibpsampTest, ProcessStateIsTheLowestStateOfItsThreads) {
  struct Case {
    const char* name;
    std::vector<kernel::ThreadInfo> threads;
    uint32_t state;
  };
  // In each case with several threads the deciding thread is not the first: waiting, running,
  // halted must give running. A result taken from the first thread alone would fail here.
  const std::vector<Case> cases = {
      {"waiting, running, halted",
       {Thread(kThreadWaiting), Thread(kThreadRunning), Thread(kThreadHalted)},
       LIBPSAMP_STATE_RUNNING},
      {"waiting with sleep time 5", {Thread(kThreadWaiting, 5)}, LIBPSAMP_STATE_IDLE},
      {"waiting with sleep time 0 and idle",
       {Thread(kThreadWaiting, 5), Thread(kThreadWaiting, 0)},
       LIBPSAMP_STATE_SLEEPING},
      {"stopped", {Thread(kThreadStopped)}, LIBPSAMP_STATE_STOPPED},
      {"uninterruptible and stopped",
       {Thread(kThreadStopped), Thread(kThreadUninterruptible)},
       LIBPSAMP_STATE_STUCK},
      {"halted", {Thread(kThreadHalted)}, LIBPSAMP_STATE_HALTED},
      {"an unknown run state", {Thread(9)}, LIBPSAMP_STATE_UNKNOWN},
      {"no threads", {}, LIBPSAMP_STATE_UNKNOWN},
  };
  // Pids are handed out in case order from 10, so the checking loop has to start at 10 again and
  // walk the cases in the same order.
  int32_t pid = 10;
  for (const Case& c : cases) {
    kernel::FakeProcess process = Process(c.name);
    process.threads = c.threads;
    kernel_.processes[pid++] = process;
  }
  ASSERT_FALSE(libpsamp_sample(false, false));
  uint32_t expected_breakdown[LIBPSAMP_STATE_MAX + 1] = {};
  pid = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const psamp* process = Find(pid++);
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(process->state, c.state);
    EXPECT_EQ(process->th, c.threads.size());
    expected_breakdown[c.state] += 1;
  }
  // Two cases end as LIBPSAMP_STATE_UNKNOWN, the one with run state 9 and the one without threads,
  // so that count is 2. States that no case expects must stay at 0.
  for (uint32_t state = 0; state <= LIBPSAMP_STATE_MAX; ++state) {
    EXPECT_EQ(libpsamp_tsamp()->state_breakdown[state], expected_breakdown[state]) << state;
  }
  // 3 + 1 + 2 + 1 + 2 + 1 + 1 + 0 threads over the eight cases.
  EXPECT_EQ(libpsamp_tsamp()->threads, 11u);
}

TEST_F(LibpsampTest, CpuTimeAddsLiveThreadsToEndedOnesAndLeavesIdleThreadsOut) {
  kernel::FakeProcess process = Process("worker");
  // The basic times stand for threads that have already ended; the times of live threads are added
  // to them.
  process.basic.user_time = {2, 500000};
  process.basic.system_time = {0, 600000};
  // The second thread carries the idle flag. If its 50 + 50 s were counted, the total would be
  // 104.4 s and not 4.4 s.
  process.threads = {Thread(kThreadRunning, 0, 0.7, 0.6),
                     Thread(kThreadWaiting, 0, 50, 50, kernel::kThreadFlagIdle)};
  kernel_.processes[7] = process;
  ASSERT_FALSE(libpsamp_sample(false, false));
  const psamp* p = Find(7);
  ASSERT_NE(p, nullptr);
  // 2.5 + 0.6 for the ended threads, 0.7 + 0.6 for the live one; every step carried at 1 s.
  EXPECT_EQ(p->total_time.tv_sec, 4);
  EXPECT_EQ(p->total_time.tv_usec, 400000);
  // A first sample has nothing before it, so the first-seen (b_) and previous (p_) times both
  // equal the current total, and p_seq is 0.
  EXPECT_EQ(p->b_total_time.tv_sec, 4);
  EXPECT_EQ(p->p_total_time.tv_usec, 400000);
  EXPECT_EQ(p->p_seq, 0u);
  EXPECT_EQ(p->seq, 1u);

  // The live thread's user time grows from 0.7 to 1.0 s, which moves the total from 4.4 to 4.7 s.
  kernel_.processes[7].threads[0] = Thread(kThreadRunning, 0, 1.0, 0.6);
  ASSERT_FALSE(libpsamp_sample(false, false));
  p = Find(7);
  EXPECT_EQ(p->total_time.tv_sec, 4);
  EXPECT_EQ(p->total_time.tv_usec, 700000);
  // The previous value is now the first sample's 4.4 s. The b_ value is the same 4.4 s because it
  // stays at what the record began with.
  EXPECT_EQ(p->p_total_time.tv_usec, 400000);
  EXPECT_EQ(p->b_total_time.tv_usec, 400000);
  EXPECT_EQ(p->p_seq, 1u);
}

TEST_F(LibpsampTest, TheLaunchersCommandNameComesFromItsFirstArgument) {
  struct Case {
    std::string name, arguments, command;
  };
  // Explicit lengths keep the NUL bytes, where a string built from the bare literal would stop: 21
  // bytes for the launcher's path and its NUL plus 23 for the argument and its NUL make 44. Empty
  // strings before the argument are skipped. With no argument, or one cut off before its NUL (29
  // bytes), the launcher's own name is shown in parentheses. The last case has another process
  // name, which stays as it is whatever the arguments say.
  const std::vector<Case> cases = {
      {"OldBinRunner", std::string("/System/OldBinRunner\0/opt/legacy/bin/Viewer\0", 44), "Viewer"},
      {"OldBinRunner", std::string("/System/OldBinRunner\0\0\0Viewer\0-x\0", 33), "Viewer"},
      {"OldBinRunner", std::string("/System/OldBinRunner\0", 21), "(OldBinRunner)"},
      {"OldBinRunner", std::string("/System/OldBinRunner\0/opt/Vie", 29), "(OldBinRunner)"},
      {"Old", std::string("/bin/Old\0/opt/legacy/bin/Viewer\0", 32), "Old"},
  };
  int32_t pid = 20;
  for (const Case& c : cases) {
    kernel::FakeProcess process = Process(c.name);
    process.arguments = c.arguments;
    kernel_.processes[pid++] = process;
  }
  ASSERT_FALSE(libpsamp_sample(false, false));
  pid = 20;
  for (const Case& c : cases) {
    const psamp* process = Find(pid++);
    ASSERT_NE(process, nullptr);
    // Four cases share a process name, so a failure prints the argument length, which differs in
    // every case.
    EXPECT_STREQ(process->command, c.command.c_str()) << c.arguments.size();
  }
}

TEST_F(LibpsampTest, AnUnreadableArgumentAreaFailsTheRead) {
  // The process needs the launcher's name, since that is the one whose command is taken from its
  // arguments.
  kernel::FakeProcess process = Process("OldBinRunner");
  // fail_at makes the step return an error, which fails the whole sample. With gone_at, used
  // further down, the process has ended and the sample still succeeds.
  process.fail_at = kernel::TaskStep::kArguments;
  process.fail_error = EPERM;
  kernel_.processes[30] = process;
  EXPECT_TRUE(libpsamp_sample(false, false));
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], "libpsamp_p_proc_command(): Error in sysctl(): Operation not permitted");
  // The process whose read failed is still counted, as a zombie.
  EXPECT_EQ(libpsamp_tsamp()->state_breakdown[LIBPSAMP_STATE_ZOMBIE], 1u);
}

TEST_F(LibpsampTest, RegionAccountingByShareMode) {
  const uint64_t mib = 1 << 20;
  // One process that maps object 77 twice, every reference its own: private-aliased.
  kernel::FakeProcess alone = Process("alone");
  // Object 77 has two references and both are in this process, so nobody else shares it. Region 90
  // is copy-on-write with a single reference, which makes it private as well.
  alone.regions = {
      Region(0x1000000, 8 * kPage, SM_SHARED, 0, 5, 2, 77),
      Region(0x2000000, 4 * kPage, SM_SHARED, 0, 5, 2, 77), Region(0x3000000, 16 * kPage, SM_PRIVATE, 10, 0),
      Region(0x4000000, 64 * kPage, SM_EMPTY, 0, 0), Region(0x5000000, 8 * kPage, SM_COW, 3, 2, 1, 90)};
  alone.basic.virtual_bytes = 100 * mib;
  // Two processes that map object 88, shared by both.
  kernel::FakeProcess first = Process("first");
  // Object 88 has two references, one in each process, so it stays shared. Object 91 has four,
  // more than the two processes account for, and stays shared too.
  first.regions = {Region(0x1000000, 32 * kPage, SM_SHARED, 0, 20, 2, 88),
                   Region(0x6000000, 8 * kPage, SM_COW, 1, 6, 4, 91)};
  // The copy keeps the object ids, and that is what makes both processes map the same two objects.
  kernel::FakeProcess second = first;
  second.identity.command = "second";
  kernel_.processes[40] = alone;
  kernel_.processes[41] = first;
  kernel_.processes[42] = second;
  ASSERT_FALSE(libpsamp_sample(true, false));

  const psamp* p = Find(40);
  ASSERT_NE(p, nullptr);
  // Object 77 once: 5 resident pages private, its 12 pages of mappings once virtual-private.
  // The copy-on-write region with one reference counts its 3 + 2 pages as private.
  EXPECT_EQ(p->rprvt, (5 + 10 + 5) * kPage);
  EXPECT_EQ(p->vprvt, (12 + 16 + 8) * kPage);
  EXPECT_EQ(p->rshrd, 0u);
  // Empty regions are reported separately and taken off the virtual size: 104857600 - 262144 =
  // 104595456 bytes. They still count as regions, so reg is 5.
  EXPECT_EQ(p->empty, 64 * kPage);
  EXPECT_EQ(p->vsize, 100 * mib - 64 * kPage);
  EXPECT_EQ(p->reg, 5u);
  for (int32_t pid : {41, 42}) {
    p = Find(pid);
    ASSERT_NE(p, nullptr);
    // Each process is charged the full 26 shared pages, so adding up rshrd over processes would
    // count them twice. The machine-wide figure below holds them once.
    EXPECT_EQ(p->rshrd, (20 + 6) * kPage) << pid;
    EXPECT_EQ(p->rprvt, 1 * kPage) << pid;
    // A shared copy-on-write region adds only its private page here, not the 8 pages it spans.
    EXPECT_EQ(p->vprvt, 1 * kPage) << pid;
  }
  // Objects of share mode shared or copy-on-write count once machine-wide: 88 and 91 (77 became
  // private-aliased; a copy-on-write region with one reference makes no object).
  EXPECT_EQ(libpsamp_tsamp()->rshrd, (20 + 6) * kPage);
  // 20 pages from the first process (5 + 10 + 5) and one copied page from each of the other two.
  EXPECT_EQ(libpsamp_tsamp()->rprvt, (20 + 1 + 1) * kPage);
  EXPECT_EQ(libpsamp_tsamp()->reg, 9u);
}

TEST_F(LibpsampTest, TheKernelTasksSharedRegionsOnlyCount) {
  kernel::FakeProcess task = Process("kernel_task");
  // Both regions count in reg, but only the 2 private pages of the copy-on-write one reach a
  // memory figure. The 5 resident shared pages of each are left out.
  task.regions = {Region(0x1000000, 8 * kPage, SM_SHARED, 0, 5, 2, 77),
                  Region(0x2000000, 8 * kPage, SM_COW, 2, 5, 3, 78)};
  kernel_.processes[0] = task;
  ASSERT_FALSE(libpsamp_sample(true, false));
  const psamp* p = Find(0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->reg, 2u);
  EXPECT_EQ(p->rshrd, 0u);
  EXPECT_EQ(p->rprvt, 2 * kPage);
  // No object record may be made for these regions, even though both have an object id and several
  // references.
  EXPECT_EQ(dch_count(libpsamp_oinfo_hash), 0u);
}

TEST_F(LibpsampTest, RegionsInTheSharedLibraryRangesCountOnlyWhenPrivate) {
  kernel::FakeProcess process = Process("framework user");
  // The start address decides: 0xB0000000 still belongs to a shared library range, while
  // 0xB0001000, one page on, is an ordinary region. Inside the ranges every region adds its
  // private pages to fw_private, but only an SM_PRIVATE one goes on to be counted as a region.
  process.regions = {Region(0x90000000, 4 * kPage, SM_COW, 2, 3, 5, 1),
                     Region(0xB0000000, 4 * kPage, SM_PRIVATE, 4, 0),
                     Region(0x0000800000000000, 4 * kPage, SM_SHARED, 1, 3, 2, 2),
                     Region(0xB0001000, 4 * kPage, SM_PRIVATE, 1, 0)};
  kernel_.processes[50] = process;
  ASSERT_FALSE(libpsamp_sample(true, false));
  const psamp* p = Find(50);
  // The last 1 is the private page of the region at 0x0000800000000000, not that of 0xB0001000,
  // which is outside the ranges.
  EXPECT_EQ(p->fw_private, (2 + 4 + 1) * kPage);
  // The regions at 0xB0000000 and 0xB0001000, which also give the 4 + 1 pages of rprvt.
  EXPECT_EQ(p->reg, 2u);
  EXPECT_EQ(p->rprvt, (4 + 1) * kPage);
  EXPECT_EQ(p->rshrd, 0u);
}

TEST_F(LibpsampTest, TheWalkDecision) {
  kernel::FakeProcess process = Process("p");
  process.regions = {Region(0x1000000, 16 * kPage, SM_PRIVATE, 10, 0)};
  // The counters say 7 private pages and the region list says 10, so the value in the record shows
  // which source the sample used.
  process.memory.private_resident_bytes = 7 * kPage;
  process.memory.shared_resident_bytes = 3 * kPage;
  kernel_.processes[60] = process;
  kernel_.processes[61] = process;

  // New processes in a sample without region walks: their totals in one read, no regions.
  ASSERT_FALSE(libpsamp_sample(false, false));
  EXPECT_EQ(kernel_.walks[60], 0);
  EXPECT_EQ(kernel_.memory_reads[60], 1);
  EXPECT_EQ(Find(60)->rprvt, 7 * kPage);
  EXPECT_EQ(Find(60)->rshrd, 3 * kPage);

  // Known processes without walks: region figures 0, the previous sizes are the new ones.
  kernel_.processes[60].resident_bytes = 3 << 20;
  // Registration needs an existing record, so it can only follow the first sample.
  ASSERT_FALSE(libpsamp_preg(61, LIBPSAMP_PREG_ON));
  ASSERT_FALSE(libpsamp_sample(false, false));
  EXPECT_EQ(kernel_.walks[60], 0);
  EXPECT_EQ(Find(60)->rprvt, 0u);
  EXPECT_EQ(Find(60)->p_rprvt, 7 * kPage);
  EXPECT_EQ(Find(60)->p_rsize, 3u << 20);
  EXPECT_EQ(kernel_.walks[61], 1) << "registered on";
  EXPECT_EQ(Find(61)->rprvt, 10 * kPage);

  // A sample with walks walks everything but what is registered off.
  ASSERT_FALSE(libpsamp_preg(61, LIBPSAMP_PREG_OFF));
  ASSERT_FALSE(libpsamp_sample(true, false));
  EXPECT_EQ(kernel_.walks[60], 1);
  // Still the one walk from the sample before: being registered off outweighs the request for
  // walks.
  EXPECT_EQ(kernel_.walks[61], 1);
  EXPECT_EQ(Find(61)->p_rsize, 1u << 20) << "a sample with walks keeps the previous size";

  // New processes in a sample with walks are walked.
  kernel_.processes[62] = process;
  ASSERT_FALSE(libpsamp_sample(true, false));
  EXPECT_EQ(kernel_.walks[62], 1);
  // A walk takes the place of the counter read, so a new process costs one or the other, not both.
  EXPECT_EQ(kernel_.memory_reads[62], 0);
}

// Each figure a caller leaves out spares its read for every process; what every sample reads
// stays right, and what is left out reads as 0.
TEST_F(LibpsampTest, ASampleReadsOnlyTheFiguresAskedFor) {
  using kernel::TaskStep;
  const std::vector<TaskStep> optional = {TaskStep::kUser,    TaskStep::kCpuType, TaskStep::kResident,
                                          TaskStep::kRegions, TaskStep::kMemory,  TaskStep::kPorts,
                                          TaskStep::kEvents};
  struct Case {
    const char* name;
    uint32_t figures;
    std::vector<TaskStep> read;  // of the optional steps (a sample with walks reads no kMemory)
  };
  const std::vector<Case> cases = {
      {"none", 0, {}},
      {"user", LIBPSAMP_FIGURES_USER, {TaskStep::kUser}},
      {"memory", LIBPSAMP_FIGURES_MEMORY, {TaskStep::kResident, TaskStep::kRegions}},
      {"ports", LIBPSAMP_FIGURES_PORTS, {TaskStep::kPorts}},
      {"events", LIBPSAMP_FIGURES_EVENTS, {TaskStep::kEvents}},
      {"CPU type", LIBPSAMP_FIGURES_CPUTYPE, {TaskStep::kCpuType}},
      {"all",
       LIBPSAMP_FIGURES_ALL,
       {TaskStep::kUser, TaskStep::kCpuType, TaskStep::kResident, TaskStep::kRegions, TaskStep::kPorts,
        TaskStep::kEvents}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts the library again, so that pid 7 is new and no previous value comes from
    // the case before. TearDown ends the last start.
    libpsamp_fini();
    ASSERT_FALSE(libpsamp_init(KeepMessage, &messages_));
    kernel::FakeProcess process = Process("worker", 1500);
    process.identity.ppid = 3;
    process.euid = 1000;
    process.cputype = kernel::kCpuTypeX86_64;
    process.resident_bytes = 5 * kPage;
    process.threads = {Thread(kThreadWaiting), Thread(kThreadRunning, 0, 1.5)};
    process.regions = {Region(0x1000000, 16 * kPage, SM_PRIVATE, 4, 0)};
    process.ports = 9;
    process.events.csw = 40;
    kernel_.processes.clear();
    kernel_.processes[7] = process;
    // The read counts add up over samples. Without clearing them, a step read in an earlier case
    // would look as if this one had read it.
    kernel_.reads.clear();
    ASSERT_FALSE(libpsamp_set_figures(c.figures));
    ASSERT_FALSE(libpsamp_sample(true, false));

    for (const TaskStep step : optional) {
      // Checked both ways: a step asked for must be read, and one not asked for must not be.
      const bool asked = std::find(c.read.begin(), c.read.end(), step) != c.read.end();
      EXPECT_EQ(kernel_.reads[step] > 0, asked) << "step " << static_cast<int>(step);
    }
    const psamp* p = Find(7);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->ppid, 3);
    EXPECT_STREQ(p->command, "worker");
    EXPECT_EQ(p->started.tv_sec, 1500);
    EXPECT_EQ(p->state, LIBPSAMP_STATE_RUNNING);
    EXPECT_EQ(p->th, 2u);
    // The whole 1.5 s comes from the second thread; thread times are read whichever figures are
    // asked for.
    EXPECT_EQ(p->total_time.tv_sec, 1);
    EXPECT_EQ(p->total_time.tv_usec, 500000);
    EXPECT_EQ(p->uid, c.figures & LIBPSAMP_FIGURES_USER ? 1000u : 0u);
    EXPECT_EQ(p->cputype, c.figures & LIBPSAMP_FIGURES_CPUTYPE ? kernel::kCpuTypeX86_64 : 0);
    EXPECT_EQ(p->rsize, c.figures & LIBPSAMP_FIGURES_MEMORY ? 5 * kPage : 0u);
    EXPECT_EQ(p->rprvt, c.figures & LIBPSAMP_FIGURES_MEMORY ? 4 * kPage : 0u);
    EXPECT_EQ(libpsamp_tsamp()->rprvt, c.figures & LIBPSAMP_FIGURES_MEMORY ? 4 * kPage : 0u);
    EXPECT_EQ(p->prt, c.figures & LIBPSAMP_FIGURES_PORTS ? 9u : 0u);
    EXPECT_EQ(p->events.csw, c.figures & LIBPSAMP_FIGURES_EVENTS ? 40 : 0);
    // In a first sample the b_ count equals the current one, also when both are 0 because events
    // were left out.
    EXPECT_EQ(p->b_events.csw, p->events.csw);
  }
  // A value beyond the known figures is refused.
  EXPECT_TRUE(libpsamp_set_figures(LIBPSAMP_FIGURES_ALL + 1));
}

// A figure turned off is 0 from the next sample on, its previous value too; a read that would
// fail is not made, so the process keeps its state.
TEST_F(LibpsampTest, AFigureLeftOutIsZeroAndItsReadCannotFail) {
  kernel::FakeProcess process = Process("p");
  process.resident_bytes = 3 * kPage;
  process.ports = 4;
  kernel_.processes[8] = process;
  ASSERT_FALSE(libpsamp_sample(false, false));
  EXPECT_EQ(Find(8)->prt, 4u);

  // From here a read of the ports would fail the sample. It succeeds only because the next line
  // leaves the ports out.
  kernel_.processes[8].fail_at = kernel::TaskStep::kPorts;
  ASSERT_FALSE(libpsamp_set_figures(LIBPSAMP_FIGURES_USER));
  ASSERT_FALSE(libpsamp_sample(false, false));
  const psamp* p = Find(8);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->state, LIBPSAMP_STATE_SLEEPING);
  EXPECT_EQ(libpsamp_tsamp()->state_breakdown[LIBPSAMP_STATE_ZOMBIE], 0u);
  EXPECT_EQ(p->prt, 0u);
  // Had the previous 4 stayed, a caller comparing the two values would see four ports disappear.
  EXPECT_EQ(p->p_prt, 0u);
  EXPECT_EQ(p->rsize, 0u);
  EXPECT_EQ(p->p_rsize, 0u);
}

TEST_F(LibpsampTest, ARecordKeepsItsProcessAcrossSamplesAndAReusedPidStartsAFreshOne) {
  kernel::FakeProcess process = Process("first", 1000);
  process.cputype = kernel::kCpuTypeX86;
  process.threads = {Thread(kThreadRunning, 0, 3.0)};
  kernel_.processes[70] = process;
  ASSERT_FALSE(libpsamp_sample(false, false));
  // The second sample shows that the record is kept while the start time stays the same: p_seq
  // becomes 1.
  ASSERT_FALSE(libpsamp_sample(false, false));
  EXPECT_EQ(Find(70)->p_seq, 1u);
  EXPECT_EQ(Find(70)->p_total_time.tv_sec, 3);

  // Another process got the pid: it started at another time.
  process = Process("second", 2000);
  process.cputype = kernel::kCpuTypeX86_64;
  process.threads = {Thread(kThreadRunning, 0, 0.5)};
  kernel_.processes[70] = process;
  ASSERT_FALSE(libpsamp_sample(false, false));
  const psamp* p = Find(70);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->command, "second");
  EXPECT_EQ(p->p_seq, 0u);
  EXPECT_EQ(p->cputype, kernel::kCpuTypeX86_64);
  // With the old record's 3 s left here, the new process would seem to have used 0.5 - 3 = -2.5 s
  // since the last sample.
  EXPECT_EQ(p->p_total_time.tv_sec, 0);
  EXPECT_EQ(p->b_total_time.tv_usec, 500000);
  EXPECT_EQ(p->started.tv_sec, 2000);
}

TEST_F(LibpsampTest, TasksThatEndOrFailMidReadAreCountedAndDropped) {
  struct Case {
    kernel::TaskStep gone_at;
    // LIBPSAMP_STATE_MAX + 1 is no real state: it stands for a process that must not show up among
    // the zombies.
    uint32_t counted_state;
    bool kept;  // the record is current after the sample
  };
  // Ending at kOpen or kBasic adds no zombie, while ending at the other listed steps adds one. In
  // every case the sample succeeds and the record is dropped.
  const std::vector<Case> cases = {
      {kernel::TaskStep::kOpen, LIBPSAMP_STATE_MAX + 1, false},  // ended before it was opened: not counted
      {kernel::TaskStep::kIdentity, LIBPSAMP_STATE_ZOMBIE, false},
      {kernel::TaskStep::kBasic, LIBPSAMP_STATE_MAX + 1, false},
      {kernel::TaskStep::kRegions, LIBPSAMP_STATE_ZOMBIE, false},
      {kernel::TaskStep::kThreads, LIBPSAMP_STATE_ZOMBIE, false},
      {kernel::TaskStep::kPorts, LIBPSAMP_STATE_ZOMBIE, false},
      {kernel::TaskStep::kEvents, LIBPSAMP_STATE_ZOMBIE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.gone_at));
    kernel_.processes.clear();
    kernel::FakeProcess process = Process("short-lived");
    kernel_.processes[80] = process;
    kernel_.processes[81] = Process("stays");
    // The first sample gives both processes a record, so that the second has one to drop. Walks
    // are on in both, which brings in the kRegions step.
    ASSERT_FALSE(libpsamp_sample(true, false));
    kernel_.processes[80].gone_at = c.gone_at;
    ASSERT_FALSE(libpsamp_sample(true, false));
    EXPECT_EQ(Find(80) != nullptr, c.kept);
    EXPECT_NE(Find(81), nullptr);
    // Registering fails when the pid has no record, which proves that it was removed and not just
    // passed over by the iterator.
    EXPECT_TRUE(libpsamp_preg(80, LIBPSAMP_PREG_ON));
    const uint32_t zombies = libpsamp_tsamp()->state_breakdown[LIBPSAMP_STATE_ZOMBIE];
    EXPECT_EQ(zombies, c.counted_state == LIBPSAMP_STATE_ZOMBIE ? 1u : 0u);
  }
}

TEST_F(LibpsampTest, AFailedProcessRecordReadFailsTheSample) {
  kernel::FakeProcess process = Process("p");
  process.fail_at = kernel::TaskStep::kIdentity;
  process.fail_error = EIO;
  kernel_.processes[90] = process;
  EXPECT_TRUE(libpsamp_sample(false, false));
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], "libpsamp_p_task_update(): Error in sysctl(): Input/output error");
  // A failed sample still takes a sequence number.
  EXPECT_EQ(libpsamp_tsamp()->seq, 1u);

  // With the failing process removed, the listing itself is the only thing left to fail. The
  // earlier message is still kept, so the check below looks at the last one.
  kernel_.processes.clear();
  kernel_.list_error = EACCES;
  EXPECT_TRUE(libpsamp_sample(false, false));
  EXPECT_EQ(messages_.back(), "Error in processor_set_tasks(): Permission denied");
}

TEST_F(LibpsampTest, RepeatedSamplesAccountEachObjectFromItsCurrentFigures) {
  kernel::FakeProcess process = Process("p");
  process.regions = {Region(0x1000000, 8 * kPage, SM_SHARED, 0, 5, 2, 77)};
  kernel_.processes[100] = process;
  kernel_.processes[101] = process;
  ASSERT_FALSE(libpsamp_sample(true, false));
  EXPECT_EQ(Find(100)->rshrd, 5 * kPage);

  // The same processes, the object with more resident pages.
  kernel_.processes[100].regions[0].shared_pages = 7;
  kernel_.processes[101].regions[0].shared_pages = 7;
  ASSERT_FALSE(libpsamp_sample(true, false));
  EXPECT_EQ(Find(100)->rshrd, 7 * kPage);
  EXPECT_EQ(Find(101)->rshrd, 7 * kPage);
  // The object counts once and with its new figure: 7 pages, neither 14 for two processes nor 12
  // with the old 5 added.
  EXPECT_EQ(libpsamp_tsamp()->rshrd, 7 * kPage);

  // The object is no longer mapped: it leaves the machine-wide total and its record is reused.
  kernel_.processes.erase(101);
  kernel_.processes[100].regions[0].object_id = 78;
  // One reference, held by this process alone, turns the shared region private: its 7 pages move
  // from rshrd to rprvt.
  kernel_.processes[100].regions[0].ref_count = 1;
  ASSERT_FALSE(libpsamp_sample(true, false));
  EXPECT_EQ(dch_count(libpsamp_oinfo_hash), 1u);
  EXPECT_EQ(libpsamp_tsamp()->rshrd, 0u) << "object 78 is private-aliased now";
  EXPECT_EQ(Find(100)->rprvt, 7 * kPage);
  // Object 78 uses one record and the other is spare, so nothing was lost when object 77 went
  // away.
  EXPECT_EQ(libpsamp_oinfo_nspares, 1u);
  EXPECT_EQ(libpsamp_oinfo_list->next, libpsamp_oinfo_list->prev) << "two records in all";
}

}  // namespace
}  // namespace libpsamp_testing
