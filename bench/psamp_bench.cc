// One sample of the whole machine, side by side with what it must beat, on a machine that carries
// 1000 extra processes (sleep commands this benchmark starts and ends):
// - the /proc floor: a minimal reader that only opens and reads, for every process, the files a
//   sample reads (with smaps for a walk of the regions, without it otherwise; with smaps_rollup
//   for comparison; and stat and status alone), in the same run;
// - libpsamp_sample with region walks and without;
// - Debian's python3-psutil collecting the same per-process figures with memory_maps();
// - `psamp -n 0` against `top -b -n 1`, both as whole commands, and against another build's psamp
//   when EA_PSAMP_BEFORE names it (taken in turn with this one, for a before and after).
// Each figure is the median of several rounds taken in turn, so all see the same machine state,
// in wall time and in CPU time (user + system: of this process for what runs in it, of the child
// for a command, of the interpreter's own count for psutil). `top` sleeps between its two reads
// of /proc, so its CPU time is the figure to compare with.
//
//   psamp_bench [ROUNDS] [EXTRA_PROCESSES]

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "sampler/libpsamp.h"

extern char** environ;

namespace {

using bench::Median;

double ClockMs(clockid_t clock) {
  timespec now;
  clock_gettime(clock, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}
double NowMs() { return ClockMs(CLOCK_MONOTONIC); }
double CpuMs() { return ClockMs(CLOCK_PROCESS_CPUTIME_ID); }

// Wall and CPU milliseconds of one run; negative when it failed.
struct Time {
  double wall = -1, cpu = -1;
};

// Times `run` in this process.
template <typename Run>
Time InProcess(Run run) {
  const double wall = NowMs(), cpu = CpuMs();
  if (!run()) return {};
  return {NowMs() - wall, CpuMs() - cpu};
}

std::vector<int> Pids() {
  std::vector<int> pids;
  DIR* proc = opendir("/proc");
  while (const dirent* entry = readdir(proc)) {
    if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9') pids.push_back(atoi(entry->d_name));
  }
  closedir(proc);
  return pids;
}

// Reads the whole file into `buffer`; what it holds does not matter.
void Slurp(int dirfd, const char* name, std::vector<char>* buffer) {
  const int fd = openat(dirfd, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  while (read(fd, buffer->data(), buffer->size()) > 0) {
  }
  close(fd);
}

enum class FloorFiles { kAll, kMemoryOnly, kStatAndStatus };

// The floor: every file a sample reads per process, opened relative to /proc/PID, read whole into
// one buffer, nothing parsed (with kMemoryOnly, only the memory file; with kStatAndStatus, only
// those two). `memory` is "smaps", "smaps_rollup" or null for none.
Time Floor(const char* memory, FloorFiles files = FloorFiles::kAll) {
  std::vector<char> buffer(256 * 1024);
  return InProcess([&] {
    const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const int pid : Pids()) {
      char name[16];
      snprintf(name, sizeof(name), "%d", pid);
      const int dir = openat(proc, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dir < 0) continue;
      if (files != FloorFiles::kMemoryOnly) {
        Slurp(dir, "stat", &buffer);
        Slurp(dir, "status", &buffer);
      }
      if (files == FloorFiles::kAll) {
        Slurp(dir, "io", &buffer);
        struct stat st;
        fstatat(dir, "fd", &st, 0);
      }
      if (memory != nullptr) Slurp(dir, memory, &buffer);
      close(dir);
    }
    close(proc);
    return true;
  });
}

Time Sample(bool regions) {
  if (libpsamp_init(nullptr, nullptr)) return {};
  const Time time = InProcess([&] { return !libpsamp_sample(regions, false); });
  libpsamp_fini();
  return time;
}

// Runs a command with its output thrown away; the wall time of the whole command and the CPU time
// it used.
Time Command(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const double start = NowMs();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return {};
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  const double wall = NowMs() - start;
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return {wall, ms(usage.ru_utime) + ms(usage.ru_stime)};
}

// psutil's own time for the per-process figures of a sample, measured inside the interpreter so
// that its start is not counted.
Time Psutil() {
  const char* script =
      "import psutil, time\n"
      "start, cpu = time.perf_counter(), time.process_time()\n"
      "for p in psutil.process_iter():\n"
      "    try:\n"
      "        with p.oneshot():\n"
      "            p.ppid(); p.uids(); p.status(); p.num_threads(); p.cpu_times(); p.memory_info()\n"
      "            p.name(); p.num_ctx_switches(); p.num_fds(); p.io_counters(); p.memory_maps()\n"
      "    except (psutil.NoSuchProcess, psutil.AccessDenied, psutil.ZombieProcess):\n"
      "        pass\n"
      "print((time.perf_counter() - start) * 1000, (time.process_time() - cpu) * 1000)\n";
  // Debian's interpreter, where python3-psutil is installed.
  std::string command = "/usr/bin/python3 -c '";
  command += script;
  command += "'";
  FILE* python = popen(command.c_str(), "r");
  if (python == nullptr) return {};
  Time time;
  if (fscanf(python, "%lf %lf", &time.wall, &time.cpu) != 2) time = Time();
  pclose(python);
  return time;
}

// Extra processes that end with the benchmark, even when it is killed.
class Load {
 public:
  explicit Load(int count) {
    for (int i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        execl("/bin/sleep", "sleep", "3600", static_cast<char*>(nullptr));
        _exit(127);
      }
      if (pid > 0) pids_.push_back(pid);
    }
    usleep(200 * 1000);  // every sleep has exec'd
  }
  ~Load() {
    for (const pid_t pid : pids_) kill(pid, SIGKILL);
    for (const pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  size_t size() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? atoi(argv[1]) : 5;
  const int extra = argc > 2 ? atoi(argv[2]) : 1000;
  const std::string psamp = std::string(EA_BINARY_DIR) + "/sampler/psamp";
  Load load(extra);
  printf("processes on the machine: %zu (%zu started by the benchmark), %d rounds, medians\n", Pids().size(),
         load.size(), rounds);

  struct Measure {
    const char* name;
    std::function<Time()> run;
    std::vector<double> wall, cpu;
    double Wall() const { return Median(wall); }
    double Cpu() const { return Median(cpu); }
  };
  enum {
    kFloorSmaps,
    kWalk,
    kFloor,
    kSample,
    kFloorStatStatus,
    kFloorRollup,
    kFloorSmapsAlone,
    kPsutil,
    kPsamp,
    kTop
  };
  std::vector<Measure> measures = {
      {"floor with smaps", [] { return Floor("smaps"); }, {}, {}},
      {"libpsamp_sample(1, 0)", [] { return Sample(true); }, {}, {}},
      {"floor without memory files", [] { return Floor(nullptr); }, {}, {}},
      {"libpsamp_sample(0, 0)", [] { return Sample(false); }, {}, {}},
      {"floor of stat and status", [] { return Floor(nullptr, FloorFiles::kStatAndStatus); }, {}, {}},
      {"floor with smaps_rollup", [] { return Floor("smaps_rollup"); }, {}, {}},
      {"floor, smaps alone", [] { return Floor("smaps", FloorFiles::kMemoryOnly); }, {}, {}},
      {"psutil with memory_maps()", Psutil, {}, {}},
      {"psamp -n 0",
       [&] {
         return Command({psamp, "-n", "0"});
       },
       {},
       {}},
      {"top -b -n 1",
       [] {
         return Command({"top", "-b", "-n", "1"});
       },
       {},
       {}},
  };
  const char* before = getenv("EA_PSAMP_BEFORE");
  if (before != nullptr && *before != '\0') {
    measures.push_back({"psamp -n 0, EA_PSAMP_BEFORE",
                        [before] {
                          return Command({before, "-n", "0"});
                        },
                        {},
                        {}});
  }
  for (int round = 0; round < rounds; ++round) {
    for (Measure& measure : measures) {
      const Time time = measure.run();
      measure.wall.push_back(time.wall);
      measure.cpu.push_back(time.cpu);
    }
  }
  printf("  %-28s %8s %8s\n", "", "wall ms", "CPU ms");
  for (const Measure& m : measures) printf("  %-28s %8.1f %8.1f\n", m.name, m.Wall(), m.Cpu());
  const Measure& walk = measures[kWalk];
  const Measure& sample = measures[kSample];
  printf("sample with region walks / floor:        %.2f (goal <= 1.2)\n",
         walk.Wall() / measures[kFloorSmaps].Wall());
  printf("  / the floor of smaps alone:            %.2f\n", walk.Wall() / measures[kFloorSmapsAlone].Wall());
  printf("sample without walks / floor:            %.2f wall, %.2f CPU\n",
         sample.Wall() / measures[kFloor].Wall(), sample.Cpu() / measures[kFloor].Cpu());
  printf("  / the floor of stat and status:        %.2f wall, %.2f CPU\n",
         sample.Wall() / measures[kFloorStatStatus].Wall(), sample.Cpu() / measures[kFloorStatStatus].Cpu());
  printf("psutil / sample with region walks:       %.2f wall, %.2f CPU (goal >= 3.5)\n",
         measures[kPsutil].Wall() / walk.Wall(), measures[kPsutil].Cpu() / walk.Cpu());
  printf("psamp -n 0 / top -b -n 1:                %.2f wall, %.2f CPU\n",
         measures[kPsamp].Wall() / measures[kTop].Wall(), measures[kPsamp].Cpu() / measures[kTop].Cpu());
  printf("psamp -n 0 CPU / floor of stat and status: %.2f\n",
         measures[kPsamp].Cpu() / measures[kFloorStatStatus].Cpu());
  if (measures.size() > kTop + 1) {
    printf("psamp -n 0 / EA_PSAMP_BEFORE's:          %.2f wall, %.2f CPU\n",
           measures[kPsamp].Wall() / measures.back().Wall(), measures[kPsamp].Cpu() / measures.back().Cpu());
  }
  return 0;
}
