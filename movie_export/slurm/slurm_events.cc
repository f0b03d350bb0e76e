/*
 * Turns one line of a task's events file into a TaskEvent, or into a reason to refuse it.
 * ParseTaskEvent parses the JSON, settles the kind from "event", checks "t", then reads what that
 * kind carries, with ReadState doing so for states. Numbers read through Bounded may be absent,
 * which leaves the caller's default, but a present value out of range refuses the line. The kind
 * is stored last, so a refused line leaves it kNone even when other fields are already filled.
 */
#include "movie_export/slurm/slurm_events.h"

#include <algorithm>
#include <cmath>

#include "movie_export/plist_json.h"
#include "protocol/message_keys.h"

namespace movie_export {

namespace {

// A task that ran longer than three years did not write this.
constexpr double kMaxEventSeconds = 1e8;
// The kernel's largest pid_max.
constexpr int64_t kMaxPid = 4 * 1024 * 1024;
constexpr int64_t kMaxFileBytes = int64_t(1) << 62;

// Walks the enumerators by value, so a state placed outside kQueued to kCancelled would be unknown
// here and its lines refused.
std::optional<export_agent::State> StateNamed(const std::string& name) {
  for (int s = int(export_agent::State::kQueued); s <= int(export_agent::State::kCancelled); ++s) {
    if (name == export_agent::StateName(export_agent::State(s))) return export_agent::State(s);
  }
  return std::nullopt;
}

// Returns the literal, not the characters of action, because TaskEvent keeps a bare pointer that
// must outlive the parsed line.
const char* ResourceAction(const std::string& action) {
  for (const char* known : {"requested", "granted", "deferred", "refused", "released", "reclaimed"}) {
    if (action == known) return known;
  }
  return nullptr;
}

using export_agent::Value;

std::string Text(const Value& d, std::string_view key) {
  const Value* s = d.Find(key);
  return s ? s->text() : std::string();
}

// A number that is a whole number: an integer, or a real without a fraction.
bool WholeNumber(const Value& v, int64_t* out) {
  if (v.kind() == Value::Kind::kInteger) {
    *out = v.integer();
    return true;
  }
  const double d = v.real();
  // 9.2e18 lies just below 2^63 (about 9.22e18), so the cast below cannot overflow. 3.0 passes as
  // 3, while 3.5 is refused.
  if (v.kind() != Value::Kind::kReal || !std::isfinite(d) || d != std::trunc(d) || d < -9.2e18 || d > 9.2e18)
    return false;
  *out = int64_t(d);
  return true;
}

// A whole number of key in [low, high]: true when absent (*out unchanged),
// false with *error set when present and anything else.
bool Bounded(const Value& d, std::string_view key, int64_t low, int64_t high, int64_t* out,
             std::string* error) {
  const Value* v = d.Find(key);
  if (!v) return true;
  int64_t n = 0;
  if (!WholeNumber(*v, &n) || n < low || n > high) {
    *error = "\"" + std::string(key) + "\" is not a whole number from " + std::to_string(low) + " to " +
             std::to_string(high);
    return false;
  }
  *out = n;
  return true;
}

bool ReadState(const Value& event, const std::string& output, TaskEvent* out, std::string* error) {
  const std::optional<export_agent::State> state = StateNamed(Text(event, "state"));
  if (!state) {
    *error = "a state event without a known \"state\"";
    return false;
  }
  out->state = *state;
  if (const Value* named = event.Find("output")) {
    if (named->kind() != Value::Kind::kString || named->text() != output) {
      *error = "its \"output\" is not the task's output " + output;
      return false;
    }
  }
  int64_t n = -1;
  if (!Bounded(event, "pid", 1, kMaxPid, &n, error)) return false;
  out->pid = pid_t(n);
  // The fields below are read for finished states alone; a "bytes" on a running state is ignored,
  // not checked.
  if (!export_agent::IsFinished(*state)) return true;
  // An absent size stays -1 and passes here; the follower's CheckedOutput then rejects a success
  // whose named output exists but has no stated size.
  if (!Bounded(event, "bytes", 0, kMaxFileBytes, &out->bytes, error)) return false;
  n = 0;
  // Bounded also returns true for an absent key, so without this test a missing code would be
  // stored as 0 instead of staying empty.
  if (event.Find("code")) {
    if (!Bounded(event, "code", INT32_MIN, INT32_MAX, &n, error)) return false;
    out->code = int32_t(n);
  }
  n = -1;
  if (!Bounded(event, "exitStatus", 0, 255, &n, error)) return false;
  out->exit_status = int(n);
  out->agent_output = Text(event, "agentOutput");
  if (*state != export_agent::State::kSucceeded) out->error = Text(event, "error");
  return true;
}

}  // namespace

bool ParseTaskEvent(std::string_view line, const std::string& output, TaskEvent* out, std::string* error) {
  *out = TaskEvent();
  if (line.size() > kMaxTaskEventLineBytes) {
    *error = "the line is longer than " + std::to_string(kMaxTaskEventLineBytes) + " bytes";
    return false;
  }
  std::optional<Value> value = ParseJson(line);
  // Passed over, not refused, because a refusal makes ReadEvents fail and ends the follower's
  // whole run.
  if (!value || value->kind() != Value::Kind::kDictionary) return true;
  const Value* event = &*value;
  const std::string kind = Text(*event, "event");
  TaskEvent::Kind k = TaskEvent::Kind::kNone;
  if (kind == "state") k = TaskEvent::Kind::kState;
  if (kind == "message") k = TaskEvent::Kind::kMessage;
  if (kind == "resource") k = TaskEvent::Kind::kResource;
  if (kind == "summary") k = TaskEvent::Kind::kSummary;
  if (k == TaskEvent::Kind::kNone) return true;

  double t = 0;
  const Value* tv = event->Find("t");
  // The follower converts t to clock ticks; at nanosecond ticks the limit gives 1e17, well within
  // 64 bits.
  if (!tv || !tv->ReadNumber(&t) || !std::isfinite(t) || t < 0 || t > kMaxEventSeconds) {
    *error = "\"t\" is not a number of seconds from 0 to " + std::to_string(int64_t(kMaxEventSeconds));
    return false;
  }
  out->t = t;
  switch (k) {
    case TaskEvent::Kind::kState:
      if (!ReadState(*event, output, out, error)) return false;
      break;
    case TaskEvent::Kind::kMessage: {
      const Value* message = event->Find("message");
      if (!message || message->kind() != Value::Kind::kDictionary) {
        *error = "a message event without a \"message\" object";
        return false;
      }
      out->message = *message;
      double fraction = 0;
      const Value* progress = message->Find(protocol::kProgressKey);
      if (!message->Find(protocol::kStatusKey) && progress && progress->ReadNumber(&fraction)) {
        // Checked before the clamp, which would let a NaN through. A finite 1.2 becomes 1.0,
        // though the stored message keeps its own number.
        if (!std::isfinite(fraction)) {
          *error = "a progress that is not a number";
          return false;
        }
        out->fraction = std::clamp(fraction, 0.0, 1.0);
      }
      break;
    }
    case TaskEvent::Kind::kResource:
      out->resource = Text(*event, "resource");
      out->action = ResourceAction(Text(*event, "action"));
      if (!out->action) {
        *error = "a resource event without a known \"action\"";
        return false;
      }
      break;
    case TaskEvent::Kind::kSummary: {
      int64_t n = -1;
      if (!Bounded(*event, "exitStatus", 0, 255, &n, error)) return false;
      out->summary_status = int(n);
      break;
    }
    case TaskEvent::Kind::kNone:
      break;
  }
  out->kind = k;
  return true;
}

}  // namespace movie_export
