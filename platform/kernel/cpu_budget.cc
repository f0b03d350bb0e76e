/*
 * Works out how many CPUs the process can use by taking the smaller of two limits, the affinity
 * mask and the tightest cgroup quota. UsableCpuCount drives it: it reads the cgroup text of the
 * process, UnifiedCgroupPath picks the path out of it, and CgroupCpuQuota reads cpu.max in each
 * directory from the root down to that path. A quota file that cannot be read or parsed counts as
 * no limit, so the affinity count then stands.
 */
#include "platform/kernel/cpu_budget.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

namespace kernel {
namespace {

bool ReadSmallFile(const std::string& path, std::string* text) {
  std::ifstream in(path);
  if (!in) return false;
  text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Succeeds only when the digits fill the whole text, because from_chars must also stop at its end:
// "max", an empty text and "100 " all fail, as does a number too large for 64 bits.
bool ParseNumber(std::string_view text, uint64_t* value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  return ec == std::errc() && ptr == end;
}

// One cpu.max: "QUOTA PERIOD" in microseconds, or "max PERIOD". The CPUs it
// allows, rounded up; 0 for no limit or text we do not understand.
int QuotaCpus(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  const size_t space = text.find(' ');
  if (space == std::string_view::npos) return 0;
  uint64_t quota = 0, period = 0;
  if (!ParseNumber(text.substr(0, space), &quota) || !ParseNumber(text.substr(space + 1), &period)) return 0;
  if (quota == 0 || period == 0) return 0;
  // Rounds up: 150000 over 100000 gives 249999 / 100000 = 2.
  const uint64_t cpus = (quota + period - 1) / period;
  return int(std::min<uint64_t>(cpus, 1u << 20));
}

}  // namespace

int AffinityCpuCount() {
  // Masks grow with the machine: retry with a larger set until it fits.
  for (size_t cpus = 1024; cpus <= (size_t(1) << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (!set) break;
    const size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    const int r = sched_getaffinity(0, size, set);
    const int count = r == 0 ? CPU_COUNT_S(size, set) : 0;
    // Taken before CPU_FREE, which could change errno. EINVAL means the set is smaller than the
    // kernel's mask, so a doubled one is tried; another error ends the loop and the answer is 1.
    const bool too_small = r != 0 && errno == EINVAL;
    CPU_FREE(set);
    if (count > 0) return count;
    if (!too_small) break;
  }
  return 1;
}

std::string UnifiedCgroupPath(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    // "0::/a/b" yields "/a/b"; a bare "0::" is passed over.
    if (line.substr(0, 3) == "0::" && line.size() > 3) return std::string(line.substr(3));
    start = end + 1;
  }
  return "/";
}

int CgroupCpuQuota(const std::string& cgroup_root, std::string_view group) {
  // A path that climbs out of the hierarchy names nothing we should read.
  if (group.find("..") != std::string_view::npos) return 0;
  std::string dir = cgroup_root;
  std::vector<std::string> dirs = {dir};
  size_t start = 0;
  while (start < group.size()) {
    size_t end = group.find('/', start);
    if (end == std::string_view::npos) end = group.size();
    // Empty components add nothing, so "/a//b" gives the root, root/a and root/a/b.
    if (end > start) {
      dir += "/";
      dir += group.substr(start, end - start);
      dirs.push_back(dir);
    }
    start = end + 1;
  }
  int tightest = 0;
  std::string text;
  for (const std::string& d : dirs) {
    if (!ReadSmallFile(d + "/cpu.max", &text)) continue;
    const int cpus = QuotaCpus(text);
    // 0 stands for no limit and must not win the minimum: 0, 4 and 2 leave 2.
    if (cpus > 0 && (tightest == 0 || cpus < tightest)) tightest = cpus;
  }
  return tightest;
}

int UsableCpuCount(const std::string& cgroup_root, const std::string& proc_cgroup_path) {
  const int affinity = AffinityCpuCount();
  std::string text;
  if (!ReadSmallFile(proc_cgroup_path, &text)) return affinity;
  const int quota = CgroupCpuQuota(cgroup_root, UnifiedCgroupPath(text));
  return quota > 0 ? std::min(affinity, quota) : affinity;
}

}  // namespace kernel
