// Property-list values (the agents' messages) as JSON and back, for movie-export --json lines and
// the Slurm mode that reads them. One way each: dictionaries are objects,
// arrays arrays, strings strings, integers numbers, reals numbers (NaN and
// the infinities null), booleans true/false, data Base64 strings, dates
// ISO 8601 strings. Reading back: objects become dictionaries, arrays
// arrays, strings strings, whole numbers 64-bit integers, other numbers
// reals, true/false booleans; a null member or item is left out (a
// property list has no null). Strings go both ways through the shared JSON
// string rule (platform/text), so both sides are always valid UTF-8.
#ifndef MOVIE_EXPORT_PLIST_JSON_H_
#define MOVIE_EXPORT_PLIST_JSON_H_

#include <optional>
#include <string>
#include <string_view>

#include "export_agent/value.h"

namespace movie_export {

/// The JSON text of a property-list value; an object's members in the
/// order of the dictionary's keys.
std::string ValueToJson(const export_agent::Value& value);

/// The value of text (surrounding white space allowed); nothing when text
/// is not one JSON value, or nests deeper than 64 levels.
std::optional<export_agent::Value> ParseJson(std::string_view text);

}  // namespace movie_export

#endif  // MOVIE_EXPORT_PLIST_JSON_H_
