#include "movie_export/movie_export.h"

#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "export_agent/batch.h"
#include "export_agent/version.h"
#include "movie_export/agent_locator.h"
#include "movie_export/command_line.h"
#include "movie_export/cpu_plan.h"
#include "movie_export/duration_query.h"
#include "movie_export/help_text.h"
#include "movie_export/json_events.h"
#include "movie_export/plain_progress.h"
#include "movie_export/private_directory.h"
#include "movie_export/profile.h"
#include "movie_export/run_summary.h"
#include "movie_export/slurm/slurm_batch.h"
#include "movie_export/split_job.h"
#include "movie_export/split_layout.h"
#include "movie_export/stop_signals.h"
#include "movie_export/terminal_progress.h"
#include "platform/kernel/cpu_budget.h"
#include "platform/text/terminal_text.h"
#include "protocol/environment.h"
#include "protocol/job_keys.h"
#include "protocol/status_codes.h"

namespace movie_export {
namespace {

constexpr char kProgram[] = "movie-export";

// One line on standard error; the words quote names and paths from outside,
// which are shown in their terminal form.
void Complain(const std::string& words) {
  fprintf(stderr, "%s: %s\n", kProgram, text::ForTerminal(words).c_str());
}

class CommandPlanner final : public export_agent::BatchPlanner {
 public:
  CommandPlanner(const ExportRequest& request, std::string media_helper)
      : request_(request), media_helper_(std::move(media_helper)) {}

  bool Plan(int number, const std::string& input, export_agent::PlannedJob* plan,
            std::string* error) override {
    // --from and --to count from the movie's start as a player shows it;
    // the reference names times on the file's own time line, which may
    // start later (MPEG-TS), or on the movie's where that line cannot.
    std::optional<double> start_s = 0.0;
    if ((request_.from_s || request_.to_s) && !request_.inline_movie &&
        request_.kind != export_agent::JobKind::kSession && !media_helper_.empty()) {
      std::error_code ec;
      const std::filesystem::path path = std::filesystem::absolute(input, ec);
      if (!ec) start_s = QueryTrimOrigin(media_helper_, path.string());
      // Past the end there is nothing to export; the media layer would only
      // find no movie there.
      const std::optional<double> length =
          ec || !request_.from_s ? std::nullopt : QueryMovieDuration(media_helper_, path.string());
      if (length && *request_.from_s >= *length) {
        *error = "--from " + MovieClock(*request_.from_s) + " is past the end of " + input +
                 ", which lasts " + MovieClock(*length);
        return false;
      }
    }
    export_agent::JobOrder order = request_;
    if (order.kind != export_agent::JobKind::kSession) order.input = input;
    if (!export_agent::PlanJob(order, &claimed_, plan, error, start_s)) return false;
    ApplySplitTask(request_.split_task, plan);
    if (!request_.profile_dir.empty()) {
      plan->job.Set(protocol::kPerfTaskName,
                    export_agent::Value::String(ProfileTaskName(number, plan->output_path)));
    }
    return true;
  }

  std::optional<double> MediaSeconds(const export_agent::JobPlan& plan) override {
    if (plan.kind == export_agent::JobKind::kSession || media_helper_.empty()) return std::nullopt;
    const std::optional<double> whole = QueryMovieDuration(media_helper_, plan.input_path);
    if (!whole) return std::nullopt;
    return TrimmedSeconds(*whole, request_.from_s, request_.to_s);
  }

  // A read error of a movie file is most often a file cut short: the user
  // learns how far it goes, and can export that part. A flatten that finds
  // nothing it can hold names the track.
  std::optional<std::string> ExplainFailure(const export_agent::JobPlan& plan, int32_t code) override {
    // The job's line names only the output's file; these name its directory.
    const size_t slash = plan.output_path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string()
                            : slash == 0               ? "/"
                                                       : plan.output_path.substr(0, slash);
    struct stat st;
    if (code == protocol::kDirNotFound && !dir.empty() && stat(dir.c_str(), &st) != 0)
      return "the output's directory " + dir + " does not exist";
    if (code == protocol::kPermissionErr && !dir.empty() && access(dir.c_str(), W_OK) != 0) {
      return errno == EROFS ? "permission denied: " + dir + " is on a read-only file system"
                            : "permission denied: this user cannot write in " + dir;
    }
    // The agent makes no session of a file it cannot read as one, and says
    // so with the code of a failed allocation.
    if (plan.kind == export_agent::JobKind::kSession && code == protocol::kMemFullErr) {
      return plan.input_path +
             " is not an export session: an XML property list with SourceMovie (data) and Destination "
             "(an absolute path)";
    }
    if (plan.kind == export_agent::JobKind::kSession || media_helper_.empty()) return std::nullopt;
    if (code == protocol::kNothingToExport && plan.kind == export_agent::JobKind::kFlatten)
      return QueryFlattenRefusal(media_helper_, plan.input_path);
    if (code != protocol::kIoErr) return std::nullopt;
    const std::optional<ReadableExtent> extent = QueryReadableExtent(media_helper_, plan.input_path);
    if (!extent || extent->read_s + 0.05 >= extent->promised_s) return std::nullopt;
    return "the input ends at " + MovieClock(extent->read_s) + " of " + MovieClock(extent->promised_s) +
           " (--to " + MovieClock(extent->read_s) + " exports what is there)";
  }

 private:
  // "m:ss.cc", as a player shows a time.
  static std::string MovieClock(double seconds) {
    const long long centis = (long long)(std::max(seconds, 0.0) * 100);
    char text[32];
    snprintf(text, sizeof text, "%lld:%02lld.%02lld", centis / 6000, centis / 100 % 60, centis % 100);
    return text;
  }

  const ExportRequest& request_;
  const std::string media_helper_;  // empty: the media helper is not there
  std::set<std::string> claimed_;
};

// The slots, and each agent's thread budget in its environment when the
// plan gives one. A budget the user set already is theirs to keep ("0",
// each codec's own count, included) and reaches the agents with the rest of
// our environment.
void ShareCpus(const ExportRequest& request, size_t jobs, export_agent::BatchOptions* config,
               int max_agents) {
  const int agents_at_once =
      int(std::min<size_t>(size_t(std::max(1, max_agents)), std::max<size_t>(jobs, 1)));
  const CpuPlan plan =
      PlanCpus(kernel::UsableCpuCount(), kernel::AffinityCpuCount(), agents_at_once, request.cpu_slots);
  config->cpu_slots = plan.slots;
  if (plan.threads_per_agent > 0 && !getenv(protocol::kThreadBudgetVariable)) {
    config->environment.push_back(std::string(protocol::kThreadBudgetVariable) + "=" +
                                  std::to_string(plan.threads_per_agent));
  }
}

int ExitStatusOf(const export_agent::BatchResult& result) {
  if (result.stopped) return kExitCancelled;
  for (const export_agent::JobStatus& job : result.jobs) {
    if (job.state != export_agent::State::kSucceeded) return kExitJobFailed;
  }
  return kExitSuccess;
}

int RunExport(const ExportRequest& request) {
  std::string error;
  export_agent::BatchOptions config;
  config.agent_program = FindAgentProgram(request.agent_path, &error);
  if (config.agent_program.empty()) {
    Complain(error);
    return kExitJobFailed;
  }
  config.max_agents = export_agent::AgentsWithinDescriptorLimit(request.max_agents);
  if (config.max_agents < request.max_agents && request.max_agents > 1 && !request.quiet) {
    struct rlimit limit {};
    getrlimit(RLIMIT_NOFILE, &limit);
    fprintf(
        stderr,
        "%s: running %d agents at once, not %d: the limit of %llu open files (ulimit -n) allows no more\n",
        kProgram, config.max_agents, request.max_agents, (unsigned long long)limit.rlim_cur);
  }
  config.keep_partial = request.keep_partial;

  std::string profile_dir;
  if (!request.profile_dir.empty()) {
    profile_dir = PrepareProfileDirectory(request.profile_dir, &error);
    if (profile_dir.empty()) {
      Complain(error);
      return kExitUsage;
    }
    config.environment = ProfileEnvironment(profile_dir);
  }

  StopSignals stop;
  if (!stop.Install(&error)) {
    Complain(error);
    return kExitJobFailed;
  }
  config.stop_fd = stop.fd();
  PrivateDirectory scratch("movie-export-");  // the agents' logs
  config.log_dir = scratch.path();

  const bool terminal = !request.quiet && !request.json && isatty(STDERR_FILENO);
  config.want_media_seconds = terminal;
  std::unique_ptr<export_agent::BatchObserver> display;
  JsonEvents* json = nullptr;
  if (request.json) {
    auto events = std::make_unique<JsonEvents>(stdout);
    json = events.get();
    display = std::move(events);
  } else if (terminal) {
    display = std::make_unique<TerminalProgress>(STDERR_FILENO);
  } else {
    display = std::make_unique<PlainProgress>(stderr, request.quiet);
  }

  const std::vector<std::string> inputs = request.kind == export_agent::JobKind::kSession
                                              ? std::vector<std::string>{request.input}
                                              : request.inputs;
  // What only the media helper can tell: a movie's start (for --from and
  // --to), its duration (for the terminal's speed and time left), how far
  // a movie cut short can be read.
  ShareCpus(request, inputs.size(), &config, request.max_agents);
  std::string helper_error;
  const std::string media_helper = FindMediaHelper(&helper_error);
  CommandPlanner planner(request, media_helper);
  std::optional<ProfileWatcher> watcher;
  if (!profile_dir.empty()) {
    std::function<void(const export_agent::JobStatus&, const JobProfile&)> to_json;
    if (json)
      to_json = [json](const export_agent::JobStatus& job, const JobProfile& p) { json->Profile(job, p); };
    watcher.emplace(*display, profile_dir, to_json);
  }
  export_agent::BatchObserver& observer =
      watcher ? static_cast<export_agent::BatchObserver&>(*watcher) : *display;
  export_agent::BatchResult result;
  if (request.slurm.submit || !request.slurm.follow_manifest.empty()) {
    SlurmFollowConfig follow;
    follow.stop_fd = stop.fd();
    follow.want_media_seconds = terminal;
    if (request.split.parts > 1 || request.split.auto_parts) follow.media_helper = media_helper;
    SlurmOutcome outcome = RunSlurmBatch(request, inputs, planner, observer, follow);
    if (outcome.exit_status >= 0) return outcome.exit_status;
    result = std::move(outcome.result);
  } else if (request.split.parts > 1 || request.split.auto_parts) {
    // The parts of one export run as many at once as their encoder's memory
    // allows (cpu_plan.h); --cpu-slots still bounds how many encode at once.
    SplitRunConfig split;
    split.run = config;
    split.share_cpus = [&request](size_t agents, size_t encoding, export_agent::BatchOptions* run) {
      run->environment.erase(std::remove_if(run->environment.begin(), run->environment.end(),
                                            [](const std::string& e) {
                                              return e.rfind(protocol::kThreadBudgetVariable, 0) == 0 ||
                                                     e.rfind(protocol::kDecoderThreadsVariable, 0) == 0;
                                            }),
                             run->environment.end());
      ShareCpus(request, agents, run, int(agents));
      if (agents > 1 && !getenv(protocol::kThreadBudgetVariable)) {
        const int threads = SplitPartThreads(kernel::UsableCpuCount(), int(encoding));
        run->environment.push_back(std::string(protocol::kThreadBudgetVariable) + "=" +
                                   std::to_string(threads));
        if (!getenv(protocol::kDecoderThreadsVariable)) {
          run->environment.push_back(std::string(protocol::kDecoderThreadsVariable) + "=" +
                                     std::to_string(SplitPartDecoderThreads(threads)));
        }
      }
    };
    split.parts_at_once = [](const export_agent::Format& format, size_t parts) {
      return size_t(SplitPartsAtOnce(format.name, int(parts)));
    };
    split.media_helper = media_helper;
    split.slots = request.cpu_slots > 0 ? request.cpu_slots : kernel::UsableCpuCount();
    split.stop_others = [&stop] { stop.Raise(); };
    if (json) split.on_part = [json](const SplitPartEvent& part) { json->Part(part); };
    result = RunSplitExports(request, inputs, split, planner, observer);
  } else {
    result = export_agent::RunBatch(config, inputs, planner, observer);
  }
  const int status = ExitStatusOf(result);
  if (json) {
    json->Summary(result.jobs, status);
    // Failures also go to standard error in plain words, as in every mode;
    // the JSON lines are for programs.
    for (const export_agent::JobStatus& job : result.jobs) {
      if (job.state == export_agent::State::kFailed) {
        Complain(job.input + ": " + job.error);
      }
    }
  }
  display.reset();  // a terminal display ends its block first
  if (!request.quiet && !request.json) {
    fputs(RunSummary(result.jobs).c_str(), stderr);
    if (watcher) fputs(ProfileSummary(result.jobs, watcher->profiles()).c_str(), stderr);
  }
  return status;
}

// `movie-export sample ...` is the media helper's work: hand the whole
// command line over to it.
int RunMediaHelper(int argc, char** argv) {
  std::string error;
  std::string helper = FindMediaHelper(&error);
  if (helper.empty()) {
    Complain(error);
    return kExitJobFailed;
  }
  std::vector<char*> args(argv, argv + argc);
  args[0] = helper.data();
  args.push_back(nullptr);
  execv(helper.c_str(), args.data());
  Complain("cannot run " + helper + ": " + strerror(errno));
  return kExitJobFailed;
}

}  // namespace

int MovieExportMain(int argc, char** argv) {
  CommandLine command;
  std::string error;
  if (!ParseCommandLine(argc, argv, &command, &error)) {
    Complain(error);
    fputs(UsageText().c_str(), stderr);
    return kExitUsage;
  }
  switch (command.command) {
    case Command::kHelp:
      fputs(HelpText().c_str(), stdout);
      return kExitSuccess;
    case Command::kVersion:
      printf("%s %s\n", kProgram, EXPORT_AGENT_VERSION_STRING);
      return kExitSuccess;
    case Command::kSample:
      return RunMediaHelper(argc, argv);
    case Command::kExport:
      if (!command.export_request.slurm.task_manifest.empty())
        return RunSlurmTask(command.export_request.slurm.task_manifest, MovieExportMain);
      return RunExport(command.export_request);
  }
  return kExitUsage;
}

}  // namespace movie_export
