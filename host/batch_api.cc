// The batch layer of the public API (export_agent/batch.h) over the batch
// runner: the application's planner and observer behind the runner's, the
// job dictionaries and messages as public values on the way.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "export_agent/batch.h"
#include "host/batch_runner.h"
#include "host/error_text.h"
#include "host/order_request.h"
#include "host/value_plist.h"

namespace host {

// stat follows symbolic links, so a link to a program passes. The regular-file test is needed
// because access with X_OK also succeeds on a directory that may be searched.
bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

namespace {

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// EA_LIBEXEC_FROM_LIB is the agent's directory relative to the library's.
std::string FindInstalledAgent(std::string* error) {
  // Looking up the address of this very function yields the file that holds this code, so the
  // search starts from the library and not from the application that loaded it.
  Dl_info info;
  std::string dir;
  if (dladdr(reinterpret_cast<void*>(&FindInstalledAgent), &info) && info.dli_fname) {
    std::error_code ec;
    // Resolves symbolic links, so a link to the library in some other directory still leads to the
    // real one. The error_code form does not throw; on failure dir stays empty and no candidate is
    // accepted.
    const std::filesystem::path library = std::filesystem::canonical(info.dli_fname, ec);
    if (!ec) dir = library.parent_path().string();
  }
  // The installed layout is tried first, then a sibling agent directory. With dir /opt/x/lib the
  // second candidate is /opt/x/lib/../agent/export-agent, returned in normal form as
  // /opt/x/agent/export-agent.
  for (const std::string& candidate :
       {dir + "/" EA_LIBEXEC_FROM_LIB "/export-agent", dir + "/../agent/export-agent"}) {
    if (!dir.empty() && IsExecutableFile(candidate))
      return std::filesystem::path(candidate).lexically_normal();
  }
  *error =
      "cannot find export-agent in " + dir + "/" EA_LIBEXEC_FROM_LIB "; name it in Options::agent_program";
  return std::string();
}

// Checks run in order and the first one that fails sets *error and returns false. By then *request
// may be partly filled, so a caller must drop it on failure.
bool OrderToRequest(const export_agent::JobOrder& order, JobRequest* request, std::string* error) {
  using export_agent::JobKind;
  using export_agent::Publish;
  const std::string what = "job " + (order.input.empty() ? std::string("without input") : order.input) + ": ";
  // The kinds are converted by number, and this compares just one enumerator. The others must keep
  // the same order in both enums, or a job would silently change kind.
  static_assert(int(JobKind::kSession) == int(host::JobKind::kSession));
  request->kind = host::JobKind(int(order.kind));
  if (order.input.empty()) {
    *error = "a job needs an input";
    return false;
  }
  if (order.kind == JobKind::kSession) request->session_file = order.input;
  request->output = order.output;
  // A trailing slash states that a directory is meant. So "out/" with no such directory is refused
  // by the next check instead of being taken for a file name.
  request->output_is_directory =
      !order.output.empty() && (IsDirectory(order.output) || order.output.back() == '/');
  if (request->output_is_directory && !IsDirectory(order.output)) {
    *error = what + order.output + ": no such directory";
    return false;
  }
  // An explicit format takes precedence over the extension of the output. Without one, an export
  // to a named file needs a telling extension, while an empty output or a directory passes here.
  const bool exporting = order.kind == JobKind::kExport;
  if (!order.format.empty()) {
    request->format = FindFormat(order.format);
    if (!request->format) {
      *error = what + "no format " + order.format;
      return false;
    }
  } else if (exporting && !request->output.empty() && !request->output_is_directory &&
             NamesNoFormat(order.output)) {
    *error = what + order.output + ": its extension names no format; name one in JobOrder::format";
    return false;
  }
  VideoSettings& video = request->video;
  video.width = order.width;
  video.height = order.height;
  video.frame_rate = order.frame_rate;
  // The public rate is in bits and the stored one in bytes: 8000 becomes 1000. Rates below 8,
  // which would not fill one byte a second, are refused further down.
  if (order.bits_per_second) video.data_rate_bytes_per_second = *order.bits_per_second / 8;
  // Clamping comes before the unsigned conversion, which would turn -1 into 4294967295. Zero and
  // negative intervals are still refused below, where the order's own value is tested.
  if (order.key_frame_interval) video.key_frame_interval = uint32_t(std::max(0, *order.key_frame_interval));
  if (order.quality) {
    constexpr Quality kQualities[] = {Quality::kLow, Quality::kNormal, Quality::kHigh, Quality::kBest};
    // The public quality serves as an index, so this table must follow the order of the public
    // enum. The clamp keeps an out-of-range value inside the array: 7 selects kBest.
    video.quality = kQualities[std::clamp(int(*order.quality), 0, 3)];
  }
  // Zero by zero means no size was asked for, while 640 by 0 is refused. The frame rate test is
  // written as a negated range so that a NaN, which fails every comparison, is refused too.
  if ((order.width != 0) != (order.height != 0) || order.width < 0 || order.height < 0 ||
      order.width > 16383 || order.height > 16383 ||
      (order.frame_rate && !(*order.frame_rate > 0 && *order.frame_rate <= 1000)) ||
      (order.bits_per_second && *order.bits_per_second < 8) ||
      (order.key_frame_interval && *order.key_frame_interval <= 0)) {
    *error = what + "a size needs a width and a height (1 to 16383), rates must be positive";
    return false;
  }
  // Testing the width alone is enough, because the check above has made sure that width and height
  // are either both zero or both set. This has to come after the video settings are filled in,
  // since NeedsContainer reads them.
  if (!exporting && (!order.format.empty() || order.width || video.NeedsContainer())) {
    *error = what + "format, size, rates and quality apply to exports only";
    return false;
  }
  request->from_s = order.from_s;
  request->to_s = order.to_s;
  request->inline_movie = order.inline_movie;
  request->overwrite = order.overwrite;
  // An empty range is refused as well: from 10 to 10 fails, from 10 to 12 passes. Either bound
  // alone is enough to conflict with inline_movie or a session.
  if ((order.from_s && *order.from_s < 0) || (order.to_s && order.from_s && *order.to_s <= *order.from_s) ||
      ((order.from_s || order.to_s) && (order.inline_movie || order.kind == JobKind::kSession))) {
    *error = what + "from_s must come before to_s, and neither goes with inline_movie or a session";
    return false;
  }
  // Script text given in the order wins, and its path is then passed on without being read here.
  // With no text, the result of LoadPublishScript becomes the result of the whole function, so a
  // check added after this switch would not run for that case.
  switch (order.publish.kind) {
    case Publish::Kind::kNone:
      break;
    case Publish::Kind::kScript:
      if (order.publish.script.empty())
        return LoadPublishScript(order.publish.script_path, &request->publish, error);
      request->publish.kind = PublishKind::kScript;
      request->publish.script_path = order.publish.script_path;
      request->publish.script = order.publish.script;
      break;
    case Publish::Kind::kUpload:
      request->publish.kind = PublishKind::kUpload;
      // The program is resolved while the order is being converted, so one that cannot be resolved
      // fails the order here with the resolver's error.
      if (!ResolveProgram(order.publish.program, &request->publish.program, error)) return false;
      request->publish.args = order.publish.args;
      break;
  }
  return true;
}

}  // namespace host

namespace export_agent {
namespace {

// ToStatus, ToPlan and ToHostPlan convert these enums by number. Each assertion compares a single
// enumerator, so a value added or moved in one enum needs the same change in its counterpart.
static_assert(int(State::kCancelled) == int(host::JobState::kCancelled));
static_assert(int(Publish::Kind::kUpload) == int(host::PublishKind::kUpload));

// An absent identity stays absent in both directions and never becomes device 0, inode 0.
std::optional<FileId> ToFileId(const std::optional<host::FileId>& id) {
  if (!id) return std::nullopt;
  return FileId{uint64_t(id->device), uint64_t(id->inode)};
}

// Goes back to the platform's own dev_t and ino_t, whose widths may differ from the public 64-bit
// fields.
std::optional<host::FileId> ToHostFileId(const std::optional<FileId>& id) {
  if (!id) return std::nullopt;
  return host::FileId{dev_t(id->device), ino_t(id->inode)};
}

// Carries only the descriptive part of a plan. The job dictionary and the two file identities are
// left out; PlanJob adds them itself where they are needed.
JobPlan ToPlan(const host::PlannedJob& p) {
  JobPlan plan;
  plan.kind = JobKind(int(p.kind));
  plan.what = p.what;
  plan.input_path = p.input_path;
  plan.output_path = p.output_path;
  plan.publish = Publish::Kind(int(p.publish));
  plan.publish_name = p.publish_name;
  return plan;
}

// A field added to host::JobStatus reaches the application only once it is copied here as well.
// The plan inside goes through ToPlan and so comes without its job dictionary.
JobStatus ToStatus(const host::JobStatus& s) {
  JobStatus j;
  j.number = s.number;
  j.state = State(int(s.state));
  j.input = s.input;
  j.plan = ToPlan(s.plan);
  j.pid = int(s.pid);
  j.port = s.port;
  j.holds_cpu = s.holds_cpu;
  j.fraction = s.fraction;
  j.media_seconds = s.media_seconds;
  j.started = s.started;
  j.working = s.working;
  j.ended = s.ended;
  j.error_codes = s.error_codes;
  j.publish_started = s.publish_started;
  j.exit_status = s.exit_status;
  j.agent_peak_rss_kb = s.agent_peak_rss_kb;
  j.error = s.error;
  j.output_bytes = s.output_bytes;
  j.agent_output = s.agent_output;
  j.agent_log = s.agent_log;
  return j;
}

// Takes the plan by rvalue and moves its strings and job out, so the caller's object must not be
// read afterwards. Unlike ToPlan it also passes on the job dictionary and both file identities,
// which the runner gets from nowhere else.
void ToHostPlan(PlannedJob&& p, host::PlannedJob* plan) {
  plan->kind = host::JobKind(int(p.kind));
  plan->what = std::move(p.what);
  plan->input_path = std::move(p.input_path);
  plan->output_path = std::move(p.output_path);
  plan->job = host::ToPlistDictionary(std::move(p.job));
  plan->previous_output = ToHostFileId(p.previous_output);
  plan->publish = host::PublishKind(int(p.publish));
  plan->publish_name = std::move(p.publish_name);
  plan->reserved_output = ToHostFileId(p.reserved_output);
}

// Lets the runner call the application's planner, converting plans on the way in and out. It keeps
// a reference, so the planner must outlive the bridge.
class PlannerBridge final : public host::JobPlanner {
 public:
  explicit PlannerBridge(BatchPlanner& planner) : planner_(planner) {}
  bool Plan(int number, const std::string& input, host::PlannedJob* plan, std::string* error) override {
    PlannedJob planned;
    // The runner's plan is written only after the planner succeeds; on failure it is left
    // untouched and the planner's error goes through as it is.
    if (!planner_.Plan(number, input, &planned, error)) return false;
    ToHostPlan(std::move(planned), plan);
    return true;
  }
  std::optional<double> MediaSeconds(const host::PlannedJob& plan) override {
    // The application sees the public form of the plan, without the job dictionary, and must
    // answer from the paths and kind in it.
    return planner_.MediaSeconds(ToPlan(plan));
  }
  std::optional<std::string> ExplainFailure(const host::PlannedJob& plan, int32_t code) override {
    return planner_.ExplainFailure(ToPlan(plan), code);
  }

 private:
  BatchPlanner& planner_;
};

// Passes the runner's events to the application's observer, building a new public status for each
// job it reports. Like PlannerBridge it holds only a reference.
class ObserverBridge final : public host::RunObserver {
 public:
  explicit ObserverBridge(BatchObserver& observer) : observer_(observer) {}
  void OnStateChanged(const host::JobStatus& job) override { observer_.OnStateChanged(ToStatus(job)); }
  void OnAgentMessage(const host::JobStatus& job, const plist::Dictionary& message) override {
    observer_.OnAgentMessage(ToStatus(job), host::ToValue(message));
  }
  void OnResource(const host::JobStatus& job, const std::string& name, const char* action) override {
    observer_.OnResource(ToStatus(job), name, action);
  }
  void OnProgress(const host::JobStatus& job) override { observer_.OnProgress(ToStatus(job)); }
  void OnStopRequested(int times) override { observer_.OnStopRequested(times); }
  void OnTick(const std::vector<host::JobStatus>& jobs) override {
    std::vector<JobStatus> shown;
    // The whole list is converted again on each tick, so the cost grows with the number of jobs in
    // the batch, finished ones included if the runner lists them.
    shown.reserve(jobs.size());
    for (const host::JobStatus& job : jobs) shown.push_back(ToStatus(job));
    observer_.OnTick(shown);
  }

 private:
  BatchObserver& observer_;
};

}  // namespace

std::optional<FileId> IdentifyFile(const std::string& path) { return ToFileId(host::IdentifyFile(path)); }

// Converts the order to a request, has the host planner work on it, and converts the plan back.
// *out is written only when both steps succeed. The claimed set goes straight to the host planner,
// so orders planned with the same set share it.
bool PlanJob(const JobOrder& order, std::set<std::string>* claimed, PlannedJob* out, std::string* error,
             std::optional<double> start_s) {
  host::JobRequest request;
  if (!host::OrderToRequest(order, &request, error)) return false;
  host::PlannedJob plan;
  if (!host::PlanJob(request, order.input, claimed, &plan, error, start_s)) return false;
  // Assigns just the JobPlan base of *out; the three fields that PlannedJob adds are filled in one
  // by one below.
  static_cast<JobPlan&>(*out) = ToPlan(plan);
  // A plan may come without a job dictionary, and dereferencing the null pointer would crash, so a
  // default Value stands for it.
  out->job = plan.job ? host::ToValue(*plan.job) : Value();
  out->previous_output = ToFileId(plan.previous_output);
  out->reserved_output = ToFileId(plan.reserved_output);
  return true;
}

// Job numbers start at 1 while orders_ starts at 0: job 1 takes orders_[0], and with three orders
// both 0 and 4 are refused. The input argument is ignored because the order has its own, and
// claimed_ is shared by all calls on this planner.
bool OrderPlanner::Plan(int number, const std::string&, PlannedJob* plan, std::string* error) {
  if (number < 1 || size_t(number) > orders_.size()) {
    *error = "no order for job " + std::to_string(number);
    return false;
  }
  return PlanJob(orders_[size_t(number - 1)], &claimed_, plan, error);
}

// The defaults do nothing, so an observer needs to override only the events it cares about.
void BatchObserver::OnStateChanged(const JobStatus&) {}
void BatchObserver::OnAgentMessage(const JobStatus&, const Value&) {}
void BatchObserver::OnResource(const JobStatus&, const std::string&, const char*) {}
void BatchObserver::OnProgress(const JobStatus&) {}
void BatchObserver::OnStopRequested(int) {}
void BatchObserver::OnTick(const std::vector<JobStatus>&) {}

int AgentsWithinDescriptorLimit(int wanted) { return host::AgentsWithinDescriptorLimit(wanted); }

// Translates the options, runs the batch through the two bridges and copies the outcome into
// public types. The planner and observer are called from within the host's RunBatch, so both must
// stay alive until this returns.
BatchResult RunBatch(const BatchOptions& options, const std::vector<std::string>& inputs,
                     BatchPlanner& planner, BatchObserver& observer) {
  host::RunConfig config;
  std::string error;
  config.agent_program =
      options.agent_program.empty() ? host::FindInstalledAgent(&error) : options.agent_program;
  config.max_agents = std::max(1, options.max_agents);
  // Uses the limit already clamped above, so this order matters: with max_agents 0 and cpu_slots
  // 0, both end up as 1.
  config.cpu_slots = options.cpu_slots > 0 ? options.cpu_slots : config.max_agents;
  config.keep_partial = options.keep_partial;
  // A negative grace period counts as none.
  config.cancel_grace_ms = std::max(0, options.cancel_grace_ms);
  config.connect_timeout_ms = options.connect_timeout_ms;
  config.tick_ms = options.tick_ms;
  config.stop_fd = options.stop_fd;
  config.want_media_seconds = options.want_media_seconds;
  config.log_dir = options.log_dir;
  config.agent_environment = options.environment;
  // The bridges live on this stack frame, which is enough because they are used only for the call
  // below.
  PlannerBridge planner_bridge(planner);
  ObserverBridge observer_bridge(observer);
  const host::RunResult run = host::RunBatch(config, inputs, planner_bridge, observer_bridge);
  BatchResult result;
  result.stopped = run.stopped;
  result.jobs.reserve(run.jobs.size());
  // Results keep the order in which the runner lists its jobs.
  for (const host::JobStatus& job : run.jobs) result.jobs.push_back(ToStatus(job));
  return result;
}

std::string StatusCodeText(int32_t code) { return host::StatusCodeText(code); }

std::string DroppedPublishCall(const std::string& agent_output) {
  return host::DroppedCallText(agent_output);
}

}  // namespace export_agent
