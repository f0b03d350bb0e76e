/*
 * Checks the figures collected about child processes against what real children measure of
 * themselves. Each child does its work, sends its own reading through a pipe and then sleeps, so
 * that its figures hold still while the parent samples it. The constructor waits for that reading,
 * which lets a test collect as soon as its children are constructed. The destructor kills and
 * reaps, so that a child of one test does not add to the totals of the next.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "perf/perf_collector.h"

namespace {

// What a child measured of itself once it had done its work: its CPU time,
// and its private resident bytes as the kernel counts them, of the regions
// that do not start in the address ranges the memory figures leave to
// shared libraries (where the stack and, as address randomisation falls,
// some mappings land).
struct SelfMeasure {
  double cpu_s;
  int64_t resident_private;
};

// Walks the smaps text with one piece of state: a header line such as "7f00-7f10 " decides whether
// its region counts, and the Private_ lines after it follow that decision. Field lines do not
// yield two hexadecimal numbers joined by a dash, so they never pass for a header. Returns -1 if
// the file cannot be opened.
int64_t KernelPrivateBytes(pid_t pid) {
  FILE* f = fopen(("/proc/" + std::to_string(pid) + "/smaps").c_str(), "r");
  if (!f) return -1;
  char line[512];
  int64_t kb = 0;
  bool counted = true;
  while (fgets(line, sizeof line, f)) {
    unsigned long long start = 0, end = 0;
    long long v = 0;
    if (sscanf(line, "%llx-%llx ", &start, &end) == 2) {
      // Both ends are inclusive and the start address alone decides: a region that begins below a
      // range and reaches into it still counts in full.
      counted = !((start >= 0x90000000ull && start <= 0xB0000000ull) ||
                  (start >= 0x7FFF60000000ull && start <= 0x800000000000ull));
    } else if (counted && (sscanf(line, "Private_Clean: %lld kB", &v) == 1 ||
                           sscanf(line, "Private_Dirty: %lld kB", &v) == 1)) {
      kb += v;
    }
  }
  fclose(f);
  return kb * 1024;
}

// A child process named `name` that touches `mib` MiB of private memory,
// burns `cpu_ms` of CPU time, reports what it measured of itself and then
// waits until it is killed. With `grandchild`, it first starts a child of
// its own, which waits the same way.
class Child {
 public:
  // If the pipe or the fork fails, pid_ stays -1, which the tests catch by asserting that pid() is
  // positive.
  Child(const char* name, int mib, int cpu_ms, bool grandchild = false) {
    int to_parent[2];
    if (pipe(to_parent) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(to_parent[0]);
      setpgid(0, 0);  // a group of its own, so that the grandchild dies with it
      prctl(PR_SET_NAME, name);
      // The kernel's collapsing and splitting of huge pages would change the
      // resident bytes between the child's reading and the report's.
      prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
      // The grandchild is forked before the block is mapped. Forked afterwards, it would share
      // those pages copy-on-write, and they would no longer count as private to the child.
      if (grandchild && fork() == 0) {
        prctl(PR_SET_NAME, "ea-grandchild");
        for (;;) pause();
      }
      if (mib > 0) {
        const size_t bytes = static_cast<size_t>(mib) << 20;
        void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // Writing makes the pages resident; a mapping nobody touched would add to the virtual size
        // alone.
        memset(block, 1, bytes);
      }
      struct timespec start, now;
      clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
      volatile uint64_t x = 0;
      // Time is counted on the process's CPU clock, so waiting for a processor does not shorten
      // the work. From 2.9 s to 3.2 s the sum is 1000 + (-700) = 300 ms. With cpu_ms 0 one batch
      // still runs.
      do {
        for (int i = 0; i < 10000; ++i) x = x + i;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
      } while ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 < cpu_ms);
      SelfMeasure m;
      // This is the CPU time of the whole process since its fork, not just of the loop above, as
      // it is compared with the collector's figure for the process.
      clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
      m.cpu_s = now.tv_sec + now.tv_nsec / 1e9;
      m.resident_private = KernelPrivateBytes(getpid());
      // The struct is far smaller than the size up to which pipe writes are atomic, so it arrives
      // in one piece. _exit leaves without running the exit handlers inherited from the test
      // program.
      if (write(to_parent[1], &m, sizeof m) != sizeof m) _exit(1);
      for (;;) pause();
    }
    // The parent has to give up its own write end, or the read below could never see the end of
    // the pipe.
    close(to_parent[1]);
    // A short or failed read leaves zeros instead of half a reading.
    if (pid_ > 0 && read(to_parent[0], &measured_, sizeof measured_) != sizeof measured_) measured_ = {};
    close(to_parent[0]);
  }
  ~Child() {
    // Without this check a pid_ of -1 would make the kill below aim at process 1, and 0 would make
    // it aim at the caller's own group.
    if (pid_ <= 0) return;
    // The negative number addresses the process group. The child sets up its group before it sends
    // its reading, so the group exists once the constructor has received one.
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  const SelfMeasure& measured() const { return measured_; }

 private:
  pid_t pid_ = -1;
  SelfMeasure measured_{};
};

// A missing or inexact value is reported with its key but does not end the test; the -1 returned
// then fits none of the expected figures.
int64_t Int(const _ZRTestInfo* info, const std::string& key) {
  int64_t v = -1;
  EXPECT_TRUE(ZRTestSInt64ValueForKey(info, key, &v)) << key;
  return v;
}

double Real(const _ZRTestInfo* info, const std::string& key) {
  double v = -1;
  EXPECT_TRUE(ZRTestDoubleValueForKey(info, key, &v)) << key;
  return v;
}

const char* const kSuffixes[] = {"_#TH", "_#PRTS", "_#MREGS", "_RPRVT", "_RSHRD", "_RSIZE", "_VSIZE", "_CPU"};

TEST(SubprocessReportTest, WithoutChildrenOnlyZeroTotalsAreStored) {
  ZRPerfCollectorPtr c = ZRPerfCollector::init();
  ZRPerfCollector::collectSubProcessResourceUsageForPerfCollector(c.get());
  const plist::Dictionary* results = c->testInfo()->resultValues.get();
  ASSERT_TRUE(results);
  // Eight entries are the totals alone, so no figure of a single process was stored.
  EXPECT_EQ(8u, results->size());
  for (const char* suffix : kSuffixes) {
    const std::string key = std::string("SubProcesses") + suffix;
    // The totals are of different number kinds, and reading them as doubles lets one loop check
    // them, since an integer zero converts exactly.
    double v = -1;
    EXPECT_TRUE(ZRTestDoubleValueForKey(c->testInfo(), key, &v)) << key;
    EXPECT_EQ(0, v) << key;
  }
  int32_t th = -1;
  EXPECT_EQ(plist::NumberKind::kSInt32,
            plist::As<plist::Number>(results->Find("SubProcesses_#TH"))->number_kind());
  EXPECT_TRUE(ZRTestSInt32ValueForKey(c->testInfo(), "SubProcesses_#TH", &th));
  EXPECT_EQ(plist::NumberKind::kSInt64,
            plist::As<plist::Number>(results->Find("SubProcesses_RPRVT"))->number_kind());
  EXPECT_EQ(plist::NumberKind::kFloat64,
            plist::As<plist::Number>(results->Find("SubProcesses_CPU"))->number_kind());
}

TEST(SubprocessReportTest, DirectChildrenAreMeasuredAndGrandchildrenLeftOut) {
  // The work is large enough for relative margins: 10% of 300 ms is 30 ms, and 5% of 48 MiB is
  // about 2.4 MiB.
  Child busy("ea-busy", 48, 300, /*grandchild=*/true);
  ASSERT_GT(busy.pid(), 0);
  ZRPerfCollectorPtr c = ZRPerfCollector::init();
  ZRPerfCollector::collectSubProcessResourceUsageForPerfCollector(c.get());
  const _ZRTestInfo* info = c->testInfo();

  EXPECT_NEAR(busy.measured().cpu_s, Real(info, "ea-busy_CPU"), busy.measured().cpu_s * 0.10);
  EXPECT_NEAR(static_cast<double>(busy.measured().resident_private),
              static_cast<double>(Int(info, "ea-busy_RPRVT")), busy.measured().resident_private * 0.05);
  EXPECT_GE(Int(info, "ea-busy_RPRVT"), int64_t{48} << 20);
  EXPECT_EQ(1, Int(info, "ea-busy_#TH"));
  EXPECT_GT(Int(info, "ea-busy_#PRTS"), 0);
  EXPECT_GT(Int(info, "ea-busy_#MREGS"), 0);
  EXPECT_GE(Int(info, "ea-busy_RSIZE"), Int(info, "ea-busy_RPRVT"));
  EXPECT_GT(Int(info, "ea-busy_VSIZE"), Int(info, "ea-busy_RSIZE"));
  EXPECT_EQ(nullptr, ZRTestValueForKey(info, "ea-grandchild_CPU"));
  // With one child measured, the total must equal its figure; a grandchild counted in silently
  // would make it larger.
  EXPECT_EQ(Int(info, "ea-busy_RPRVT"), Int(info, "SubProcesses_RPRVT"));
  EXPECT_EQ(1, Int(info, "SubProcesses_#TH"));
}

TEST(SubprocessReportTest, ChildrenOfOneNameLeaveTheLastOneAndCountInTheTotals) {
  Child small("ea-twin", 8, 0);
  Child large("ea-twin", 32, 0);
  ASSERT_GT(small.pid(), 0);
  ASSERT_GT(large.pid(), 0);
  ZRPerfCollectorPtr c = ZRPerfCollector::init();
  ZRPerfCollector::collectSubProcessResourceUsageForPerfCollector(c.get());
  const _ZRTestInfo* info = c->testInfo();
  // Both children store under one name and the last one visited stays. The test expects that to be
  // the one with the higher pid, and compares pids because numbers can wrap around between two
  // forks.
  const Child& later = small.pid() > large.pid() ? small : large;
  EXPECT_NEAR(static_cast<double>(later.measured().resident_private),
              static_cast<double>(Int(info, "ea-twin_RPRVT")), later.measured().resident_private * 0.05);
  EXPECT_NEAR(static_cast<double>(small.measured().resident_private + large.measured().resident_private),
              static_cast<double>(Int(info, "SubProcesses_RPRVT")),
              (small.measured().resident_private + large.measured().resident_private) * 0.05);
  EXPECT_EQ(2, Int(info, "SubProcesses_#TH"));
}

TEST(SubprocessReportTest, WithoutACollectorTheFiguresArePrinted) {
  Child one("ea-printed", 4, 0);
  ASSERT_GT(one.pid(), 0);
  testing::internal::CaptureStdout();
  ZRPerfCollector::collectSubProcessResourceUsageForPerfCollector(nullptr);
  const std::string out = testing::internal::GetCapturedStdout();
  // The printed totals are spelled "Subprocesses", unlike the stored keys. Each search starts at
  // the previous match, so the order of the lines is checked too, with _CPU first.
  for (const char* name : {"ea-printed", "Subprocesses"}) {
    size_t at = 0;
    for (const char* suffix :
         {"_CPU: ", "_#TH: 1\n", "_#PRTS: ", "_#MREGS: ", "_RPRVT: ", "_RSHRD: ", "_RSIZE: ", "_VSIZE: "}) {
      const size_t found = out.find(std::string(name) + suffix, at);
      ASSERT_NE(std::string::npos, found) << name << suffix << " in\n" << out;
      at = found;
    }
  }
  EXPECT_NE(std::string::npos, out.find("\nSubprocesses_CPU: ")) << out;
}

TEST(SubprocessReportTest, ErrorPrintfFramesTheMessage) {
  testing::internal::CaptureStderr();
  // The return value is the length of the message without its frame: "bad: 42" has 7 characters.
  EXPECT_EQ(7, errorprintf(nullptr, "%s: %d", "bad", 42));
  EXPECT_EQ("<Error>bad: 42</Error>\n", testing::internal::GetCapturedStderr());
}

}  // namespace
