// What an array task's events file says, read back as data: the --json
// lines its movie-export wrote (json_events.h), each turned into one
// TaskEvent whose every field the follower acts on has been checked.
//
// The file is another process's, on a shared file system, so nothing in it
// is trusted: a state's output must be the task's own output as its
// manifest names it, every number must lie in its range (a time, a size, a
// pid, a status), and a finished state must carry what it ends with. A line
// that breaks one of these rules is refused with the reason; a line that is
// not a JSON object, or an event of a kind the follower does not use, is
// passed over as nothing.
#ifndef MOVIE_EXPORT_SLURM_SLURM_EVENTS_H_
#define MOVIE_EXPORT_SLURM_SLURM_EVENTS_H_

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "export_agent/batch.h"
#include "platform/files/read_file.h"

namespace movie_export {

/// Longest line an events file may hold: a finished state carries what the
/// agent printed (at most 128 KiB), which JSON may escape six times over.
constexpr size_t kMaxTaskEventLineBytes = files::kEventsFile.max_bytes;

struct TaskEvent {
  enum class Kind { kNone, kState, kMessage, kResource, kSummary };
  Kind kind = Kind::kNone;
  /// Seconds from the start of the task's movie-export.
  double t = 0;

  // kState
  export_agent::State state = export_agent::State::kQueued;
  pid_t pid = -1;
  // Once finished:
  int64_t bytes = -1;  // the output's size, -1 when not said
  std::optional<int32_t> code;
  int exit_status = -1;
  std::string error;
  std::string agent_output;

  // kMessage: the agent's message, and its progress when it is one.
  export_agent::Value message;
  std::optional<double> fraction;

  // kResource
  std::string resource;
  const char* action = "";

  // kSummary: the task's movie-export's exit status.
  int summary_status = -1;
};

/// Reads one line (without its line break) of the events file of a task
/// whose manifest names output (may be empty). False with *error set (the
/// reason, without the line's place) when the line breaks a rule above;
/// otherwise true, with out->kind kNone for a line to pass over.
bool ParseTaskEvent(std::string_view line, const std::string& output, TaskEvent* out, std::string* error);

}  // namespace movie_export

#endif  // MOVIE_EXPORT_SLURM_SLURM_EVENTS_H_
