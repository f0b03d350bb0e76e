// libpsamp against the live system: children with known threads, private memory, a shared file
// mapping and CPU time, and the system's own `ps` read in the same test.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sampler/libpsamp.h"
#include "sampler/libpsamp_state.h"
#include "tests/sampler/psamp_child.h"
#include "tests/support/temp_dir.h"

namespace {

using libpsamp_testing::Child;
using testing_support::TempDir;

constexpr int kMiB = 1 << 20;

class Sampler {
 public:
  Sampler() { started_ = !libpsamp_init(nullptr, nullptr); }
  ~Sampler() {
    if (started_) libpsamp_fini();
  }
  bool started() const { return started_; }

 private:
  bool started_ = false;
};

// A process sample kept past the next sample: the library's command text is copied.
struct Seen : psamp {
  std::string name;
};

std::map<int32_t, Seen> Snapshot() {
  std::map<int32_t, Seen> processes;
  while (const psamp* process = libpsamp_piterate()) {
    Seen& seen = processes[process->pid];
    static_cast<psamp&>(seen) = *process;
    seen.name = process->command;
    seen.command = nullptr;
  }
  return processes;
}

long long Microseconds(const libpsamp_timeval& time) { return time.tv_sec * 1000000LL + time.tv_usec; }

// Within the fraction of expected, or within 64 KiB for small figures: a
// few pages of a process's stack and heap come and go on their own.
void ExpectNear(uint64_t value, uint64_t expected, double fraction, const char* what) {
  const double difference = static_cast<double>(value) - static_cast<double>(expected);
  EXPECT_LE(std::abs(difference), std::max(fraction * static_cast<double>(expected), 64.0 * 1024))
      << what << ": " << value << " against " << expected;
}

class LibpsampLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shared_file_ = dir_.File("shared");
    ASSERT_TRUE(testing_support::WriteFile(shared_file_, std::string(kSharedMiB * kMiB, 's')));
  }

  static constexpr int kSharedMiB = 32;
  static constexpr int kPrivateMiB = 48;
  TempDir dir_;
  std::string shared_file_;
};

TEST_F(LibpsampLiveTest, ChildrenAppearWithTheirParentThreadsMemoryCommandAndCpuTime) {
  Child worker(4, kPrivateMiB, shared_file_, kSharedMiB, 300);
  Child sharer(1, 0, shared_file_, kSharedMiB, 0);
  Child plain(1, 0, "-", 0, 0);
  ASSERT_TRUE(worker.Start());
  ASSERT_TRUE(sharer.Start());
  ASSERT_TRUE(plain.Start());

  // With region walks the shared file is one object of two processes; without, each process's
  // memory comes from the kernel's counters.
  for (const bool walk_regions : {true, false}) {
    SCOPED_TRACE(walk_regions ? "region walks" : "memory counters");
    Sampler sampler;
    ASSERT_TRUE(sampler.started());
    ASSERT_FALSE(libpsamp_sample(walk_regions, walk_regions));
    std::map<int32_t, Seen> processes = Snapshot();
    ASSERT_TRUE(processes.count(worker.pid()) && processes.count(sharer.pid()) &&
                processes.count(plain.pid()));
    const Seen& w = processes[worker.pid()];
    const Seen& s = processes[sharer.pid()];
    const Seen& p = processes[plain.pid()];
    for (const Seen* child : {&w, &s, &p}) {
      EXPECT_EQ(child->ppid, getpid());
      EXPECT_EQ(child->name, "psamp_child");
      EXPECT_EQ(child->state, LIBPSAMP_STATE_SLEEPING);
      EXPECT_EQ(child->uid, geteuid());
      EXPECT_EQ(child->p_seq, 0u);
    }
    EXPECT_EQ(w.th, 4u);
    EXPECT_EQ(s.th, 1u);
    ExpectNear(w.rprvt - p.rprvt, uint64_t{kPrivateMiB} * kMiB, 0.05, "private memory");
    ExpectNear(w.rshrd - p.rshrd, uint64_t{kSharedMiB} * kMiB, 0.05, "shared memory of the worker");
    ExpectNear(s.rshrd - p.rshrd, uint64_t{kSharedMiB} * kMiB, 0.05, "shared memory of the sharer");
    ExpectNear(s.rprvt, p.rprvt, 0.05, "the sharer's private memory");
    // The kernel's CPU time is counted in clock ticks: up to two ticks short.
    const long long cpu = Microseconds(w.total_time);
    EXPECT_LE(cpu, worker.cpu_us() + 20000);
    EXPECT_GE(cpu, worker.cpu_us() - 30000);
    EXPECT_GE(cpu, 250000);
    EXPECT_EQ(Microseconds(w.b_total_time), cpu);
  }
}

TEST_F(LibpsampLiveTest, AnExitedProcessIsDroppedAndAReusedPidGetsAFreshRecord) {
  Child first(1, 0, "-", 0, 50);
  Child stays(1, 0, "-", 0, 0);
  ASSERT_TRUE(first.Start());
  ASSERT_TRUE(stays.Start());
  const pid_t pid = first.pid();
  Sampler sampler;
  ASSERT_TRUE(sampler.started());
  ASSERT_FALSE(libpsamp_sample(false, false));
  std::map<int32_t, Seen> processes = Snapshot();
  ASSERT_TRUE(processes.count(pid));
  const libpsamp_timeval first_started = processes[pid].started;

  first.Kill();
  ASSERT_FALSE(libpsamp_sample(false, false));
  processes = Snapshot();
  EXPECT_EQ(processes.count(pid), 0u);
  EXPECT_EQ(processes.count(stays.pid()), 1u);
  EXPECT_EQ(processes[stays.pid()].p_seq, 1u);
  EXPECT_TRUE(libpsamp_preg(pid, LIBPSAMP_PREG_ON)) << "no record is left for the pid";

  // The same pid for a new process, between two samples that both see a process under it.
  ASSERT_FALSE(libpsamp_sample(false, false));
  ASSERT_FALSE(libpsamp_preg(stays.pid(), LIBPSAMP_PREG_SAMPLE));
  Child again(1, 0, "-", 0, 0);
  {
    Child before(1, 0, "-", 0, 0);
    ASSERT_TRUE(before.Start());
    const pid_t reused = before.pid();
    ASSERT_FALSE(libpsamp_sample(false, false));
    ASSERT_EQ(Snapshot().count(reused), 1u);
    before.Kill();
    // A start time counts clock ticks: the new process is told apart by starting in a later one.
    usleep(static_cast<useconds_t>(2 * 1000000 / sysconf(_SC_CLK_TCK)));
    int error = 0;
    if (!again.Start(reused, &error))
      GTEST_SKIP() << "cannot start a process under a chosen pid: " << strerror(error);
    ASSERT_EQ(again.pid(), reused);
  }
  ASSERT_FALSE(libpsamp_sample(false, false));
  processes = Snapshot();
  ASSERT_EQ(processes.count(again.pid()), 1u);
  const Seen& fresh = processes[again.pid()];
  EXPECT_EQ(fresh.p_seq, 0u) << "a fresh record";
  EXPECT_EQ(Microseconds(fresh.p_total_time), Microseconds(fresh.total_time));
  EXPECT_NE(Microseconds(fresh.started), Microseconds(first_started));
}

struct PsRow {
  int32_t ppid = 0;
  uint32_t threads = 0;
  std::string stat, command;
  uint64_t rss_kb = 0;
  bool operator==(const PsRow& other) const {
    return ppid == other.ppid && threads == other.threads && stat == other.stat && command == other.command;
  }
};

// Whether ps, in the C locale, shows the command: byte for byte, each byte that
// is not printable ASCII as one mark ('?' or '.', by the version of ps). Other
// tests run processes with hostile names meanwhile.
bool PsShows(const std::string& command, const std::string& shown) {
  if (command.size() != shown.size()) return false;
  for (size_t i = 0; i < command.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(command[i]);
    const bool printable = c >= 0x20 && c < 0x7f;
    if (printable ? shown[i] != command[i] : shown[i] != '?' && shown[i] != '.') return false;
  }
  return true;
}

std::map<int32_t, PsRow> RunPs() {
  std::map<int32_t, PsRow> rows;
  FILE* ps = popen("LC_ALL=C ps -e -o pid=,ppid=,nlwp=,stat=,rss=,comm=", "r");
  if (ps == nullptr) return rows;
  char line[512];
  while (fgets(line, sizeof(line), ps) != nullptr) {
    std::istringstream in(line);
    int32_t pid;
    PsRow row;
    in >> pid >> row.ppid >> row.threads >> row.stat >> row.rss_kb;
    std::getline(in >> std::ws, row.command);
    if (!row.command.empty() && row.command.back() == '\n') row.command.pop_back();
    rows[pid] = row;
  }
  pclose(ps);
  return rows;
}

uint32_t PsState(char letter) {
  switch (letter) {
    case 'R':
      return LIBPSAMP_STATE_RUNNING;
    case 'S':
      return LIBPSAMP_STATE_SLEEPING;
    case 'I':
      return LIBPSAMP_STATE_IDLE;
    case 'D':
      return LIBPSAMP_STATE_STUCK;
    case 'T':
    case 't':
      return LIBPSAMP_STATE_STOPPED;
    case 'Z':
    case 'X':
      return LIBPSAMP_STATE_HALTED;
    default:
      return LIBPSAMP_STATE_UNKNOWN;
  }
}

// What the kernel counts for each thread of a process whenever the thread gets a CPU or waits for
// one (its schedstat: time on a CPU, time waiting, times scheduled; and its context switches, which
// every kernel counts), keyed by thread id, with the process's start time under "start" against a
// reused pid. The same before and after means that
// no thread of the process ran in between: nothing the process shows of itself changed meanwhile,
// whatever the machine's load.
using Activity = std::map<std::string, std::string>;

std::map<int32_t, Activity> ReadActivity() {
  std::map<int32_t, Activity> processes;
  for (const std::string& name : testing_support::DirectoryEntries("/proc")) {
    const int32_t pid = atoi(name.c_str());
    if (pid <= 0) continue;
    const std::string dir = "/proc/" + name;
    const std::string stat = testing_support::ReadFileOrEmpty(dir + "/stat");
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos) continue;  // gone
    std::istringstream fields(stat.substr(paren + 1));
    std::string field;
    for (int i = 3; i <= 22; ++i) fields >> field;  // the start time is field 22
    Activity activity = {{"start", field}};
    for (const std::string& tid : testing_support::DirectoryEntries(dir + "/task")) {
      const std::string task = dir + "/task/" + tid;
      const std::string status = testing_support::ReadFileOrEmpty(task + "/status");
      const size_t switches = status.find("voluntary_ctxt_switches:");
      activity[tid] = testing_support::ReadFileOrEmpty(task + "/schedstat") +
                      (switches == std::string::npos ? std::string() : status.substr(switches));
    }
    processes[pid] = std::move(activity);
  }
  return processes;
}

// Every process whose threads did not run from before the first `ps` to after the second, and
// that both show the same, must be in the sample between them with the same figures; its resident
// size too when both `ps` agree on it (the kernel may drop a process's clean pages without it
// running). The test's own children, asleep, stopped and a zombie, are such processes in every
// round. The last round asks for no optional figure, as `psamp -n 0` does: what it still reads
// must be as right.
TEST_F(LibpsampLiveTest, EveryProcessThatLivesThroughTheTestMatchesPs) {
  Child asleep(3, 16, shared_file_, 8, 0);
  ASSERT_TRUE(asleep.Start());
  Child stopped(2, 8, "-", 0, 0);
  ASSERT_TRUE(stopped.Start());
  ASSERT_EQ(kill(stopped.pid(), SIGSTOP), 0);
  siginfo_t info;
  ASSERT_EQ(waitid(P_PID, stopped.pid(), &info, WSTOPPED), 0);  // every thread has stopped
  const pid_t zombie = fork();
  if (zombie == 0) _exit(0);
  ASSERT_GT(zombie, 0);
  ASSERT_EQ(waitid(P_PID, zombie, &info, WEXITED | WNOWAIT), 0);  // exited, not reaped
  constexpr int kRounds = 3;
  std::map<int32_t, int> compared;
  std::vector<std::string> differences;
  for (int round = 0; round < kRounds; ++round) {
    Sampler sampler;
    ASSERT_TRUE(sampler.started());
    const bool lean = round == kRounds - 1;
    if (lean) {
      ASSERT_FALSE(libpsamp_set_figures(0));
    }
    const std::map<int32_t, Activity> active_before = ReadActivity();
    const std::map<int32_t, PsRow> before = RunPs();
    ASSERT_FALSE(libpsamp_sample(false, false));
    const std::map<int32_t, Seen> processes = Snapshot();
    const std::map<int32_t, PsRow> after = RunPs();
    const std::map<int32_t, Activity> active_after = ReadActivity();
    for (const auto& [pid, row] : before) {
      const auto later = after.find(pid);
      const auto activity = active_before.find(pid);
      const auto later_activity = active_after.find(pid);
      if (later == after.end() || !(later->second == row) || activity == active_before.end() ||
          later_activity == active_after.end() || activity->second != later_activity->second) {
        continue;  // it ran, or ended, meanwhile
      }
      ++compared[pid];
      std::ostringstream difference;
      const auto found = processes.find(pid);
      if (found == processes.end()) {
        difference << " missing";
      } else {
        const Seen& p = found->second;
        const uint32_t ps_state = PsState(row.stat[0]);
        // With several threads ps shows the first one's state, the sample the lowest of all.
        const bool state_ok = row.threads == 1 ? p.state == ps_state : p.state <= ps_state;
        if (p.ppid != row.ppid) difference << " ppid " << p.ppid << " != " << row.ppid;
        if (p.th != row.threads) difference << " threads " << p.th << " != " << row.threads;
        if (!state_ok) difference << " state " << libpsamp_state_str(p.state) << " for " << row.stat;
        if (!PsShows(p.name, row.command)) difference << " command " << p.name << " != " << row.command;
        if (!lean && row.rss_kb == later->second.rss_kb) {
          const double rss = static_cast<double>(row.rss_kb) * 1024;
          if (std::abs(static_cast<double>(p.rsize) - rss) > 0.05 * rss) {
            difference << " resident " << p.rsize << " against " << rss;
          }
        }
      }
      if (!difference.str().empty()) {
        differences.push_back("round " + std::to_string(round) + " pid " + std::to_string(pid) + " (" +
                              row.command + "):" + difference.str());
      }
    }
  }
  kill(stopped.pid(), SIGCONT);
  waitpid(zombie, nullptr, 0);
  EXPECT_EQ(compared[asleep.pid()], kRounds);
  EXPECT_EQ(compared[stopped.pid()], kRounds);
  EXPECT_EQ(compared[zombie], kRounds);
  EXPECT_GT(compared.size(), 3u);
  EXPECT_TRUE(differences.empty()) << ::testing::PrintToString(differences);
}

}  // namespace

namespace {

// Without privilege every process is still sampled: what may not be read counts as zero.
TEST(LibpsampUnprivilegedTest, ASampleWithoutPrivilegeSeesEveryProcess) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to take another user's identity";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    if (libpsamp_init(nullptr, nullptr)) _exit(11);
    if (libpsamp_sample(true, false)) _exit(12);
    bool saw_init = false;
    while (const psamp* process = libpsamp_piterate()) {
      if (process->pid == 1) saw_init = process->th >= 1 && process->state != LIBPSAMP_STATE_ZOMBIE;
    }
    libpsamp_fini();
    _exit(saw_init ? 0 : 13);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
