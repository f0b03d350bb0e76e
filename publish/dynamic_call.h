// The dynamic call of a publish script: a first line
//
//   -- dynamicCall publish("[[ZRExpNameOut]]", "[[ZRExpSourceName]]")
//
// (a Lua comment, so the script runs as received) asks for the call after
// the marker to be appended as the script's last statement, with each
// placeholder [[key]] replaced by the job's value under key. The marker is
// "-- dynamicCall " with its one blank; only the first line (the text before
// the first line feed) is looked at. A key is everything between "[[" and
// the first "]]" after it, matched exactly.
//
// Values come from outside (a file name, a movie's title) and must not change
// what the script does: a value is inserted as the contents of a quoted
// string literal (object::EscapeForQuotedString), so the script's author
// writes quotes around each placeholder. Values without quotes, backslashes
// or control characters are inserted as they are.
#ifndef PUBLISH_DYNAMIC_CALL_H_
#define PUBLISH_DYNAMIC_CALL_H_

#include <optional>
#include <string>
#include <string_view>

#include "platform/plist/value.h"

inline constexpr char kDynamicCallMarker[] = "-- dynamicCall ";

/// The script as it is to run: script + "\n\n" + the expanded call + "\n"
/// when its first line carries the marker and the call expands; otherwise
/// script unchanged (a failed expansion leaves one system log line,
/// "Unmatched '[[' : " + first line, or "Key:" + key + " not found").
std::string BuildPublishScript(const std::string& script, const plist::Dictionary& job);

/// The text a placeholder puts in place of value: a string escaped for a
/// quoted string literal, an integer in decimal, a real in the shortest form
/// that reads back the same, a boolean as true or false. Nothing for a
/// missing value or one of another kind (counted as not found).
std::optional<std::string> PlaceholderText(const plist::Value* value);

#endif  // PUBLISH_DYNAMIC_CALL_H_
