// The public API (export_agent/export_agent.h) over the batch runner: each
// JobOrder becomes the job request the runner's planner plans, and the
// runner's observer calls become Events.
#include "export_agent/export_agent.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "host/batch_runner.h"
#include "host/error_text.h"
#include "host/job_plan.h"
#include "protocol/message_keys.h"

namespace export_agent {
namespace {

int64_t MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// export-agent where the library's installation puts it (EA_LIBEXEC_FROM_LIB
// is that directory relative to the library's), or where a build tree has
// it.
std::string FindInstalledAgent(std::string* error) {
  Dl_info info;
  std::string dir;
  if (dladdr(reinterpret_cast<void*>(&FindInstalledAgent), &info) && info.dli_fname) {
    std::error_code ec;
    const std::filesystem::path library = std::filesystem::canonical(info.dli_fname, ec);
    if (!ec) dir = library.parent_path().string();
  }
  for (const std::string& candidate :
       {dir + "/" EA_LIBEXEC_FROM_LIB "/export-agent", dir + "/../agent/export-agent"}) {
    if (!dir.empty() && IsExecutableFile(candidate))
      return std::filesystem::path(candidate).lexically_normal();
  }
  *error =
      "cannot find export-agent in " + dir + "/" EA_LIBEXEC_FROM_LIB "; name it in Options::agent_program";
  return std::string();
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The library's request for one job, or false with *error set when the
// order cannot run at all.
bool ToRequest(const JobOrder& order, host::JobRequest* request, std::string* error) {
  const std::string what = "job " + (order.input.empty() ? std::string("without input") : order.input) + ": ";
  request->kind = order.kind == JobKind::kFlatten     ? host::JobKind::kFlatten
                  : order.kind == JobKind::kReference ? host::JobKind::kReference
                  : order.kind == JobKind::kSession   ? host::JobKind::kSession
                                                      : host::JobKind::kExport;
  if (order.input.empty()) {
    *error = "a job needs an input";
    return false;
  }
  if (order.kind == JobKind::kSession) request->session_file = order.input;
  request->output = order.output;
  request->output_is_directory =
      !order.output.empty() && (IsDirectory(order.output) || order.output.back() == '/');
  if (request->output_is_directory && !IsDirectory(order.output)) {
    *error = what + order.output + ": no such directory";
    return false;
  }
  const bool exporting = order.kind == JobKind::kExport;
  if (!order.format.empty()) {
    request->format = host::FindFormat(order.format);
    if (!request->format) {
      *error = what + "no format " + order.format;
      return false;
    }
  } else if (exporting && !request->output.empty() && !request->output_is_directory &&
             host::NamesNoFormat(order.output)) {
    *error = what + order.output + ": its extension names no format; name one in JobOrder::format";
    return false;
  }
  host::VideoSettings& video = request->video;
  video.width = order.width;
  video.height = order.height;
  video.frame_rate = order.frame_rate;
  if (order.bits_per_second) video.data_rate_bytes_per_second = *order.bits_per_second / 8;
  if (order.key_frame_interval) video.key_frame_interval = uint32_t(std::max(0, *order.key_frame_interval));
  if ((order.width != 0) != (order.height != 0) || order.width < 0 || order.height < 0 ||
      order.width > 16383 || order.height > 16383 ||
      (order.frame_rate && !(*order.frame_rate > 0 && *order.frame_rate <= 1000)) ||
      (order.bits_per_second && *order.bits_per_second < 8) ||
      (order.key_frame_interval && *order.key_frame_interval <= 0)) {
    *error = what + "a size needs a width and a height (1 to 16383), rates must be positive";
    return false;
  }
  if (!exporting && (!order.format.empty() || order.width || video.NeedsContainer())) {
    *error = what + "format, size and rates apply to exports only";
    return false;
  }
  request->from_s = order.from_s;
  request->to_s = order.to_s;
  request->inline_movie = order.inline_movie;
  request->overwrite = order.overwrite;
  if ((order.from_s && *order.from_s < 0) || (order.to_s && order.from_s && *order.to_s <= *order.from_s) ||
      ((order.from_s || order.to_s) && (order.inline_movie || order.kind == JobKind::kSession))) {
    *error = what + "from_s must come before to_s, and neither goes with inline_movie or a session";
    return false;
  }
  switch (order.publish.kind) {
    case Publish::Kind::kNone:
      break;
    case Publish::Kind::kScript:
      if (!host::LoadPublishScript(order.publish.script_path, &request->publish, error)) return false;
      break;
    case Publish::Kind::kUpload:
      request->publish.kind = host::PublishKind::kUpload;
      if (!host::ResolveProgram(order.publish.program, &request->publish.program, error)) return false;
      request->publish.args = order.publish.args;
      break;
  }
  return true;
}

State ToState(host::JobState state) { return State(int(state)); }

class SpecPlanner final : public host::JobPlanner {
 public:
  explicit SpecPlanner(std::vector<host::JobRequest> requests, std::vector<std::string> inputs)
      : requests_(std::move(requests)), inputs_(std::move(inputs)) {}

  bool Plan(int number, const std::string&, host::PlannedJob* plan, std::string* error) override {
    return host::PlanJob(requests_[size_t(number - 1)], inputs_[size_t(number - 1)], &claimed_, plan, error);
  }
  std::optional<double> MediaSeconds(const host::PlannedJob&) override { return std::nullopt; }

 private:
  std::vector<host::JobRequest> requests_;
  std::vector<std::string> inputs_;
  std::set<std::string> claimed_;
};

}  // namespace

static_assert(int(State::kCancelled) == int(host::JobState::kCancelled));

const char* StateName(State state) { return host::JobStateName(host::JobState(int(state))); }
bool IsFinished(State state) { return host::IsFinished(host::JobState(int(state))); }

std::vector<std::string> Formats() {
  size_t count = 0;
  const host::ExportFormat* formats = host::AllFormats(&count);
  std::vector<std::string> names;
  for (size_t i = 0; i < count; ++i) names.emplace_back(formats[i].name);
  return names;
}

struct Run::Impl final : host::RunObserver {
  Callback callback;
  host::RunConfig config;
  std::unique_ptr<SpecPlanner> planner;
  std::vector<std::string> inputs;  // the runner's: one per job, unused by the planner
  int stop_read = -1, stop_write = -1;
  int event_fd = -1;
  std::string scratch;  // the agents' output, removed at the end

  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Event> queue;
  bool finished_given = false;
  std::thread worker;
  std::vector<JobResult> results;

  ~Impl() override {
    for (int fd : {stop_read, stop_write, event_fd}) {
      if (fd >= 0) close(fd);
    }
    if (!scratch.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(scratch, ec);
    }
  }

  void Deliver(Event event) {
    event.time_ns = MonotonicNs();
    if (callback) {
      callback(event);
      return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    queue.push_back(std::move(event));
    const uint64_t one = 1;
    if (write(event_fd, &one, sizeof one) < 0) {
      // The counter cannot overflow at one per event; nothing to do.
    }
    ready.notify_one();
  }

  void OnStateChanged(const host::JobStatus& job) override {
    Event event;
    event.type = Event::Type::kState;
    event.job = job.number - 1;
    event.state = ToState(job.state);
    event.fraction = job.fraction;
    if (job.state == host::JobState::kFailed || job.state == host::JobState::kCancelled)
      event.text = job.error;
    Deliver(std::move(event));
  }

  void OnAgentMessage(const host::JobStatus& job, const plist::Dictionary& message) override {
    Event event;
    event.job = job.number - 1;
    event.state = ToState(job.state);
    event.fraction = job.fraction;
    if (const auto* path = plist::As<plist::String>(message.Find(protocol::kRegisterFileKey))) {
      event.type = Event::Type::kFileRegistered;
      event.text = path->text();
      Deliver(std::move(event));
    } else if (int32_t code = 0;
               plist::ReadNumber(message.Find(protocol::kErrorCodeKey), &code) && code != 0) {
      event.type = Event::Type::kError;
      event.code = code;
      event.text = host::StatusCodeText(code);
      Deliver(std::move(event));
    }
  }

  void OnProgress(const host::JobStatus& job) override {
    Event event;
    event.type = Event::Type::kProgress;
    event.job = job.number - 1;
    event.state = ToState(job.state);
    event.fraction = job.fraction;
    Deliver(std::move(event));
  }

  void OnResource(const host::JobStatus&, const std::string&, const char*) override {}
  void OnStopRequested(int) override {}
  void OnTick(const std::vector<host::JobStatus>&) override {}

  void Serve() {
    const host::RunResult result = host::RunBatch(config, inputs, *planner, *this);
    std::vector<JobResult> done;
    for (const host::JobStatus& job : result.jobs) {
      JobResult r;
      r.state = ToState(job.state);
      r.output = job.plan.output_path;
      r.error = job.error;
      for (int32_t code : job.error_codes) {
        if (code != 0) r.status = code;
      }
      r.exit_status = job.exit_status;
      r.output_bytes = job.output_bytes;
      done.push_back(std::move(r));
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      results = std::move(done);
    }
    Event event;
    event.type = Event::Type::kFinished;
    Deliver(std::move(event));
  }
};

Run::Run(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<Run> Run::Start(const std::vector<JobOrder>& jobs, const Options& options, Callback callback,
                                std::string* error) {
  auto impl = std::make_unique<Impl>();
  std::vector<host::JobRequest> requests;
  std::vector<std::string> inputs;
  for (const JobOrder& order : jobs) {
    host::JobRequest request;
    if (!ToRequest(order, &request, error)) return nullptr;
    requests.push_back(std::move(request));
    inputs.push_back(order.input);
  }
  host::RunConfig& config = impl->config;
  config.agent_program = options.agent_program.empty() ? FindInstalledAgent(error) : options.agent_program;
  if (config.agent_program.empty()) return nullptr;
  if (!IsExecutableFile(config.agent_program)) {
    *error = "the agent " + config.agent_program + " is not an executable file";
    return nullptr;
  }
  config.max_agents = std::max(1, options.max_agents);
  config.cpu_slots =
      options.cpu_slots > 0 ? std::min(options.cpu_slots, config.max_agents) : config.max_agents;
  config.keep_partial = options.keep_partial;
  config.cancel_grace_ms = std::max(0, options.cancel_grace_ms);
  config.agent_environment = options.environment;

  int stop[2];
  if (pipe2(stop, O_CLOEXEC | O_NONBLOCK) != 0) {
    *error = std::string("pipe: ") + strerror(errno);
    return nullptr;
  }
  impl->stop_read = stop[0];
  impl->stop_write = stop[1];
  config.stop_fd = stop[0];
  impl->event_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->event_fd < 0) {
    *error = std::string("eventfd: ") + strerror(errno);
    return nullptr;
  }
  const char* base = getenv("TMPDIR");
  std::string scratch = std::string(base && *base ? base : "/tmp") + "/export-agent-XXXXXX";
  if (mkdtemp(scratch.data())) impl->scratch = config.log_dir = scratch;

  impl->callback = std::move(callback);
  impl->planner = std::make_unique<SpecPlanner>(std::move(requests), inputs);
  impl->inputs = std::move(inputs);
  Impl* served = impl.get();
  impl->worker = std::thread([served] { served->Serve(); });
  return std::unique_ptr<Run>(new Run(std::move(impl)));
}

Run::~Run() {
  if (impl_->worker.joinable()) {
    Cancel();
    impl_->worker.join();
  }
}

int Run::event_fd() const { return impl_->event_fd; }

bool Run::NextEvent(Event* event, int timeout_ms) {
  std::unique_lock<std::mutex> lock(impl_->mutex);
  if (impl_->finished_given) return false;
  const auto has_event = [this] { return !impl_->queue.empty(); };
  if (timeout_ms < 0) {
    impl_->ready.wait(lock, has_event);
  } else if (!impl_->ready.wait_for(lock, std::chrono::milliseconds(timeout_ms), has_event)) {
    return false;
  }
  *event = std::move(impl_->queue.front());
  impl_->queue.pop_front();
  if (impl_->queue.empty()) {
    uint64_t count = 0;
    if (read(impl_->event_fd, &count, sizeof count) < 0) {
      // Already zero: nothing was waiting.
    }
  }
  if (event->type == Event::Type::kFinished) impl_->finished_given = true;
  return true;
}

void Run::Cancel() {
  const char stop = 1;
  if (write(impl_->stop_write, &stop, 1) < 0) {
    // The pipe is full of stops already, or the run is over.
  }
}

std::vector<JobResult> Run::Wait() {
  if (impl_->worker.joinable()) impl_->worker.join();
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->results;
}

}  // namespace export_agent
