// One sample of the whole machine, side by side with what it must beat, on a machine that carries
// 1000 extra processes (sleep commands this benchmark starts and ends):
// - the /proc floor: a minimal reader that only opens and reads, for every process, the files a
//   sample reads (with smaps for a walk of the regions, without it otherwise; with smaps_rollup
//   for comparison), in the same run;
// - libpsamp_sample with region walks and without;
// - Debian's python3-psutil collecting the same per-process figures with memory_maps();
// - `psamp -n 0` against `top -b -n 1`, both as whole commands.
// Each figure is the median of several rounds taken in turn, so all see the same machine state.
//
//   psamp_bench [ROUNDS] [EXTRA_PROCESSES]

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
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

#include "sampler/libpsamp.h"

extern char** environ;

namespace {

double NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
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

// The floor: every file a sample reads per process, opened relative to /proc/PID, read whole into
// one buffer, nothing parsed (with `memory_only`, only the memory file). `memory` is "smaps",
// "smaps_rollup" or null for none.
double Floor(const char* memory, bool memory_only = false) {
  std::vector<char> buffer(256 * 1024);
  const double start = NowMs();
  const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (const int pid : Pids()) {
    char name[16];
    snprintf(name, sizeof(name), "%d", pid);
    const int dir = openat(proc, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) continue;
    if (!memory_only) {
      Slurp(dir, "stat", &buffer);
      Slurp(dir, "status", &buffer);
      Slurp(dir, "io", &buffer);
      struct stat st;
      fstatat(dir, "fd", &st, 0);
    }
    if (memory != nullptr) Slurp(dir, memory, &buffer);
    close(dir);
  }
  close(proc);
  return NowMs() - start;
}

double Sample(bool regions) {
  if (libpsamp_init(nullptr, nullptr)) return -1;
  const double start = NowMs();
  const bool failed = libpsamp_sample(regions, false);
  const double elapsed = NowMs() - start;
  libpsamp_fini();
  return failed ? -1 : elapsed;
}

// Runs a command with its output thrown away; the wall time of the whole command.
double Command(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const double start = NowMs();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? NowMs() - start : -1;
}

// psutil's own time for the per-process figures of a sample, measured inside the interpreter so
// that its start is not counted.
double Psutil() {
  const char* script =
      "import psutil, time\n"
      "start = time.perf_counter()\n"
      "for p in psutil.process_iter():\n"
      "    try:\n"
      "        with p.oneshot():\n"
      "            p.ppid(); p.uids(); p.status(); p.num_threads(); p.cpu_times(); p.memory_info()\n"
      "            p.name(); p.num_ctx_switches(); p.num_fds(); p.io_counters(); p.memory_maps()\n"
      "    except (psutil.NoSuchProcess, psutil.AccessDenied, psutil.ZombieProcess):\n"
      "        pass\n"
      "print((time.perf_counter() - start) * 1000)\n";
  // Debian's interpreter, where python3-psutil is installed.
  std::string command = "/usr/bin/python3 -c '";
  command += script;
  command += "'";
  FILE* python = popen(command.c_str(), "r");
  if (python == nullptr) return -1;
  double ms = -1;
  if (fscanf(python, "%lf", &ms) != 1) ms = -1;
  pclose(python);
  return ms;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? -1 : values[values.size() / 2];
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
    std::function<double()> run;
    std::vector<double> values;
  };
  std::vector<Measure> measures = {
      {"floor with smaps", [] { return Floor("smaps"); }, {}},
      {"libpsamp_sample(1, 0)", [] { return Sample(true); }, {}},
      {"floor without memory files", [] { return Floor(nullptr); }, {}},
      {"libpsamp_sample(0, 0)", [] { return Sample(false); }, {}},
      {"floor with smaps_rollup", [] { return Floor("smaps_rollup"); }, {}},
      {"floor, smaps alone", [] { return Floor("smaps", true); }, {}},
      {"psutil with memory_maps()", Psutil, {}},
      {"psamp -n 0",
       [&] {
         return Command({psamp, "-n", "0"});
       },
       {}},
      {"top -b -n 1",
       [] {
         return Command({"top", "-b", "-n", "1"});
       },
       {}},
  };
  for (int round = 0; round < rounds; ++round) {
    for (Measure& measure : measures) measure.values.push_back(measure.run());
  }
  for (const Measure& measure : measures) printf("  %-28s %8.1f ms\n", measure.name, Median(measure.values));
  const double walk = Median(measures[1].values), floor_walk = Median(measures[0].values);
  const double psutil = Median(measures[6].values);
  const double command = Median(measures[7].values), top = Median(measures[8].values);
  printf("sample with region walks / floor:  %.2f (goal <= 1.2)\n", walk / floor_walk);
  printf("  / the floor of smaps alone:      %.2f\n", walk / Median(measures[5].values));
  printf("sample without walks / floor:      %.2f\n",
         Median(measures[3].values) / Median(measures[2].values));
  printf("psutil / sample with region walks: %.2f (goal >= 3.5)\n", psutil / walk);
  printf("psamp -n 0 / top -b -n 1:          %.2f (goal <= 0.5)\n", command / top);
  return 0;
}
