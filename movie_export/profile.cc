#include "movie_export/profile.h"

#include <unistd.h>

#include <cstdio>

#include "movie_export/progress_text.h"
#include "perf/task_log.h"
#include "perf/test_memory.h"
#include "platform/kernel/proc_region_source.h"
#include "platform/plist/xml.h"
#include "platform/text/terminal_text.h"
#include "protocol/job_keys.h"

namespace movie_export {
namespace {

// Agents are sampled at most this often: a sample reads the agent's whole
// region table.
constexpr auto kSampleInterval = std::chrono::milliseconds(200);

double Number(const plist::Dictionary& d, const char* key, bool* found) {
  double v = 0;
  if (!plist::ReadNumberExact(d.Find(key), &v)) *found = false;
  return v;
}

bool Working(host::JobState s) {
  return s != host::JobState::kQueued && s != host::JobState::kStarting && !host::IsFinished(s);
}

}  // namespace

std::vector<std::string> ProfileEnvironment(const std::string& dir) {
  return {"LUMENDECKRESULTSPATH=" + dir + "/movie-export.plist", "LUMENDECKEXPORTPROFILE=1"};
}

std::string ProfileTaskName(int number, const std::string& output_path) {
  std::string task = "-" + std::to_string(number);
  if (!output_path.empty()) task += "-" + output_path.substr(output_path.rfind('/') + 1);
  return task;
}

std::string ProfileResultsPath(const std::string& dir, const std::string& task) {
  return ResultsPathForTask(dir + "/movie-export.plist", task);
}

bool ReadResultsFile(const std::string& path, JobProfile* profile) {
  plist::DictionaryPtr d = plist::ReadDictionaryFile(path, nullptr, files::kResultsFile);
  if (!d) return false;
  bool found = true;
  profile->wall_s = Number(*d, "ZRTestWallClockTime", &found) / 1e6;
  profile->user_s = Number(*d, "ZRTestUserCPUTime", &found) / 1e6;
  profile->system_s = Number(*d, "ZRTestSystemCPUTime", &found) / 1e6;
  profile->read = found;
  bool children = true;
  profile->children_resident_private_bytes =
      static_cast<int64_t>(Number(*d, "SubProcesses_RPRVT", &children));
  profile->children_cpu_s = Number(*d, "SubProcesses_CPU", &children);
  // The main task's six keys and the eight totals are always there; a key
  // beyond those is a child's.
  profile->has_children = children && d->size() > 14;
  return found;
}

ProfileWatcher::ProfileWatcher(host::RunObserver& display, std::string dir,
                               std::function<void(const host::JobStatus&, const JobProfile&)> on_profile)
    : display_(display), dir_(std::move(dir)), on_profile_(std::move(on_profile)) {}

void ProfileWatcher::Sample(const host::JobStatus& job) {
  if (job.pid <= 0) return;
  static kernel::ProcRegionSource* const regions = new kernel::ProcRegionSource();
  _ZRTestMemory memory{};
  gettaskinfo(*regions, job.pid, static_cast<uint64_t>(getpagesize()), &memory);
  JobProfile& p = profiles_[job.number];
  p.agent_resident_private_bytes =
      std::max(p.agent_resident_private_bytes, ZRTestMemoryGetResidentPrivate(&memory));
}

void ProfileWatcher::OnTick(const std::vector<host::JobStatus>& jobs) {
  const host::Clock::time_point now = host::Clock::now();
  if (now - last_sample_ >= kSampleInterval) {
    last_sample_ = now;
    for (const host::JobStatus& job : jobs) {
      if (Working(job.state)) Sample(job);
    }
  }
  display_.OnTick(jobs);
}

void ProfileWatcher::OnStateChanged(const host::JobStatus& job) {
  // The first sample comes as soon as the agent works, so that even a short
  // job has one.
  if (Working(job.state) && !profiles_.count(job.number)) Sample(job);
  display_.OnStateChanged(job);
  if (!host::IsFinished(job.state) || job.pid <= 0) return;
  JobProfile& p = profiles_[job.number];
  p.results_path = ProfileResultsPath(dir_, ProfileTaskName(job.number, job.plan.output_path));
  ReadResultsFile(p.results_path, &p);
  if (on_profile_) on_profile_(job, p);
}

std::string ProfileSummary(const std::vector<host::JobStatus>& jobs,
                           const std::map<int, JobProfile>& profiles) {
  std::string out;
  for (const host::JobStatus& job : jobs) {
    auto it = profiles.find(job.number);
    if (it == profiles.end()) continue;
    const JobProfile& p = it->second;
    std::string line = "  profile  ";
    if (p.read) {
      char figures[160];
      snprintf(figures, sizeof figures, "wall %.2f s, user %.2f s, system %.2f s", p.wall_s, p.user_s,
               p.system_s);
      line += figures;
    } else {
      line += "no results file";
    }
    if (p.agent_resident_private_bytes >= 0) {
      line += ", agent " + FormatBytes(p.agent_resident_private_bytes) + " resident private";
    }
    if (p.has_children) {
      char cpu[32];
      snprintf(cpu, sizeof cpu, "%.2f s", p.children_cpu_s);
      line += ", children " + FormatBytes(p.children_resident_private_bytes) + " and " + cpu + " CPU";
    }
    out += line + "  " + JobLabel(job) + "\n";
    if (p.read) out += "           " + text::ForTerminal(p.results_path) + "\n";
  }
  return out;
}

}  // namespace movie_export
