#include "movie_export/slurm/slurm_batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>

#include "export_agent/batch.h"
#include "movie_export/slurm/slurm_command.h"
#include "movie_export/split_layout.h"
#include "platform/kernel/own_executable.h"
#include "platform/media/reference_movie.h"
#include "platform/text/json_text.h"
#include "platform/text/terminal_text.h"

namespace movie_export {

namespace {

constexpr char kProgram[] = "movie-export";
constexpr int kControllerTimeoutMs = 20000;
constexpr int kSubmitTimeoutMs = 60000;

bool WriteNewFile(const std::string& path, const std::string& text, mode_t mode) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  const bool ok = done == text.size() && close(fd) == 0;
  if (!ok) unlink(path.c_str());
  return ok;
}

void RemoveQuietly(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

// The manifest's companions, removed when the batch is over: the tasks'
// files and the parts' directory with what it holds (a link put in its
// place is removed, not followed).
void RemoveBatchFiles(const std::string& manifest_path, const Manifest& manifest) {
  for (int i = 0; i < TaskCount(manifest); ++i) {
    RemoveQuietly(TaskEventsPath(manifest_path, i));
    RemoveQuietly(TaskLogPath(manifest_path, i));
  }
  if (!manifest.parts_directory.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(ManifestDirectory(manifest_path) + "/" + manifest.parts_directory, ec);
  }
  RemoveQuietly(manifest_path);
}

// A time as an option's value, exactly as the cut was chosen.
std::string TimeOption(const char* name, double seconds) {
  char text[64];
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed);
  return std::string("--") + name + "=" + std::string(text, r.ptr);
}

// Whether an option of the export is for the output itself, which a part
// does not write: its name, --overwrite, the publish step, the range.
bool ForTheOutputOnly(const std::string& option) {
  for (const char* prefix :
       {"--overwrite", "--publish-script=", "--upload=", "--upload-arg=", "--from=", "--to="}) {
    if (option.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// An export split into parts: its join line, then its parts' lines, each
// part named by its file only until the parts' directory is made
// (PlaceParts).
void AddSplitEntries(const ExportRequest& request, const export_agent::PlannedJob& plan,
                     const SplitLayout& layout, Manifest* manifest) {
  const double range_from = request.from_s.value_or(0);
  const std::string extension = std::filesystem::path(plan.output_path).extension().string();
  std::vector<std::string> part_options;
  for (const std::string& o : request.job_options) {
    if (!ForTheOutputOnly(o)) part_options.push_back(o);
  }
  ManifestEntry join;
  join.role = ManifestEntry::Role::kJoin;
  join.input = plan.input_path;
  join.output = plan.output_path;
  join.options = request.job_options;
  join.weight = layout.picture_seconds * kSplitJoinWeight;
  const int join_index = int(manifest->entries.size());
  manifest->entries.push_back(std::move(join));
  for (size_t k = 0; k <= layout.stretches.size(); ++k) {
    const bool sound = k == layout.stretches.size();
    if (sound && !layout.sound) break;
    ManifestEntry part;
    part.role = ManifestEntry::Role::kPart;
    part.join = join_index;
    part.input = plan.input_path;
    part.output = (sound ? std::string("sound") : "part-" + std::to_string(k + 1)) + extension;
    part.options = part_options;
    if (sound) {
      part.weight = layout.picture_seconds * kSplitSoundWeight;
      part.words = "the sound";
      if (request.from_s) part.options.push_back(TimeOption("from", *request.from_s));
      if (request.to_s) part.options.push_back(TimeOption("to", *request.to_s));
      part.options.push_back("--split-part=sound");
    } else {
      const SplitStretch& stretch = layout.stretches[k];
      part.weight = layout.weights[k];
      part.words = SegmentWords(layout, k, range_from);
      if (stretch.from_s) part.options.push_back(TimeOption("from", *stretch.from_s));
      if (stretch.to_s) part.options.push_back(TimeOption("to", *stretch.to_s));
      part.options.push_back("--split-part=picture");
    }
    manifest->entries.push_back(std::move(part));
  }
}

// Puts the parts into directory (absolute) and gives each join the concat
// scripts of its parts, placed as the layouts say.
void PlaceParts(const std::string& directory, const std::vector<std::optional<SplitLayout>>& layouts,
                const ExportRequest& request, Manifest* manifest) {
  const double range_from = request.from_s.value_or(0);
  size_t split = 0;
  for (size_t j = 0; j < manifest->entries.size(); ++j) {
    ManifestEntry& join = manifest->entries[j];
    if (join.role != ManifestEntry::Role::kJoin) continue;
    while (!layouts[split]) ++split;
    const SplitLayout& layout = *layouts[split++];
    std::vector<media::ConcatSegment> picture;
    std::vector<media::ConcatSegment> sound;
    for (size_t k = j + 1; k < manifest->entries.size() && manifest->entries[k].join == int(j); ++k) {
      ManifestEntry& part = manifest->entries[k];
      part.output = directory + "/" + part.output;
      const size_t index = k - j - 1;
      if (index == layout.stretches.size()) {
        sound.push_back(media::ConcatSegment{part.output});
        continue;
      }
      media::ConcatSegment segment{part.output};
      if (const std::optional<int64_t> us = SegmentDurationUs(layout, index, range_from))
        segment.duration_us = *us;
      picture.push_back(segment);
    }
    join.options.push_back("--split-join=" + media::WriteConcatScript(picture));
    if (!sound.empty()) join.options.push_back("--split-join-sound=" + media::WriteConcatScript(sound));
  }
}

// A fresh manifest name in dir: movie-export-YYYYMMDD-HHMMSS-PID[-K].batch.
std::string CreateManifest(const std::string& dir, const std::string& text, std::string* error) {
  char stamp[32];
  const time_t now = time(nullptr);
  struct tm parts;
  localtime_r(&now, &parts);
  strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &parts);
  const std::string base = dir + "/movie-export-" + stamp + "-" + std::to_string(getpid());
  for (int k = 0; k < 100; ++k) {
    const std::string path = base + (k ? "-" + std::to_string(k) : "") + ".batch";
    if (WriteNewFile(path, text, 0644)) return path;
    if (errno != EEXIST) break;
  }
  *error = "cannot write the batch's manifest in " + dir + ": " + strerror(errno);
  return std::string();
}

// Where the manifest goes: the outputs' directory, which must be the same
// for every output (the follower touches no file elsewhere). Empty, with
// *error set, when the outputs lie in several directories.
std::string SubmitDirectory(const ExportRequest& request, const Manifest& manifest, std::string* error) {
  std::filesystem::path dir;
  if (request.output_is_directory) dir = std::filesystem::absolute(request.output);
  for (const ManifestEntry& e : manifest.entries) {
    if (dir.empty() && !e.refused && !e.output.empty() && e.role != ManifestEntry::Role::kPart)
      dir = std::filesystem::path(e.output).parent_path();
  }
  if (dir.empty()) dir = std::filesystem::current_path();
  dir = dir.lexically_normal();
  if (dir.has_relative_path() && dir.filename().empty()) dir = dir.parent_path();  // "/out/" -> "/out"
  for (const ManifestEntry& e : manifest.entries) {
    if (!e.refused && !e.output.empty() && e.role != ManifestEntry::Role::kPart &&
        NameInDirectory(dir.string(), e.output).empty()) {
      *error = "--slurm writes every output into the manifest's directory " + dir.string() + ", not " +
               e.output + "; give the DIRECTORY for the outputs";
      return std::string();
    }
  }
  return dir.string();
}

// Submits tasks of the manifest as a job array (array: sbatch's --array
// value) with options before the user's; the job id, or empty with *error
// set.
std::string Submit(const ExportRequest& request, const std::string& manifest_path, const std::string& array,
                   const std::vector<std::string>& options, SlurmCommandRunner& runner, std::string* error) {
  // The array tasks run this very program, so that a build tree's command and
  // an installed one both work.
  const std::string self = kernel::OwnExecutablePath();
  if (self.empty()) {
    *error = "cannot tell where movie-export itself is";
    return std::string();
  }
  // The batch script only runs the command line sbatch passes it: no word
  // of ours is ever read by a shell.
  const std::string script = manifest_path.substr(0, manifest_path.size() - 6) + ".sh";
  if (!WriteNewFile(script, "#!/bin/sh\n# One task of a movie-export batch.\nexec \"$@\"\n", 0644)) {
    *error = "cannot write " + script + ": " + strerror(errno);
    return std::string();
  }
  std::vector<std::string> argv = {"sbatch", "--parsable", "--array=" + array};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {"--output=/dev/null", "--error=/dev/null"});
  argv.insert(argv.end(), request.slurm.sbatch_options.begin(), request.slurm.sbatch_options.end());
  argv.insert(argv.end(), {script, self, "--slurm-task", manifest_path});
  const SlurmCommandResult r = runner.Run(argv, kSubmitTimeoutMs);
  RemoveQuietly(script);  // sbatch keeps its own copy
  // "ID" or "ID;CLUSTER"
  const std::string id = r.out.substr(0, r.out.find_first_of(";\n"));
  if (!r.ran || r.exit_status != 0 || !IsSlurmJobId(id) || id.find('_') != std::string::npos) {
    *error = "sbatch refused the batch: " + SlurmCommandReason(r);
    return std::string();
  }
  return id;
}

// How many nodes the cluster has that answer (0 when sinfo cannot tell).
int ResponsiveNodes(SlurmCommandRunner& runner) {
  const SlurmCommandResult r =
      runner.Run({"sinfo", "--noheader", "--responding", "--Node", "--format=%N"}, kControllerTimeoutMs);
  if (!r.ran || r.exit_status != 0) return 0;
  std::set<std::string> nodes;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) nodes.insert(line);
  }
  return int(nodes.size());
}

// Appends a line to the manifest; false when it could not.
bool NoteInManifest(const std::string& manifest_path, const std::string& line) {
  const int fd = open(manifest_path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  const bool noted = fd >= 0 && write(fd, line.data(), line.size()) == ssize_t(line.size());
  if (fd >= 0) close(fd);
  return noted;
}

// Submits every task of the manifest: the array, then each join as a job
// of its one task that starts once its parts have succeeded (and that
// Slurm cancels when one of them cannot). False with *error set, nothing
// left in Slurm, when sbatch refuses one of them.
bool SubmitAll(const ExportRequest& request, const std::string& manifest_path, Manifest* manifest,
               SlurmCommandRunner& runner, std::string* error) {
  const int tasks = ArrayTaskCount(*manifest);
  const bool split = !manifest->parts_directory.empty();
  std::vector<std::string> options = {"--job-name=movie-export"};
  // The parts of a split export take a node each when the cluster has as
  // many as run at once; on fewer nodes they share them.
  const int at_once = std::min(tasks, std::max(1, request.max_agents));
  if (split && at_once > 1 && ResponsiveNodes(runner) >= at_once) options.push_back("--exclusive");
  manifest->job_id =
      Submit(request, manifest_path,
             "0-" + std::to_string(tasks - 1) + "%" + std::to_string(std::max(1, request.max_agents)),
             options, runner, error);
  if (manifest->job_id.empty()) return false;
  if (!NoteInManifest(manifest_path, "job\t" + manifest->job_id + "\n"))
    PrintSlurmMessage("cannot note the job id in " + manifest_path);
  int index = 0;
  std::vector<std::string> array_of_entry(manifest->entries.size());
  for (size_t k = 0; k < manifest->entries.size(); ++k) {
    const ManifestEntry& e = manifest->entries[k];
    if (!e.refused && e.role != ManifestEntry::Role::kJoin)
      array_of_entry[k] = manifest->job_id + "_" + std::to_string(index++);
  }
  for (size_t k = 0; k < manifest->entries.size(); ++k) {
    if (manifest->entries[k].role != ManifestEntry::Role::kJoin) continue;
    std::string after = "afterok";
    for (size_t p = k + 1; p < manifest->entries.size() && manifest->entries[p].join == int(k); ++p)
      after += ":" + array_of_entry[p];
    const std::string id =
        Submit(request, manifest_path, std::to_string(index++),
               {"--job-name=movie-export-join", "--dependency=" + after, "--kill-on-invalid-dep=yes"}, runner,
               error);
    if (id.empty()) {
      std::vector<std::string> cancel = {"scancel", manifest->job_id};
      cancel.insert(cancel.end(), manifest->join_job_ids.begin(), manifest->join_job_ids.end());
      runner.Run(cancel, kControllerTimeoutMs);
      return false;
    }
    manifest->join_job_ids.push_back(id);
    if (!NoteInManifest(manifest_path, "join-job\t" + id + "\n"))
      PrintSlurmMessage("cannot note the job id in " + manifest_path);
  }
  return true;
}

}  // namespace

bool CheckSlurm(SlurmCommandRunner& runner, std::string* error) {
  std::string path, ignored;
  for (const char* command : {"sbatch", "squeue", "scancel", "scontrol"}) {
    if (!export_agent::ResolveProgram(command, &path, &ignored)) {
      *error = std::string("--slurm: no ") + command + " in PATH (is this machine a Slurm submit host?)";
      return false;
    }
  }
  const SlurmCommandResult r = runner.Run({"scontrol", "ping"}, kControllerTimeoutMs);
  if (r.ran && r.exit_status == 0 && r.out.find("UP") != std::string::npos) return true;
  std::string words =
      r.timed_out ? std::string("it did not answer in ") + std::to_string(kControllerTimeoutMs / 1000) + " s"
                  : SlurmCommandReason(r);
  *error = "--slurm: the Slurm controller cannot be reached (scontrol ping: " + words + ")";
  return false;
}

SlurmOutcome RunSlurmBatch(const ExportRequest& request, const std::vector<std::string>& inputs,
                           export_agent::BatchPlanner& planner, export_agent::BatchObserver& observer,
                           const SlurmFollowConfig& config) {
  SlurmOutcome outcome;
  RealSlurmCommandRunner real_runner;
  SlurmCommandRunner& runner = config.runner ? *config.runner : real_runner;
  std::string error;
  Manifest manifest;
  std::string manifest_path;
  // A manifest that is not one is the user's mistake whether or not Slurm
  // is there.
  if (!request.slurm.follow_manifest.empty()) {
    manifest_path = std::filesystem::absolute(request.slurm.follow_manifest).lexically_normal().string();
    if (!ReadManifest(manifest_path, &manifest, &error) || manifest.job_id.empty()) {
      if (error.empty()) error = manifest_path + " was never submitted";
      PrintSlurmMessage("--slurm-follow: " + error);
      outcome.exit_status = kExitUsage;
      return outcome;
    }
  }
  if (!CheckSlurm(runner, &error)) {
    PrintSlurmMessage(error);
    outcome.exit_status = kExitUsage;
    return outcome;
  }
  if (request.slurm.follow_manifest.empty()) {
    const bool split = request.split.parts > 1 || request.split.auto_parts;
    std::vector<std::optional<SplitLayout>> layouts;
    for (size_t i = 0; i < inputs.size(); ++i) {
      ManifestEntry e;
      export_agent::PlannedJob plan;
      std::string why;
      if (planner.Plan(int(i) + 1, inputs[i], &plan, &why)) {
        // The task plans the job again with this output named, and would
        // find the empty file that reserved it here: the name stays this
        // run's through the plan (no other job of it takes it), and a file
        // that appears there before the task runs is refused as any
        // existing output is.
        if (plan.reserved_output && export_agent::IdentifyFile(plan.output_path) == plan.reserved_output)
          RemoveQuietly(plan.output_path);
        // --split auto: a part for each task Slurm runs at once.
        std::optional<SplitLayout> layout;
        if (split)
          layout = LayOutSplit(request, SplitFormat(request), plan.input_path, config.media_helper,
                               std::max(1, request.max_agents));
        if (layout) {
          AddSplitEntries(request, plan, *layout, &manifest);
          layouts.push_back(std::move(layout));
          continue;
        }
        e.input = plan.input_path;
        e.output = plan.output_path;
        e.options = request.job_options;
      } else {
        e.refused = true;
        e.input = inputs[i];
        e.reason = why;
      }
      layouts.emplace_back();
      manifest.entries.push_back(std::move(e));
    }
    const int tasks = TaskCount(manifest);
    if (tasks > 0) {
      const std::string dir = SubmitDirectory(request, manifest, &error);
      // The parts' directory: private, beside the outputs (on their file
      // system), removed with the manifest.
      std::string parts;
      bool ready = !dir.empty();
      if (ready && std::any_of(layouts.begin(), layouts.end(), [](const auto& l) { return l.has_value(); })) {
        std::string templ = dir + "/.movie-export-parts-XXXXXX";
        ready = mkdtemp(templ.data()) != nullptr;
        if (ready) {
          parts = templ;
          manifest.parts_directory = std::filesystem::path(parts).filename().string();
          PlaceParts(parts, layouts, request, &manifest);
        } else {
          error = "cannot make a directory for the parts in " + dir + ": " + strerror(errno);
        }
      }
      if (ready) manifest_path = CreateManifest(dir, ManifestText(manifest), &error);
      if (manifest_path.empty() || !SubmitAll(request, manifest_path, &manifest, runner, &error)) {
        if (!manifest_path.empty()) RemoveQuietly(manifest_path);
        if (!parts.empty()) rmdir(parts.c_str());
        PrintSlurmMessage(error);
        outcome.exit_status = kExitUsage;
        return outcome;
      }
    }
    if (request.slurm.detach && tasks > 0) {
      if (request.json) {
        text::JsonObject o;
        o.Add("event", "submitted")
            .Add("jobId", manifest.job_id)
            .Add("tasks", tasks)
            .Add("manifest", manifest_path);
        if (!manifest.join_job_ids.empty()) {
          std::string ids;
          for (const std::string& id : manifest.join_job_ids) ids += (ids.empty() ? "" : ",") + id;
          o.Add("joinJobIds", ids);
        }
        printf("%s\n", o.Text().c_str());
      } else {
        printf("job %s\nmanifest %s\n", manifest.job_id.c_str(), text::ForTerminal(manifest_path).c_str());
        for (const std::string& id : manifest.join_job_ids) printf("join job %s\n", id.c_str());
      }
      fflush(stdout);
      outcome.exit_status = kExitSuccess;
      return outcome;
    }
  }
  std::optional<export_agent::BatchResult> followed =
      FollowSlurmBatch(manifest_path, manifest, observer, &planner, config, &error);
  if (!followed) {
    PrintSlurmMessage(error);
    outcome.exit_status = kExitUsage;
    return outcome;
  }
  outcome.result = std::move(*followed);
  bool over = true;
  for (const export_agent::JobStatus& job : outcome.result.jobs)
    over = over && export_agent::IsFinished(job.state);
  if (over && !manifest_path.empty()) RemoveBatchFiles(manifest_path, manifest);
  return outcome;
}

int RunSlurmTask(const std::string& manifest_path, int (*movie_export_main)(int, char**)) {
  std::string error;
  Manifest manifest;
  const char* id = getenv("SLURM_ARRAY_TASK_ID");
  char* end = nullptr;
  const long index = id ? strtol(id, &end, 10) : -1;
  if (!id || *end || index < 0) {
    PrintSlurmMessage("--slurm-task runs only as a task of a Slurm job array");
    return kExitUsage;
  }
  if (!ReadManifest(manifest_path, &manifest, &error)) {
    PrintSlurmMessage(error);
    return kExitUsage;
  }
  const ManifestEntry* entry = TaskEntry(manifest, int(index));
  if (!entry) {
    PrintSlurmMessage(manifest_path + " has no task " + std::to_string(index));
    return kExitUsage;
  }
  // The job's events and words go to the task's files, which the
  // submitting movie-export reads.
  const std::string files[2] = {TaskEventsPath(manifest_path, int(index)),
                                TaskLogPath(manifest_path, int(index))};
  // Neither a link nor a FIFO someone left at their names is written
  // through; a task run again (requeued) starts them over.
  for (int i = 0; i < 2; ++i) {
    const int fd = open(files[i].c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
      close(fd);
      PrintSlurmMessage(files[i] + " is not a file");
      return kExitJobFailed;
    }
    if (fd < 0 || ftruncate(fd, 0) != 0 || dup2(fd, i + 1) < 0) {
      PrintSlurmMessage("cannot write " + files[i] + ": " + strerror(errno));
      if (fd >= 0) close(fd);
      return kExitJobFailed;
    }
    close(fd);
  }
  std::vector<std::string> args = {kProgram, "--json"};
  bool session = false;
  for (const std::string& o : entry->options) session = session || o.rfind("--session=", 0) == 0;
  args.insert(args.end(), entry->options.begin(), entry->options.end());
  if (!session) args.insert(args.end(), {"--", entry->input, entry->output});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int status = movie_export_main(int(args.size()), argv.data());
  fflush(stdout);
  fflush(stderr);
  return status;
}

}  // namespace movie_export
