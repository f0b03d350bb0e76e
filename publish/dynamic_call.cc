/*
 * Appends the call requested by a script's first line to the end of that script.
 * BuildPublishScript isolates the line, ExpandCall splits it into literal text and keys, and
 * PlaceholderText turns each looked-up value into text. An empty optional travels back the same
 * way and makes BuildPublishScript return its input, so a half-expanded call is never appended.
 */
#include "publish/dynamic_call.h"

#include <charconv>

#include "platform/object/script_runner.h"
#include "platform/object/system_log.h"
#include "protocol/diagnostics.h"

namespace {

constexpr std::string_view kOpen = "[[";
constexpr std::string_view kClose = "]]";

// The call after the marker with every placeholder replaced, left to right;
// an inserted value is not scanned again. Nothing, after one log line, when
// a "[[" has no "]]" after it or a key has no usable value.
std::optional<std::string> ExpandCall(std::string_view first_line, const plist::Dictionary& job) {
  // The caller has already matched the marker; on a line shorter than the marker, substr would
  // throw std::out_of_range.
  std::string_view rest = first_line.substr(std::string_view(kDynamicCallMarker).size());
  std::string out;
  for (;;) {
    const size_t open = rest.find(kOpen);
    if (open == std::string_view::npos) return out.append(rest);
    out.append(rest.substr(0, open));
    rest.remove_prefix(open + kOpen.size());
    const size_t close = rest.find(kClose);
    if (close == std::string_view::npos) {
      object::SystemLog(protocol::kUnmatchedPrefix + std::string(kOpen) + "' : " + std::string(first_line));
      return std::nullopt;
    }
    const std::string_view key = rest.substr(0, close);
    const std::optional<std::string> text = PlaceholderText(job.Find(key));
    if (!text) {
      object::SystemLog(protocol::kKeyPrefix + std::string(key) + protocol::kNotFoundSuffix);
      return std::nullopt;
    }
    out += *text;
    // With key a holding 7, "f([[a]])" has by now put "f(7" in out and left ")" in rest, which the
    // next pass appends before returning.
    rest.remove_prefix(close + kClose.size());
  }
}

template <class T>
std::string ShortestText(T value) {
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : std::string();
}

}  // namespace

std::optional<std::string> PlaceholderText(const plist::Value* value) {
  if (const plist::String* s = plist::As<plist::String>(value))
    return object::EscapeForQuotedString(s->text());
  if (const plist::Number* n = plist::As<plist::Number>(value)) {
    if (!n->is_float()) return std::to_string(n->int_value());
    // Narrowing to float decides which digits count as shortest: a stored 0.1f gives 0.1, whereas
    // the same value formatted as a double gives 0.10000000149011612.
    if (n->number_kind() == plist::NumberKind::kFloat32)
      return ShortestText(static_cast<float>(n->float_value()));
    return ShortestText(n->float_value());
  }
  if (const plist::Boolean* b = plist::As<plist::Boolean>(value))
    return std::string(b->value() ? "true" : "false");
  return std::nullopt;
}

std::string BuildPublishScript(const std::string& script, const plist::Dictionary& job) {
  // Without a line feed, find returns npos and substr takes the whole script. A carriage return
  // before the line feed stays in the line and so ends up in the appended call.
  const std::string_view first_line = std::string_view(script).substr(0, script.find('\n'));
  if (!first_line.starts_with(kDynamicCallMarker)) return script;
  const std::optional<std::string> call = ExpandCall(first_line, job);
  if (!call) return script;
  return script + "\n\n" + *call + "\n";
}
