// The parent library for applications: runs media jobs (export, flatten,
// reference movie, export session, each with an optional publish step) in
// export agents, short-lived processes of their own, so that a job that
// crashes or hangs never takes the application with it.
//
//   export_agent::JobOrder order;
//   order.input = "Trip.mov";
//   order.output = "Trip.mp4";
//   order.width = 640, order.height = 360;
//   std::string error;
//   auto run = export_agent::Run::Start({order}, {}, nullptr, &error);
//   export_agent::Event event;
//   while (run->NextEvent(&event, -1) && event.type != export_agent::Event::Type::kFinished) ...
//
// Threading: a Run serves its agents on a thread of its own. Events reach
// the application either through the callback given to Start, called on
// that thread, one call at a time, in order; or, without a callback,
// through a queue read with NextEvent, whose descriptor event_fd() becomes
// readable while events wait (add it to a GLib or Qt main loop, or poll
// it). Cancel may be called from any thread, and from a signal handler.
//
// Ownership: Start returns the Run; the application owns it. Destroying it
// cancels whatever still runs and returns once every agent has ended.
//
// The application's exit: every agent ends with its job when the
// application ends, however it ends. Its link is its lifeline: an agent
// whose parent has gone (exited, crashed, killed) sees its link close,
// stops its job and removes what it had begun; an output is only ever put
// in place once complete. An application that exits while a Run exists
// without destroying it (exit() from another thread) leaves the same.
//
// Beneath Run: export_agent/batch.h runs a batch on the caller's thread
// with a planner and an observer of the application's own (every message
// of every agent, as export_agent/value.h values), for an application that
// shows more than Events carry.
//
// Versions: the library's soname changes whenever a type of these headers
// changes its layout; export_agent/version.h names the version built
// against.
#ifndef EXPORT_AGENT_EXPORT_AGENT_H_
#define EXPORT_AGENT_EXPORT_AGENT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "export_agent/version.h"

namespace export_agent {

enum class JobKind {
  kExport,     // re-encode through an exporter (format, size, rates)
  kFlatten,    // copy every track into a self-contained MOV, header first
  kReference,  // write the reference movie itself (a small text naming the input)
  kSession,    // run a prepared export session (an XML property list file)
};

/// Temporal quality, the exporters' scale.
enum class Quality { kLow, kNormal, kHigh, kBest };

/// What runs after a job that succeeded.
struct Publish {
  enum class Kind { kNone, kScript, kUpload };
  Kind kind = Kind::kNone;
  /// kScript: a Lua 5.4 script file, read when the run starts; its first
  /// line may ask for a call with the job's values
  /// ("-- dynamicCall copy_to(\"[[ZRExpNameOut]]\")").
  std::string script_path;
  /// kScript: the script's text, when read already (LoadPublishScript);
  /// empty: read from script_path.
  std::string script;
  /// kUpload: a program (looked up in PATH without a "/"), started without
  /// a shell with args; an argument "{}" stands for the output's path.
  std::string program;
  std::vector<std::string> args;
};

struct JobOrder {
  JobKind kind = JobKind::kExport;
  /// The movie; for kSession the session file.
  std::string input;
  /// A file, or a directory (one that exists, or a name ending in "/")
  /// that receives the output under the input's name; empty: beside the
  /// input. A name that exists is never replaced unless overwrite is set;
  /// in a directory the next free name is taken ("Trip 1.mp4").
  std::string output;
  /// "mov", "mp4", "m4v", "3gp", "webm", "wav" or "aiff" (Formats());
  /// empty: from the output's extension, else "mov". Exports only.
  std::string format;
  /// The output's picture size; 0 and 0: the input's.
  int width = 0;
  int height = 0;
  std::optional<double> frame_rate;
  std::optional<int64_t> bits_per_second;  // the video's data rate
  std::optional<int> key_frame_interval;   // at most this many frames apart
  std::optional<Quality> quality;          // unset: the exporter's own
  /// Only this part of the input, in seconds from its start.
  std::optional<double> from_s;
  std::optional<double> to_s;
  /// Sends the input's bytes to the agent instead of a reference naming
  /// its file (for a pipe; not with from_s, to_s).
  bool inline_movie = false;
  bool overwrite = false;
  Publish publish;
};

struct Options {
  /// The export-agent program; empty: the one installed with the library.
  std::string agent_program;
  /// Agents running at once, and how many of them may encode at once (0:
  /// all). An agent waiting for a slot shows State::kWaitingForCpu.
  int max_agents = 1;
  int cpu_slots = 0;
  /// After a job that failed or was cancelled, the empty file that
  /// reserved its output's name is removed unless this is set.
  bool keep_partial = false;
  /// How long agents have to end after Cancel before they are killed.
  int cancel_grace_ms = 5000;
  /// NAME=VALUE entries every agent gets on top of the application's
  /// environment (EXPORT_AGENT_THREADS=N: each codec's thread count).
  std::vector<std::string> environment;
};

enum class State {
  kQueued,         // not started
  kStarting,       // its agent runs; its connection has not come yet
  kPreparing,      // the job was sent; the agent opens the movie
  kWaitingForCpu,  // waiting for one of Options::cpu_slots
  kRunning,
  kPublishing,  // done; the publish script runs
  kUploading,   // done; the upload program runs
  kSucceeded,
  kFailed,
  kCancelled,
};
/// "queued", "starting", "preparing", "waiting-for-cpu", "running",
/// "publishing", "uploading", "succeeded", "failed", "cancelled".
const char* StateName(State state);
bool IsFinished(State state);

struct Event {
  enum class Type {
    kState,           // the job's state changed (state; text: the error once failed or cancelled)
    kProgress,        // fraction moved
    kError,           // the agent reported a status code (code; text: its words)
    kFileRegistered,  // the agent is about to write text, a path
    kFinished,        // every job has ended; the last event of a run
  };
  Type type = Type::kState;
  /// Index of the job in the vector given to Start; -1 for kFinished.
  int job = -1;
  State state = State::kQueued;
  double fraction = 0;  // 0 to 1
  int32_t code = 0;
  std::string text;
  /// CLOCK_MONOTONIC, in nanoseconds, when the library learnt of it.
  int64_t time_ns = 0;
};

/// How one job ended.
struct JobResult {
  State state = State::kQueued;
  std::string output;  // where its output is (or was to be)
  /// A failed or cancelled job: the line that says why, e.g. "export
  /// failed: the output's directory does not exist (-43)".
  std::string error;
  /// The last non-zero status code the agent reported (-43, -128, ...), 0
  /// when none.
  int32_t status = 0;
  /// The agent's exit status (128 + signal when one ended it); -1 when
  /// it never ran.
  int exit_status = -1;
  int64_t output_bytes = -1;  // -1: no output
};

class Run {
 public:
  using Callback = std::function<void(const Event&)>;

  /// Starts the jobs, up to options.max_agents at once, in order. Null,
  /// with *error set, when the request cannot run at all (an unknown
  /// format, a script that cannot be read, no agent program); what only a
  /// job's start can tell (a missing input, an output that exists) fails
  /// that job, with its reason in its last kState event.
  static std::unique_ptr<Run> Start(const std::vector<JobOrder>& jobs, const Options& options,
                                    Callback callback, std::string* error);
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  /// Without a callback: readable while NextEvent has an event to give.
  int event_fd() const;
  /// Without a callback: the next event, waiting up to timeout_ms (-1: no
  /// limit). False when none came in time, and once kFinished was given.
  bool NextEvent(Event* event, int timeout_ms);

  /// Asks every agent to stop (queued jobs never start); agents still
  /// running after cancel_grace_ms are killed. A second call kills them at
  /// once. Async-signal-safe.
  void Cancel();

  /// Waits for every job to end; the results in the order of the jobs.
  std::vector<JobResult> Wait();

 private:
  struct Impl;
  explicit Run(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

/// The formats an export can write, "mov" (the default) first.
std::vector<std::string> Formats();

/// One row of the formats table.
struct Format {
  std::string name;         // what JobOrder::format takes: "mp4"
  std::string extension;    // with its dot: ".mp4"
  std::string description;  // one line for users
  bool writes_picture = false;
  bool writes_sound = false;
};
/// Every format, in the order of Formats().
std::vector<Format> FormatTable();
/// The format named exactly name, or nothing.
std::optional<Format> FindFormat(const std::string& name);
/// The format whose extension path's file name ends with (in any case;
/// ".aif" is aiff's too), or nothing.
std::optional<Format> FormatForPath(const std::string& path);
/// path's file name has an extension (a dot that does not start it) that
/// is no format's (o.avi, o.mkv): an export to it must name its format.
bool NamesNoFormat(const std::string& path);

/// Reads the Lua script at path into *publish (kind kScript, script_path,
/// script), as Run::Start does. False with *error set when it cannot be
/// read (a link, not a regular file, too large) or holds a NUL byte.
bool LoadPublishScript(const std::string& path, Publish* publish, std::string* error);
/// The upload program name stands for, as an absolute path: a name without
/// "/" is looked up in PATH, any other is taken from the current
/// directory. False with *error set when that is no executable file.
bool ResolveProgram(const std::string& name, std::string* path, std::string* error);

}  // namespace export_agent

#endif  // EXPORT_AGENT_EXPORT_AGENT_H_
