/*
 * Checks how the number of usable CPUs is worked out: the scheduler mask is counted, the process's
 * cgroup path is picked out of /proc text, cpu.max files give a quota, and the lower of mask and
 * quota wins. The mask cases narrow the real affinity of the calling thread, while the quota cases
 * build a cgroup tree in a temporary directory and pass in its root. In the quota cases 0 means no
 * limit.
 */
#include "platform/kernel/cpu_budget.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace kernel {
namespace {

using testing_support::TempDir;
using testing_support::WriteFile;

// Restricts the calling thread (what taskset does to a process) to the first
// `count` CPUs it may use now, and puts the old mask back when it goes away.
class ScopedAffinity {
 public:
  explicit ScopedAffinity(int count) {
    CPU_ZERO(&saved_);
    ok_ = sched_getaffinity(0, sizeof saved_, &saved_) == 0;
    if (!ok_) return;
    cpu_set_t narrow;
    CPU_ZERO(&narrow);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &narrow);
        ++taken;
      }
    }
    // Asking for more CPUs than the mask holds leaves ok() false and the mask as it was, so a test
    // has to check ok() before relying on the narrower mask.
    ok_ = taken == count && sched_setaffinity(0, sizeof narrow, &narrow) == 0;
  }
  ~ScopedAffinity() { sched_setaffinity(0, sizeof saved_, &saved_); }
  bool ok() const { return ok_; }

 private:
  cpu_set_t saved_;
  bool ok_ = false;
};

TEST(CpuBudgetTest, CountsTheAffinityMaskNotTheMachine) {
  const int all = AffinityCpuCount();
  ASSERT_GE(all, 1);
  {
    ScopedAffinity one(1);
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(1, AffinityCpuCount());
    // No cgroup file to read: the mask alone decides.
    EXPECT_EQ(1, UsableCpuCount("/nonexistent", "/nonexistent/cgroup"));
  }
  // On a host that grants a single CPU the two-CPU mask cannot be built, so this part is left out
  // there.
  if (all >= 2) {
    ScopedAffinity two(2);
    ASSERT_TRUE(two.ok());
    EXPECT_EQ(2, AffinityCpuCount());
  }
  // Both scopes have ended, so the first count must be back; this catches a mask that was not
  // restored.
  EXPECT_EQ(all, AffinityCpuCount());
}

TEST(CpuBudgetTest, UnifiedCgroupPathFromProcText) {
  EXPECT_EQ("/job_42/step_0", UnifiedCgroupPath("0::/job_42/step_0\n"));
  // The version 1 hierarchies have nonzero numbers and named controllers; the unified one is the
  // "0::" line, wherever it stands in the text.
  EXPECT_EQ("/a", UnifiedCgroupPath("12:cpu,cpuacct:/legacy\n1:name=systemd:/x\n0::/a\n"));
  EXPECT_EQ("/", UnifiedCgroupPath("4:memory:/only-v1\n"));
  EXPECT_EQ("/", UnifiedCgroupPath(""));
}

TEST(CpuBudgetTest, TightestQuotaOverTheGroupAndItsAncestors) {
  struct Case {
    const char* name;
    // cpu.max holds "quota period", and the ratio of the two is the CPU count: 150000 / 100000 is
    // 1.5, which rounds up to 2.
    std::vector<std::pair<std::string, std::string>> files;  // directory below the root, cpu.max text
    std::string group;
    int quota;
  };
  // The climbing case puts a one-CPU quota on the root itself and still expects 0, so a path with
  // ".." must be refused outright instead of falling back to the root.
  const std::vector<Case> cases = {
      {"no limit anywhere", {{"", "max 100000\n"}, {"job", "max 100000\n"}}, "/job", 0},
      {"two CPUs on the group", {{"job", "200000 100000\n"}}, "/job", 2},
      {"a fraction rounds up", {{"job", "150000 100000\n"}}, "/job", 2},
      {"half a CPU is still one", {{"job", "50000 100000\n"}}, "/job", 1},
      {"a parent's quota binds its children",
       {{"job", "300000 100000\n"}, {"job/step", "max 100000\n"}},
       "/job/step",
       3},
      {"the tightest of several",
       {{"job", "400000 100000\n"}, {"job/step", "100000 50000\n"}},
       "/job/step",
       2},
      {"no cpu.max files (controller off)", {}, "/job", 0},
      {"text we do not understand", {{"job", "lots\n"}, {"job/step", "-5 100000\n"}}, "/job/step", 0},
      {"a period of zero", {{"job", "100000 0\n"}}, "/job", 0},
      {"a path climbing out", {{"", "100000 100000\n"}}, "/../etc", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    for (const auto& [dir, text] : c.files) {
      std::string path = root.path();
      if (!dir.empty()) {
        std::string partial = root.path();
        size_t start = 0;
        while (start <= dir.size()) {
          size_t end = dir.find('/', start);
          if (end == std::string::npos) end = dir.size();
          partial += "/" + dir.substr(start, end - start);
          // mkdir makes one level at a time, so "job/step" is built as "job", then "job/step". Its
          // result is ignored because an earlier entry may have made "job" already.
          mkdir(partial.c_str(), 0755);
          start = end + 1;
        }
        path = partial;
      }
      ASSERT_TRUE(WriteFile(path + "/cpu.max", text));
    }
    EXPECT_EQ(c.quota, CgroupCpuQuota(root.path(), c.group));
  }
}

TEST(CpuBudgetTest, UsableCpusAreTheMaskLoweredToTheQuota) {
  TempDir root;
  ASSERT_EQ(0, mkdir(root.File("slurm").c_str(), 0755));
  ASSERT_TRUE(WriteFile(root.File("self-cgroup"), "0::/slurm\n"));
  ASSERT_TRUE(WriteFile(root.File("slurm/cpu.max"), "100000 100000\n"));
  // The quota is one CPU and the mask holds at least one, so the answer is 1 on any host.
  EXPECT_EQ(1, UsableCpuCount(root.path(), root.File("self-cgroup")));

  // A quota larger than the mask: the mask decides.
  ASSERT_TRUE(WriteFile(root.File("slurm/cpu.max"), "100000000 100000\n"));
  EXPECT_EQ(AffinityCpuCount(), UsableCpuCount(root.path(), root.File("self-cgroup")));

  if (AffinityCpuCount() >= 2) {
    ScopedAffinity two(2);
    ASSERT_TRUE(two.ok());
    ASSERT_TRUE(WriteFile(root.File("slurm/cpu.max"), "max 100000\n"));
    EXPECT_EQ(2, UsableCpuCount(root.path(), root.File("self-cgroup")));
  }
}

}  // namespace
}  // namespace kernel
