#include "movie_export/slurm/slurm_batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>

#include "host/publish_step.h"
#include "movie_export/slurm/slurm_command.h"
#include "platform/kernel/own_executable.h"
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

// The manifest's companions, removed when the batch is over.
void RemoveBatchFiles(const std::string& manifest_path, int tasks) {
  for (int i = 0; i < tasks; ++i) {
    RemoveQuietly(TaskEventsPath(manifest_path, i));
    RemoveQuietly(TaskLogPath(manifest_path, i));
  }
  RemoveQuietly(manifest_path);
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
    if (dir.empty() && !e.refused && !e.output.empty()) dir = std::filesystem::path(e.output).parent_path();
  }
  if (dir.empty()) dir = std::filesystem::current_path();
  dir = dir.lexically_normal();
  if (dir.has_relative_path() && dir.filename().empty()) dir = dir.parent_path();  // "/out/" -> "/out"
  for (const ManifestEntry& e : manifest.entries) {
    if (!e.refused && !e.output.empty() && NameInDirectory(dir.string(), e.output).empty()) {
      *error = "--slurm writes every output into the manifest's directory " + dir.string() + ", not " +
               e.output + "; give the DIRECTORY for the outputs";
      return std::string();
    }
  }
  return dir.string();
}

// Submits the manifest's tasks; the job id, or empty with *error set.
std::string Submit(const ExportRequest& request, const std::string& manifest_path, int tasks,
                   SlurmCommandRunner& runner, std::string* error) {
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
  std::vector<std::string> argv = {
      "sbatch",
      "--parsable",
      "--array=0-" + std::to_string(tasks - 1) + "%" + std::to_string(std::max(1, request.max_agents)),
      "--job-name=movie-export",
      "--output=/dev/null",
      "--error=/dev/null"};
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

}  // namespace

bool CheckSlurm(SlurmCommandRunner& runner, std::string* error) {
  std::string path, ignored;
  for (const char* command : {"sbatch", "squeue", "scancel", "scontrol"}) {
    if (!ResolveProgram(command, &path, &ignored)) {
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
                           host::JobPlanner& planner, host::RunObserver& observer,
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
    for (size_t i = 0; i < inputs.size(); ++i) {
      ManifestEntry e;
      host::PlannedJob plan;
      std::string why;
      if (planner.Plan(int(i) + 1, inputs[i], &plan, &why)) {
        // The task plans the job again with this output named, and would
        // find the empty file that reserved it here: the name stays this
        // run's through the plan (no other job of it takes it), and a file
        // that appears there before the task runs is refused as any
        // existing output is.
        if (plan.reserved_output && host::IdentifyFile(plan.output_path) == plan.reserved_output)
          RemoveQuietly(plan.output_path);
        e.input = plan.input_path;
        e.output = plan.output_path;
        e.options = request.job_options;
      } else {
        e.refused = true;
        e.input = inputs[i];
        e.reason = why;
      }
      manifest.entries.push_back(std::move(e));
    }
    const int tasks = TaskCount(manifest);
    if (tasks > 0) {
      const std::string dir = SubmitDirectory(request, manifest, &error);
      if (!dir.empty()) manifest_path = CreateManifest(dir, ManifestText(manifest), &error);
      if (!manifest_path.empty()) manifest.job_id = Submit(request, manifest_path, tasks, runner, &error);
      if (manifest.job_id.empty()) {
        if (!manifest_path.empty()) RemoveQuietly(manifest_path);
        PrintSlurmMessage(error);
        outcome.exit_status = kExitUsage;
        return outcome;
      }
      const int fd = open(manifest_path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
      const std::string line = "job\t" + manifest.job_id + "\n";
      const bool noted = fd >= 0 && write(fd, line.data(), line.size()) == ssize_t(line.size());
      if (fd >= 0) close(fd);
      if (!noted) PrintSlurmMessage("cannot note the job id in " + manifest_path);
    }
    if (request.slurm.detach && tasks > 0) {
      if (request.json) {
        text::JsonObject o;
        o.Add("event", "submitted")
            .Add("jobId", manifest.job_id)
            .Add("tasks", tasks)
            .Add("manifest", manifest_path);
        printf("%s\n", o.Text().c_str());
      } else {
        printf("job %s\nmanifest %s\n", manifest.job_id.c_str(), text::ForTerminal(manifest_path).c_str());
      }
      fflush(stdout);
      outcome.exit_status = kExitSuccess;
      return outcome;
    }
  }
  std::optional<host::RunResult> followed =
      FollowSlurmBatch(manifest_path, manifest, observer, &planner, config, &error);
  if (!followed) {
    PrintSlurmMessage(error);
    outcome.exit_status = kExitUsage;
    return outcome;
  }
  outcome.result = std::move(*followed);
  bool over = true;
  for (const host::JobStatus& job : outcome.result.jobs) over = over && host::IsFinished(job.state);
  if (over && !manifest_path.empty()) RemoveBatchFiles(manifest_path, TaskCount(manifest));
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
