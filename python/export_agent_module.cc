// The Python module export_agent: the library's public API for scripts.
//
//   import export_agent
//   job = export_agent.export("in.mov", "out.mp4", size=(640, 360))
//   for event in job:
//       if event.type == "progress": print(event.fraction)
//   job.cancel()
//
// A job is iterated for its events (the last one has type "finished");
// when a job failed the iteration ends with export_agent.JobError, whose
// status and message say why. Waiting for events releases the interpreter,
// and a signal (Ctrl-C) raises in the waiting thread as usual.
//
// Or the events go to a callback, on_event=fn: fn(event) is called on the
// library's own thread, with the interpreter's lock taken, as each event
// happens (no thread of the caller's wakes up for it). The caller then
// waits with job.wait(). While another thread of the script runs Python
// code, an event waits for the interpreter to switch threads
// (sys.getswitchinterval(), 5 ms unless set); a thread blocked in
// job.wait(), time.sleep() or I/O lets it in at once. An exception raised
// by fn cancels the job, no further event reaches fn, and job.wait()
// raises it. fn must not drop the last reference to its own job.
#include <export_agent/export_agent.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;
using export_agent::Event;

namespace {

PyObject* job_error = nullptr;

[[noreturn]] void RaiseJobError(int status, const std::string& message, int job) {
  py::object error = py::reinterpret_borrow<py::object>(job_error)(status, message);
  error.attr("status") = status;
  error.attr("message") = message;
  error.attr("job") = job;
  PyErr_SetObject(job_error, error.ptr());
  throw py::error_already_set();
}

const char* TypeName(Event::Type type) {
  switch (type) {
    case Event::Type::kState:
      return "state";
    case Event::Type::kProgress:
      return "progress";
    case Event::Type::kError:
      return "error";
    case Event::Type::kFileRegistered:
      return "file";
    case Event::Type::kFinished:
      return "finished";
  }
  return "unknown";
}

class Job;
// The jobs with a callback that still run: cancelled and waited for when
// the interpreter exits, before it can no longer run their callbacks.
std::set<Job*> live_callback_jobs;

class Job {
 public:
  Job(const std::vector<export_agent::JobOrder>& orders, const export_agent::Options& options,
      py::object on_event = py::none()) {
    std::string error;
    export_agent::Run::Callback callback;
    if (!on_event.is_none()) {
      on_event_ = std::move(on_event);
      callback = [this](const Event& event) { Deliver(event); };
    }
    run_ = export_agent::Run::Start(orders, options, std::move(callback), &error);
    if (!run_) RaiseJobError(-50, error, -1);
    if (!on_event_.is_none()) live_callback_jobs.insert(this);
  }
  ~Job() {
    live_callback_jobs.erase(this);
    {
      py::gil_scoped_release unlocked;
      run_.reset();  // cancels what still runs and waits for its agents
    }
    Py_XDECREF(error_type_);
    Py_XDECREF(error_value_);
    Py_XDECREF(error_traceback_);
  }

  // On the library's thread: the event to the callback, the interpreter's
  // lock taken for it.
  // The thread keeps one interpreter thread state from its first event to
  // its last (kFinished), instead of making one for every event.
  void Deliver(const Event& event) {
    if (!library_thread_)
      library_thread_ = PyGILState_Ensure();
    else
      PyEval_RestoreThread(thread_state_);
    if (!error_type_) {
      try {
        on_event_(event);
      } catch (py::error_already_set& e) {
        e.restore();
        PyErr_Fetch(&error_type_, &error_value_, &error_traceback_);
        run_->Cancel();
      }
    }
    if (event.type != Event::Type::kFinished) {
      thread_state_ = PyEval_SaveThread();
      return;
    }
    PyGILState_Release(*library_thread_);
    {
      std::lock_guard<std::mutex> lock(finished_mutex_);
      finished_ = true;
      finished_changed_.notify_all();
    }
  }

  // Returns once the run has finished (Ctrl-C raises meanwhile).
  void AwaitCallbacks() {
    for (;;) {
      {
        py::gil_scoped_release unlocked;
        std::unique_lock<std::mutex> lock(finished_mutex_);
        if (finished_changed_.wait_for(lock, std::chrono::milliseconds(50), [this] { return finished_; }))
          break;
      }
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
  }

  // Cancels and waits, the interpreter's lock released (at its exit).
  void Stop() {
    py::gil_scoped_release unlocked;
    run_->Cancel();
    run_->Wait();
  }

  // job.wait(): the results, after the callback's exception if it raised.
  const std::vector<export_agent::JobResult>& WaitAll() {
    if (!on_event_.is_none()) {
      AwaitCallbacks();
      if (error_type_) {
        PyObject *type = error_type_, *value = error_value_, *traceback = error_traceback_;
        error_type_ = error_value_ = error_traceback_ = nullptr;
        PyErr_Restore(type, value, traceback);
        throw py::error_already_set();
      }
    }
    return Results();
  }

  Event Next() {
    if (!on_event_.is_none()) throw py::type_error("this job's events go to its on_event callback");
    if (done_) {
      Finish();
      throw py::stop_iteration();
    }
    Event event;
    for (;;) {
      bool got = false;
      {
        py::gil_scoped_release unlocked;
        got = run_->NextEvent(&event, 50);
      }
      if (got) break;
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
    if (event.type == Event::Type::kFinished) done_ = true;
    return event;
  }

  // After the last event: a failed job raises.
  void Finish() {
    const std::vector<export_agent::JobResult>& results = Results();
    for (size_t i = 0; i < results.size(); ++i) {
      const export_agent::JobResult& r = results[i];
      if (r.state == export_agent::State::kFailed)
        RaiseJobError(r.status ? r.status : r.exit_status, r.error, int(i));
    }
  }

  const std::vector<export_agent::JobResult>& Results() {
    if (!results_) {
      py::gil_scoped_release unlocked;
      results_ = run_->Wait();
    }
    return *results_;
  }

  void Cancel() { run_->Cancel(); }
  int fd() const { return run_->event_fd(); }

 private:
  py::object on_event_ = py::none();
  std::optional<PyGILState_STATE> library_thread_;  // on the library's thread only
  PyThreadState* thread_state_ = nullptr;
  // What the callback raised, for wait(); null until it raises.
  PyObject* error_type_ = nullptr;
  PyObject* error_value_ = nullptr;
  PyObject* error_traceback_ = nullptr;
  std::mutex finished_mutex_;
  std::condition_variable finished_changed_;
  bool finished_ = false;
  std::unique_ptr<export_agent::Run> run_;
  bool done_ = false;
  std::optional<std::vector<export_agent::JobResult>> results_;
};

export_agent::JobOrder MakeOrder(export_agent::JobKind kind, const std::string& input,
                                 const std::string& output, std::optional<std::pair<int, int>> size,
                                 const std::string& format, std::optional<double> fps,
                                 std::optional<int64_t> bitrate, std::optional<int> keyframes,
                                 std::optional<double> start, std::optional<double> end, bool overwrite,
                                 bool inline_movie, const std::string& publish_script,
                                 const std::string& upload, const std::vector<std::string>& upload_args) {
  export_agent::JobOrder order;
  order.kind = kind;
  order.input = input;
  order.output = output;
  if (size) std::tie(order.width, order.height) = *size;
  order.format = format;
  order.frame_rate = fps;
  order.bits_per_second = bitrate;
  order.key_frame_interval = keyframes;
  order.from_s = start;
  order.to_s = end;
  order.overwrite = overwrite;
  order.inline_movie = inline_movie;
  if (!publish_script.empty()) {
    order.publish.kind = export_agent::Publish::Kind::kScript;
    order.publish.script_path = publish_script;
  } else if (!upload.empty()) {
    order.publish.kind = export_agent::Publish::Kind::kUpload;
    order.publish.program = upload;
    order.publish.args = upload_args;
  }
  return order;
}

export_agent::Options MakeOptions(int jobs, int cpu_slots, const std::string& agent) {
  export_agent::Options options;
  options.max_agents = jobs;
  options.cpu_slots = cpu_slots;
  options.agent_program = agent;
  return options;
}

#define EA_ORDER_ARGS                                                                                     \
  py::arg("input"), py::arg("output") = "", py::kw_only(), py::arg("size") = py::none(),                  \
                    py::arg("format") = "", py::arg("fps") = py::none(), py::arg("bitrate") = py::none(), \
                    py::arg("keyframes") = py::none(), py::arg("start") = py::none(),                     \
                    py::arg("end") = py::none(), py::arg("overwrite") = false, py::arg("inline") = false, \
                    py::arg("publish_script") = "", py::arg("upload") = "",                               \
                    py::arg("upload_args") = std::vector<std::string>()

}  // namespace

PYBIND11_MODULE(export_agent, m) {
  m.doc() = "Run movie exports in export agents: progress events, cancel, batches.";
  m.attr("__version__") = EXPORT_AGENT_VERSION_STRING;
  job_error = PyErr_NewExceptionWithDoc("export_agent.JobError",
                                        "A job could not start or failed: status (the status code or the "
                                        "agent's exit status) and message.",
                                        PyExc_RuntimeError, nullptr);
  m.attr("JobError") = py::handle(job_error);
  m.def("formats", &export_agent::Formats, "The formats an export writes, 'mov' first.");

  py::class_<Event>(m, "Event")
      .def_property_readonly("type", [](const Event& e) { return TypeName(e.type); })
      .def_readonly("job", &Event::job)
      .def_property_readonly("state", [](const Event& e) { return export_agent::StateName(e.state); })
      .def_readonly("fraction", &Event::fraction)
      .def_readonly("code", &Event::code)
      .def_readonly("text", &Event::text)
      .def_readonly("time_ns", &Event::time_ns,
                    "CLOCK_MONOTONIC (time.monotonic_ns()) when the library saw it")
      .def("__repr__", [](const Event& e) {
        return std::string("<Event ") + TypeName(e.type) + " job " + std::to_string(e.job) + " " +
               export_agent::StateName(e.state) + " " + std::to_string(e.fraction) +
               (e.text.empty() ? "" : " " + e.text) + ">";
      });

  py::class_<export_agent::JobOrder>(m, "Order", "One job of a batch (see order()).");

  py::class_<Job>(m, "Job")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &Job::Next)
      .def("cancel", &Job::Cancel, "Asks the agents to stop; a second call kills them.")
      .def("fileno", &Job::fd,
           "Readable while events wait (for select or a main loop); never readable for a job whose events "
           "go to on_event.")
      .def(
          "wait",
          [](Job& job) {
            py::list states;
            for (const export_agent::JobResult& r : job.WaitAll())
              states.append(export_agent::StateName(r.state));
            return states;
          },
          "Waits for every job to end; their final states. With on_event, raises what the callback raised.")
      .def("outputs", [](Job& job) {
        std::vector<std::string> outputs;
        for (const export_agent::JobResult& r : job.Results()) outputs.push_back(r.output);
        return outputs;
      });

  const auto one = [](export_agent::JobKind kind) {
    return [kind](const std::string& input, const std::string& output,
                  std::optional<std::pair<int, int>> size, const std::string& format,
                  std::optional<double> fps, std::optional<int64_t> bitrate, std::optional<int> keyframes,
                  std::optional<double> start, std::optional<double> end, bool overwrite, bool inline_movie,
                  const std::string& publish_script, const std::string& upload,
                  const std::vector<std::string>& upload_args, py::object on_event) {
      return std::make_unique<Job>(std::vector<export_agent::JobOrder>{MakeOrder(
                                       kind, input, output, size, format, fps, bitrate, keyframes, start, end,
                                       overwrite, inline_movie, publish_script, upload, upload_args)},
                                   export_agent::Options(), std::move(on_event));
    };
  };
  const auto on_event = py::arg("on_event") = py::none();
  m.def("export", one(export_agent::JobKind::kExport), EA_ORDER_ARGS, on_event,
        "Exports input to output; on_event(event), when given, is called on the library's thread for each "
        "event.");
  m.def("flatten", one(export_agent::JobKind::kFlatten), EA_ORDER_ARGS, on_event,
        "Flattens input into a MOV.");
  m.def("reference", one(export_agent::JobKind::kReference), EA_ORDER_ARGS, on_event,
        "Writes a reference movie.");
  m.def("session", one(export_agent::JobKind::kSession), EA_ORDER_ARGS, on_event,
        "Runs the export session in input.");
  m.def(
      "order",
      [](const std::string& input, const std::string& output, std::optional<std::pair<int, int>> size,
         const std::string& format, std::optional<double> fps, std::optional<int64_t> bitrate,
         std::optional<int> keyframes, std::optional<double> start, std::optional<double> end, bool overwrite,
         bool inline_movie, const std::string& publish_script, const std::string& upload,
         const std::vector<std::string>& upload_args) {
        return MakeOrder(export_agent::JobKind::kExport, input, output, size, format, fps, bitrate, keyframes,
                         start, end, overwrite, inline_movie, publish_script, upload, upload_args);
      },
      EA_ORDER_ARGS, "An export for batch().");
  m.def(
      "batch",
      [](const std::vector<export_agent::JobOrder>& orders, int jobs, int cpu_slots, const std::string& agent,
         py::object on_event) {
        return std::make_unique<Job>(orders, MakeOptions(jobs, cpu_slots, agent), std::move(on_event));
      },
      py::arg("orders"), py::kw_only(), py::arg("jobs") = 1, py::arg("cpu_slots") = 0, py::arg("agent") = "",
      on_event, "Runs the orders, up to jobs agents at once, cpu_slots of them encoding at once (0: all).");

  // A job with a callback still running when the interpreter exits ends
  // first: its callback could not run once the interpreter is gone.
  py::module_::import("atexit").attr("register")(py::cpp_function([] {
    while (!live_callback_jobs.empty()) {
      Job* job = *live_callback_jobs.begin();
      live_callback_jobs.erase(job);
      job->Stop();
    }
  }));
}
