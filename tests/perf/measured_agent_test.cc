// A measured run of the real agent under the harness variables: the results
// file it writes, through the real link.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "platform/plist/xml.h"
#include "protocol/job_keys.h"
#include "tests/support/agent_harness.h"
#include "tests/support/link_pair.h"

namespace {

using plist::MakeString;
using testing_support::FileExists;
using testing_support::MakeDict;
using testing_support::RunAgentJob;
using testing_support::TempDir;

// Sets the harness variables for one test and takes them away again.
class Harness {
 public:
  Harness(const TempDir& dir, bool profile) : base_(dir.File("results.plist")) {
    setenv("LUMENDECKRESULTSPATH", base_.c_str(), 1);
    if (profile) {
      setenv("LUMENDECKEXPORTPROFILE", "", 1);
    } else {
      unsetenv("LUMENDECKEXPORTPROFILE");
    }
  }
  ~Harness() {
    unsetenv("LUMENDECKRESULTSPATH");
    unsetenv("LUMENDECKEXPORTPROFILE");
  }

 private:
  std::string base_;
};

std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, pipe)) out += buf;
  pclose(pipe);
  return out;
}

// Every key of a results file with the kind Python's plistlib reads, sorted.
std::string PlistlibKinds(const std::string& path) {
  return Output(
      "python3 -c \"import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); "
      "[print(k, type(d[k]).__name__) for k in sorted(d)]\" '" +
      path + "'");
}

TEST(MeasuredAgentTest, ARunWithoutChildrenWritesTheMainTaskAndZeroTotals) {
  TempDir dir;
  Harness harness(dir, true);
  auto job = MakeDict({{protocol::kPerfTaskName, MakeString("Task1")}});
  testing_support::Conversation c = RunAgentJob(dir, *job);
  EXPECT_EQ(0, c.exit_status) << c.err;
  const std::string results = dir.File("resultsTask1.plist");
  ASSERT_TRUE(FileExists(results)) << c.err;
  EXPECT_EQ(
      "SubProcesses_#MREGS int\n"
      "SubProcesses_#PRTS int\n"
      "SubProcesses_#TH int\n"
      "SubProcesses_CPU float\n"
      "SubProcesses_RPRVT int\n"
      "SubProcesses_RSHRD int\n"
      "SubProcesses_RSIZE int\n"
      "SubProcesses_VSIZE int\n"
      "ZRTestAccumulatedSystemCPUTime int\n"
      "ZRTestAccumulatedUserCPUTime int\n"
      "ZRTestAccumulatedWallClockTime int\n"
      "ZRTestSystemCPUTime int\n"
      "ZRTestUserCPUTime int\n"
      "ZRTestWallClockTime int\n",
      PlistlibKinds(results));
  plist::DictionaryPtr d = plist::ReadDictionaryFile(results);
  ASSERT_TRUE(d);
  int64_t wall = 0;
  EXPECT_TRUE(plist::ReadNumberExact(d->Find("ZRTestWallClockTime"), &wall));
  EXPECT_GT(wall, 0);
  EXPECT_LT(wall, 60 * 1000000);
  for (const char* key : {"SubProcesses_#TH", "SubProcesses_RPRVT", "SubProcesses_CPU"}) {
    double v = -1;
    EXPECT_TRUE(plist::ReadNumberExact(d->Find(key), &v));
    EXPECT_EQ(0, v) << key;
  }
}

TEST(MeasuredAgentTest, NothingIsWrittenUnlessAllThreeAskForIt) {
  struct Case {
    const char* what;
    bool results_path, profile, task_name;
  };
  const Case cases[] = {
      {"no profile variable", true, false, true},
      {"no results path", false, true, true},
      {"no task name", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Harness harness(dir, c.profile);
    if (!c.results_path) unsetenv("LUMENDECKRESULTSPATH");
    auto job = c.task_name ? MakeDict({{protocol::kPerfTaskName, MakeString("Task1")}}) : MakeDict({});
    EXPECT_EQ(0, RunAgentJob(dir, *job).exit_status);
    // Only the agent's captured output is there.
    for (const std::string& name : testing_support::DirectoryEntries(dir.path())) {
      EXPECT_EQ(std::string::npos, name.find("results")) << name;
    }
  }
}

TEST(MeasuredAgentTest, AFailedJobStillWritesItsResults) {
  TempDir dir;
  Harness harness(dir, true);
  auto job = MakeDict({{protocol::kPerfTaskName, MakeString("Broken")},
                       {protocol::kExpType, MakeString(protocol::kJobTypeExport)}});
  testing_support::Conversation c = RunAgentJob(dir, *job);
  EXPECT_NE(std::string::npos, c.Text().find("errorCode=-50")) << c.Text();
  EXPECT_TRUE(FileExists(dir.File("resultsBroken.plist")));
}

// An upload program that leaves a worker running: the worker touches 48 MiB,
// burns 0.3 s of CPU, writes its pid, CPU seconds and private resident bytes
// to a file, and sleeps until it is killed. The private bytes are the
// kernel's, of the regions that do not start in the address ranges the
// memory figures leave to shared libraries (where the stack and, as address
// randomisation falls, some mappings land), and, apart, the clean pages of
// files in those regions, private or shared: the kernel may drop such a page
// and read it again at any time, and it turns from shared to private and
// back as other processes (another python3) map the same file and end, so
// that they may come and go between the worker's reading and the agent's
// (where it may, the worker locks its pages, so that they cannot drop).
// Transparent huge pages are off for the worker: the kernel's collapsing and
// splitting of them would change its resident bytes the same way.
constexpr char kWorker[] = R"PY(
import ctypes, os, sys, time
ctypes.CDLL(None).prctl(41, 1, 0, 0, 0)  # PR_SET_THP_DISABLE: the kernel neither merges nor splits our pages
block = bytearray(48 << 20)
for i in range(0, len(block), 4096): block[i] = 1
ctypes.CDLL(None).mlockall(1)  # MCL_CURRENT: the kernel may not drop our file pages now (needs privilege)
start = time.process_time()
while time.process_time() - start < 0.3: pass
private, clean, counted = 0, 0, True
for line in open('/proc/self/smaps'):
    first = line.split()[0]
    if '-' in first and not first.endswith(':'):
        start = int(first.split('-')[0], 16)
        counted = not (0x90000000 <= start <= 0xB0000000 or 0x7FFF60000000 <= start <= 0x800000000000)
    elif counted and first in ('Private_Clean:', 'Private_Dirty:', 'Shared_Clean:'):
        if first != 'Shared_Clean:': private += int(line.split()[1]) * 1024
        if first != 'Private_Dirty:': clean += int(line.split()[1]) * 1024
with open(sys.argv[1] + '.tmp', 'w') as f:
    f.write('%d %f %d %d' % (os.getpid(), time.process_time(), private, clean))
os.rename(sys.argv[1] + '.tmp', sys.argv[1])
time.sleep(600)
)PY";

TEST(MeasuredAgentTest, WorkTheUploadLeavesRunningIsReportedAsTheAgentsChild) {
  if (std::system("python3 -c '' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
  TempDir dir;
  Harness harness(dir, true);
  const std::string worker = dir.File("worker.py"), figures = dir.File("figures"),
                    upload = dir.File("upload.sh");
  ASSERT_TRUE(testing_support::WriteFile(worker, kWorker));
  ASSERT_TRUE(testing_support::WriteFile(upload,
                                         "#!/bin/sh\npython3 \"$1\" \"$2\" </dev/null >/dev/null 2>&1 &\n"
                                         "while [ ! -e \"$2\" ]; do sleep 0.05; done\n"));
  chmod(upload.c_str(), 0755);
  auto args = std::make_shared<plist::Array>();
  args->Append(MakeString(worker));
  args->Append(MakeString(figures));
  auto job = MakeDict({{protocol::kPerfTaskName, MakeString("Upload")},
                       {protocol::kPublishStep, MakeString(protocol::kPublishStepPodcast)},
                       {protocol::kCmdLinePath, MakeString(upload)},
                       {protocol::kSubmitArgs, args}});
  testing_support::Conversation c = RunAgentJob(dir, *job);
  EXPECT_EQ(0, c.exit_status) << c.err;

  int pid = 0;
  double cpu_s = 0;
  long long private_bytes = 0, clean_bytes = 0;
  FILE* f = fopen(figures.c_str(), "r");
  ASSERT_TRUE(f);
  ASSERT_EQ(4, fscanf(f, "%d %lf %lld %lld", &pid, &cpu_s, &private_bytes, &clean_bytes));
  fclose(f);
  kill(pid, SIGKILL);

  plist::DictionaryPtr d = plist::ReadDictionaryFile(dir.File("resultsUpload.plist"));
  ASSERT_TRUE(d) << c.err;
  double reported_cpu = 0;
  int64_t reported_private = 0, threads = 0;
  ASSERT_TRUE(plist::ReadNumberExact(d->Find("python3_CPU"), &reported_cpu)) << c.err;
  ASSERT_TRUE(plist::ReadNumberExact(d->Find("python3_RPRVT"), &reported_private));
  ASSERT_TRUE(plist::ReadNumberExact(d->Find("python3_#TH"), &threads));
  EXPECT_NEAR(cpu_s, reported_cpu, cpu_s * 0.10);
  EXPECT_NEAR(static_cast<double>(private_bytes), static_cast<double>(reported_private),
              private_bytes * 0.05 + static_cast<double>(clean_bytes));
  EXPECT_EQ(1, threads);
  double total_cpu = 0;
  EXPECT_TRUE(plist::ReadNumberExact(d->Find("SubProcesses_CPU"), &total_cpu));
  EXPECT_EQ(reported_cpu, total_cpu);
}

}  // namespace
