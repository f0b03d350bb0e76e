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

std::optional<host::JobState> StateNamed(const std::string& name) {
  for (int s = int(host::JobState::kQueued); s <= int(host::JobState::kCancelled); ++s) {
    if (name == host::JobStateName(host::JobState(s))) return host::JobState(s);
  }
  return std::nullopt;
}

const char* ResourceAction(const std::string& action) {
  for (const char* known : {"requested", "granted", "deferred", "refused", "released", "reclaimed"}) {
    if (action == known) return known;
  }
  return nullptr;
}

std::string Text(const plist::Dictionary& d, std::string_view key) {
  const auto* s = plist::As<plist::String>(d.Find(key));
  return s ? s->text() : std::string();
}

// A whole number of key in [low, high]: true when absent (*out unchanged),
// false with *error set when present and anything else.
bool Bounded(const plist::Dictionary& d, std::string_view key, int64_t low, int64_t high, int64_t* out,
             std::string* error) {
  const plist::Value* v = d.Find(key);
  if (!v) return true;
  int64_t n = 0;
  if (!plist::As<plist::Number>(v) || !plist::ReadNumberExact(v, &n) || n < low || n > high) {
    *error = "\"" + std::string(key) + "\" is not a whole number from " + std::to_string(low) + " to " +
             std::to_string(high);
    return false;
  }
  *out = n;
  return true;
}

bool ReadState(const plist::Dictionary& event, const std::string& output, TaskEvent* out,
               std::string* error) {
  const std::optional<host::JobState> state = StateNamed(Text(event, "state"));
  if (!state) {
    *error = "a state event without a known \"state\"";
    return false;
  }
  out->state = *state;
  if (const plist::Value* named = event.Find("output")) {
    const auto* s = plist::As<plist::String>(named);
    if (!s || s->text() != output) {
      *error = "its \"output\" is not the task's output " + output;
      return false;
    }
  }
  int64_t n = -1;
  if (!Bounded(event, "pid", 1, kMaxPid, &n, error)) return false;
  out->pid = pid_t(n);
  if (!host::IsFinished(*state)) return true;
  if (!Bounded(event, "bytes", 0, kMaxFileBytes, &out->bytes, error)) return false;
  n = 0;
  if (event.Find("code")) {
    if (!Bounded(event, "code", INT32_MIN, INT32_MAX, &n, error)) return false;
    out->code = int32_t(n);
  }
  n = -1;
  if (!Bounded(event, "exitStatus", 0, 255, &n, error)) return false;
  out->exit_status = int(n);
  out->agent_output = Text(event, "agentOutput");
  if (*state != host::JobState::kSucceeded) out->error = Text(event, "error");
  return true;
}

}  // namespace

bool ParseTaskEvent(std::string_view line, const std::string& output, TaskEvent* out, std::string* error) {
  *out = TaskEvent();
  if (line.size() > kMaxTaskEventLineBytes) {
    *error = "the line is longer than " + std::to_string(kMaxTaskEventLineBytes) + " bytes";
    return false;
  }
  plist::ValuePtr value = ParseJson(line);
  const auto* event = plist::As<plist::Dictionary>(value.get());
  if (!event) return true;
  const std::string kind = Text(*event, "event");
  TaskEvent::Kind k = TaskEvent::Kind::kNone;
  if (kind == "state") k = TaskEvent::Kind::kState;
  if (kind == "message") k = TaskEvent::Kind::kMessage;
  if (kind == "resource") k = TaskEvent::Kind::kResource;
  if (kind == "summary") k = TaskEvent::Kind::kSummary;
  if (k == TaskEvent::Kind::kNone) return true;

  double t = 0;
  const plist::Value* tv = event->Find("t");
  if (!plist::As<plist::Number>(tv) || !plist::ReadNumber(tv, &t) || !std::isfinite(t) || t < 0 ||
      t > kMaxEventSeconds) {
    *error = "\"t\" is not a number of seconds from 0 to " + std::to_string(int64_t(kMaxEventSeconds));
    return false;
  }
  out->t = t;
  switch (k) {
    case TaskEvent::Kind::kState:
      if (!ReadState(*event, output, out, error)) return false;
      break;
    case TaskEvent::Kind::kMessage: {
      out->message = plist::As<plist::Dictionary>(event->Find("message"));
      if (!out->message) {
        *error = "a message event without a \"message\" object";
        return false;
      }
      double fraction = 0;
      if (!out->message->Find(protocol::kStatusKey) &&
          plist::ReadNumber(out->message->Find(protocol::kProgressKey), &fraction)) {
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
  out->value = std::move(value);
  return true;
}

}  // namespace movie_export
