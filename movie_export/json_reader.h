// Reading back one JSON line as movie-export --json writes them, into
// property-list values: objects become dictionaries, arrays arrays,
// strings strings, whole numbers 64-bit integers, other numbers reals,
// true/false booleans. A null member or item is left out (a property list
// has no null).
#ifndef MOVIE_EXPORT_JSON_READER_H_
#define MOVIE_EXPORT_JSON_READER_H_

#include <string_view>

#include "platform/plist/value.h"

namespace movie_export {

/// The value of text (surrounding white space allowed); null when text is
/// not one JSON value, or nests deeper than 64 levels.
plist::ValuePtr ParseJson(std::string_view text);

}  // namespace movie_export

#endif  // MOVIE_EXPORT_JSON_READER_H_
