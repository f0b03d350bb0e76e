/*
 * Prepares a directory for measurement files, builds the environment and names that send each
 * agent's results there, and reads the files back. PrepareProfileDirectory comes first, as its
 * absolute path is what the other functions build on. During the run ProfileWatcher sits in front
 * of the display and fills one JobProfile per finished job, keyed by job number. ProfileSummary
 * then turns that map into text in the order of the job list.
 */
#include "movie_export/profile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "movie_export/progress_text.h"
#include "perf/results_keys.h"
#include "perf/task_log.h"
#include "platform/files/output_file.h"
#include "platform/files/read_file.h"
#include "platform/plist/xml.h"
#include "platform/text/terminal_text.h"

namespace movie_export {
namespace {

// The name every results file is derived from (see ResultsPathForTask).
constexpr char kBaseName[] = "/movie-export.plist";

// Only ever clears *found, so one flag set to true beforehand can cover several calls and tells at
// the end whether all keys were there.
double Number(const plist::Dictionary& d, const char* key, bool* found) {
  double v = 0;
  if (!plist::ReadNumberExact(d.Find(key), &v)) *found = false;
  return v;
}

}  // namespace

std::string PrepareProfileDirectory(const std::string& dir, std::string* error) {
  std::error_code ec;
  std::string path = std::filesystem::absolute(dir, ec).lexically_normal().string();
  // A trailing slash would make the open below follow a link at the name.
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (ec) {
    *error = "--profile " + dir + ": " + ec.message();
    return std::string();
  }
  struct stat st;
  // lstat does not follow a link, so a dangling link counts as present and nothing is created at
  // its target. An error from create_directories is not reported here; the open below then fails
  // and supplies the words.
  if (lstat(path.c_str(), &st) != 0 && errno == ENOENT) std::filesystem::create_directories(path, ec);
  std::string why;
  const int fd = files::OpenDirectory(path, files::DirectoryTrust::kNamedByUser, &why);
  if (fd < 0) {
    *error = "--profile " + dir + ": " + why;
    return std::string();
  }
  // The descriptor served only for the check; callers work with the path.
  close(fd);
  // Whether files can be made there, found out the way the agents make
  // them; the probe is never given a name.
  std::unique_ptr<files::OutputFile> probe;
  if (files::OutputFile::Create(path + kBaseName, &probe, &why, files::DirectoryTrust::kNamedByUser) != 0) {
    *error = "--profile " + dir + ": no results file can be written there: " + why;
    return std::string();
  }
  return path;
}

std::vector<std::string> ProfileEnvironment(const std::string& dir) {
  return {std::string(perf::kResultsPathVariable) + "=" + dir + kBaseName,
          std::string(perf::kProfileVariable) + "=1"};
}

std::string ProfileTaskName(int number, const std::string& output_path) {
  std::string task = "-" + std::to_string(number);
  // Keeps the file name alone: job 3 with "/out/Trip.mp4" gives "-3-Trip.mp4". Without a slash
  // rfind returns npos, and npos + 1 wraps to 0, which takes the whole name. The number keeps jobs
  // with equal file names apart.
  if (!output_path.empty()) task += "-" + output_path.substr(output_path.rfind('/') + 1);
  return task;
}

std::string ProfileResultsPath(const std::string& dir, const std::string& task) {
  return ResultsPathForTask(dir + kBaseName, task);
}

bool ReadResultsFile(const std::string& path, JobProfile* profile, std::string* why) {
  std::string error;
  plist::DictionaryPtr d = plist::ReadDictionaryFile(path, &error, files::kResultsFile);
  if (!d) {
    if (why) *why = error;
    return false;
  }
  bool found = true;
  // The file's times are divided by a million to give seconds: 2500000 becomes 2.5. The fields are
  // filled even when a key is missing, so read must be tested before they are used.
  profile->wall_s = Number(*d, perf::kWallClockTimeKey, &found) / 1e6;
  profile->user_s = Number(*d, perf::kUserCpuTimeKey, &found) / 1e6;
  profile->system_s = Number(*d, perf::kSystemCpuTimeKey, &found) / 1e6;
  profile->read = found;
  if (!found && why) *why = path + " holds no main task's times";
  const std::string totals = perf::kSubProcessesName;
  // A flag of its own, so that missing child figures do not make the main task's times count as
  // unread.
  bool children = true;
  profile->children_resident_private_bytes =
      static_cast<int64_t>(Number(*d, (totals + perf::kResidentPrivateSuffix).c_str(), &children));
  profile->children_cpu_s = Number(*d, (totals + perf::kCpuSuffix).c_str(), &children);
  bool any_child = false;
  for (const auto& entry : d->entries()) any_child = any_child || perf::IsChildCpuKey(entry.first);
  // Totals alone are not enough; at least one entry for a single child must exist too.
  profile->has_children = children && any_child;
  return found;
}

ProfileWatcher::ProfileWatcher(
    export_agent::BatchObserver& display, std::string dir,
    std::function<void(const export_agent::JobStatus&, const JobProfile&)> on_profile)
    : display_(display), dir_(std::move(dir)), on_profile_(std::move(on_profile)) {}

void ProfileWatcher::OnStateChanged(const export_agent::JobStatus& job) {
  display_.OnStateChanged(job);
  // A job without a process id has no agent run to measure, so it gets no entry in profiles_. The
  // display has been told by then in either case.
  if (!export_agent::IsFinished(job.state) || job.pid <= 0) return;
  JobProfile& p = profiles_[job.number];
  // The peak comes in units of 1024 bytes: 2048 becomes 2097152. With no figure the field keeps
  // its -1, which the summary leaves out.
  if (job.agent_peak_rss_kb > 0) p.agent_peak_resident_bytes = int64_t(job.agent_peak_rss_kb) * 1024;
  p.results_path = ProfileResultsPath(dir_, ProfileTaskName(job.number, job.plan.output_path));
  // A missing file is said as such; whatever else stands at the name is
  // named for what it is.
  std::string why;
  struct stat st;
  // The lstat runs only after a failed read and separates the two cases: with nothing at the name
  // unread_why stays empty, and the summary says "no results file".
  if (!ReadResultsFile(p.results_path, &p, &why) && lstat(p.results_path.c_str(), &st) == 0)
    p.unread_why = why;
  if (on_profile_) on_profile_(job, p);
}

std::string ProfileSummary(const std::vector<export_agent::JobStatus>& jobs,
                           const std::map<int, JobProfile>& profiles) {
  std::string out;
  for (const export_agent::JobStatus& job : jobs) {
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
      // The reason may quote a path with arbitrary bytes, so it goes through ForTerminal like the
      // path below.
      line += p.unread_why.empty() ? "no results file"
                                   : "results file not read (" + text::ForTerminal(p.unread_why) + ")";
    }
    if (p.agent_peak_resident_bytes >= 0) {
      line += ", agent " + FormatBytes(p.agent_peak_resident_bytes) + " resident at its peak";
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
