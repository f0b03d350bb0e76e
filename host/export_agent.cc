// Run (export_agent/export_agent.h) over the batch layer (batch.h): the
// orders planned by an OrderPlanner on a thread of the Run's own, and the
// observer's calls turned into Events.
#include "export_agent/export_agent.h"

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

#include "export_agent/batch.h"
#include "host/batch_runner.h"
#include "host/export_format.h"
#include "host/order_request.h"
#include "host/publish_step.h"
#include "protocol/message_keys.h"

namespace export_agent {
namespace {

// The monotonic clock does not jump when the wall clock is set, so differences between event times
// hold. Widening the seconds first keeps the product in 64 bits.
int64_t MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

// The two enums are converted by number, so their values must stay in step.
const char* StateName(State state) { return host::JobStateName(host::JobState(int(state))); }
bool IsFinished(State state) { return host::IsFinished(host::JobState(int(state))); }

namespace {

Format ToFormat(const host::ExportFormat& f) {
  Format format;
  format.name = f.name;
  format.extension = f.extension;
  format.description = f.description;
  format.writes_picture = (f.flags & media::kWritesVideo) != 0;
  format.writes_sound = (f.flags & media::kWritesAudio) != 0;
  return format;
}

// Passes a failed lookup on as an empty optional instead of dereferencing null.
std::optional<Format> ToFormat(const host::ExportFormat* f) {
  if (!f) return std::nullopt;
  return ToFormat(*f);
}

}  // namespace

std::vector<std::string> Formats() {
  std::vector<std::string> names;
  for (const Format& f : FormatTable()) names.push_back(f.name);
  return names;
}

std::vector<Format> FormatTable() {
  size_t count = 0;
  const host::ExportFormat* formats = host::AllFormats(&count);
  std::vector<Format> table;
  for (size_t i = 0; i < count; ++i) table.push_back(ToFormat(formats[i]));
  return table;
}

std::optional<Format> FindFormat(const std::string& name) { return ToFormat(host::FindFormat(name)); }
std::optional<Format> FormatForPath(const std::string& path) { return ToFormat(host::FormatForPath(path)); }
bool NamesNoFormat(const std::string& path) { return host::NamesNoFormat(path); }

// Fills *publish only after the load succeeded; on failure it is left as it was.
bool LoadPublishScript(const std::string& path, Publish* publish, std::string* error) {
  host::PublishRequest request;
  if (!host::LoadPublishScript(path, &request, error)) return false;
  publish->kind = Publish::Kind::kScript;
  publish->script_path = request.script_path;
  publish->script = std::move(request.script);
  return true;
}

bool ResolveProgram(const std::string& name, std::string* path, std::string* error) {
  return host::ResolveProgram(name, path, error);
}

// What the caller's thread and the worker share. The options, planner and inputs are set before
// the worker starts and are read without a lock; the mutex guards the queue, finished_given and
// results.
struct Run::Impl final : BatchObserver {
  Callback callback;
  BatchOptions options;
  std::unique_ptr<OrderPlanner> planner;
  std::vector<std::string> inputs;  // one per job, unused by the planner
  // The batch watches the read end and Cancel writes to the other. -1 marks a descriptor not
  // opened yet, which the destructor skips.
  int stop_read = -1, stop_write = -1;
  // Readable while the queue holds events, so a caller can poll it beside its own descriptors.
  int event_fd = -1;
  std::string scratch;  // the agents' output, removed at the end

  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Event> queue;
  // Set once kFinished has been handed out; from then on NextEvent returns false at once instead
  // of waiting for events that cannot come.
  bool finished_given = false;
  std::thread worker;
  std::vector<JobResult> results;

  // Also cleans up after a Start that failed halfway. The worker must be joined by now, since
  // destroying a joinable std::thread ends the process.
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
    // The callback runs on the delivering thread without the mutex held, so a slow one delays what
    // follows. The queue stays empty in this mode and NextEvent has nothing to give.
    if (callback) {
      callback(event);
      return;
    }
    // The push and the counter's write share one lock with NextEvent's drain. Otherwise a late
    // write could leave the descriptor readable with an empty queue.
    std::lock_guard<std::mutex> lock(mutex);
    queue.push_back(std::move(event));
    const uint64_t one = 1;
    if (write(event_fd, &one, sizeof one) < 0) {
      // The counter cannot overflow at one per event; nothing to do.
    }
    ready.notify_one();
  }

  static Event About(const JobStatus& job, Event::Type type) {
    Event event;
    event.type = type;
    // Job numbers start at 1, event indexes at 0: job number 3 is reported as 2.
    event.job = job.number - 1;
    event.state = job.state;
    event.fraction = job.fraction;
    return event;
  }

  void OnStateChanged(const JobStatus& job) override {
    Event event = About(job, Event::Type::kState);
    if (job.state == State::kFailed || job.state == State::kCancelled) event.text = job.error;
    Deliver(std::move(event));
  }

  void OnAgentMessage(const JobStatus& job, const Value& message) override {
    double code = 0;
    // A message with a registered path yields that event alone, even if it also holds an error
    // code. An error code of 0 means success and yields none.
    if (const Value* path = message.Find(protocol::kRegisterFileKey);
        path && path->kind() == Value::Kind::kString) {
      Event event = About(job, Event::Type::kFileRegistered);
      event.text = path->text();
      Deliver(std::move(event));
    } else if (const Value* number = message.Find(protocol::kErrorCodeKey);
               number && number->ReadNumber(&code) && int32_t(code) != 0) {
      Event event = About(job, Event::Type::kError);
      event.code = int32_t(code);
      event.text = StatusCodeText(event.code);
      Deliver(std::move(event));
    }
  }

  void OnProgress(const JobStatus& job) override { Deliver(About(job, Event::Type::kProgress)); }

  // The worker's whole life: run the batch, condense each job's status into a result, store the
  // results, then announce the end.
  void Serve() {
    const BatchResult result = RunBatch(options, inputs, *planner, *this);
    std::vector<JobResult> done;
    for (const JobStatus& job : result.jobs) {
      JobResult r;
      r.state = job.state;
      r.output = job.plan.output_path;
      r.error = job.error;
      // The last code that is not 0 wins: 7, 0, 9, 0 gives 9, and zeros alone leave the status at
      // its default.
      for (int32_t code : job.error_codes) {
        if (code != 0) r.status = code;
      }
      r.exit_status = job.exit_status;
      r.output_bytes = job.output_bytes;
      done.push_back(std::move(r));
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Stored before kFinished goes out, so whoever sees that event finds the results in place.
      results = std::move(done);
    }
    Event event;
    event.type = Event::Type::kFinished;
    Deliver(std::move(event));
  }
};

Run::Run(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Checks every order and the agent program first, then opens descriptors, and starts the thread
// last. A failure on the way returns null, and destroying impl releases what was opened.
std::unique_ptr<Run> Run::Start(const std::vector<JobOrder>& jobs, const Options& options, Callback callback,
                                std::string* error) {
  auto impl = std::make_unique<Impl>();
  std::vector<JobOrder> orders;
  std::vector<std::string> inputs;
  // A copy, so that a script loaded below does not change the caller's order.
  for (JobOrder order : jobs) {
    // Read once, here: the script every job sends is the one there now.
    if (order.publish.kind == Publish::Kind::kScript && order.publish.script.empty() &&
        !LoadPublishScript(order.publish.script_path, &order.publish, error))
      return nullptr;
    // The request itself is dropped; the conversion is done here to refuse an unusable order
    // before any agent starts.
    host::JobRequest request;
    if (!host::OrderToRequest(order, &request, error)) return nullptr;
    inputs.push_back(order.input);
    orders.push_back(std::move(order));
  }
  BatchOptions& config = impl->options;
  // Copies the shared base part only; the lines below then replace the fields that need a resolved
  // or bounded value.
  static_cast<Options&>(config) = options;
  config.agent_program =
      options.agent_program.empty() ? host::FindInstalledAgent(error) : options.agent_program;
  if (config.agent_program.empty()) return nullptr;
  if (!host::IsExecutableFile(config.agent_program)) {
    *error = "the agent " + config.agent_program + " is not an executable file";
    return nullptr;
  }
  config.max_agents = std::max(1, options.max_agents);
  // More slots than agents would serve nothing: with 4 agents, a request for 6 gives 4, and 0 also
  // gives 4.
  config.cpu_slots =
      options.cpu_slots > 0 ? std::min(options.cpu_slots, config.max_agents) : config.max_agents;

  int stop[2];
  // Non-blocking so that Cancel cannot hang on a full pipe; close-on-exec so that started programs
  // do not inherit the ends.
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
  // mkdtemp replaces the X's in place. If it fails, the run goes on without a scratch directory of
  // its own, and the destructor has nothing to remove.
  if (mkdtemp(scratch.data())) impl->scratch = config.log_dir = scratch;

  impl->callback = std::move(callback);
  impl->planner = std::make_unique<OrderPlanner>(std::move(orders));
  impl->inputs = std::move(inputs);
  // The plain pointer stays good when the unique_ptr moves into the Run, because the object itself
  // does not move, and ~Run joins the worker before releasing it.
  Impl* served = impl.get();
  impl->worker = std::thread([served] { served->Serve(); });
  return std::unique_ptr<Run>(new Run(std::move(impl)));
}

Run::~Run() {
  // Not joinable after Wait, so a finished run is not cancelled. Otherwise this blocks until the
  // batch has wound down.
  if (impl_->worker.joinable()) {
    Cancel();
    impl_->worker.join();
  }
}

int Run::event_fd() const { return impl_->event_fd; }

// False means either that the time ran out or that kFinished was already taken. A timeout of 0
// only looks, and a negative one waits without limit.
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
  // Drained only with the last event, so the descriptor stays readable while others wait. One read
  // resets the whole counter, however many events were added to it.
  if (impl_->queue.empty()) {
    uint64_t count = 0;
    if (read(impl_->event_fd, &count, sizeof count) < 0) {
      // Already zero: nothing was waiting.
    }
  }
  if (event->type == Event::Type::kFinished) impl_->finished_given = true;
  return true;
}

// Only asks for the stop and returns at once; Wait or the destructor waits for the end.
void Run::Cancel() {
  const char stop = 1;
  if (write(impl_->stop_write, &stop, 1) < 0) {
    // The pipe is full of stops already, or the run is over.
  }
}

std::vector<JobResult> Run::Wait() {
  // Must not be called from the callback for kFinished, which runs on the worker and would have it
  // join itself. Later calls skip the join and return the same results.
  if (impl_->worker.joinable()) impl_->worker.join();
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->results;
}

}  // namespace export_agent
