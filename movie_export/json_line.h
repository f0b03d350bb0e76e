// One JSON object per line, as movie-export --json writes its events.
// Property-list values become JSON: dictionaries objects, arrays arrays,
// strings strings, integers numbers, reals numbers (NaN and infinities
// null), booleans true/false, data Base64 strings, dates ISO 8601 strings.
#ifndef MOVIE_EXPORT_JSON_LINE_H_
#define MOVIE_EXPORT_JSON_LINE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/plist/value.h"

namespace movie_export {

/// The JSON text of a property-list value.
std::string PlistToJson(const plist::Value& value);
/// A JSON string literal, with everything outside printable ASCII that
/// JSON requires escaped; bytes that are not UTF-8 become U+FFFD.
std::string JsonString(std::string_view text);

/// Builds one object, fields in the order they are added.
class JsonObject {
 public:
  JsonObject& Add(std::string_view key, std::string_view text);
  JsonObject& Add(std::string_view key, const char* text) { return Add(key, std::string_view(text)); }
  JsonObject& Add(std::string_view key, int64_t number);
  JsonObject& Add(std::string_view key, int number) { return Add(key, int64_t(number)); }
  JsonObject& AddReal(std::string_view key, double number);
  JsonObject& AddBool(std::string_view key, bool value);
  /// value must already be JSON text.
  JsonObject& AddRaw(std::string_view key, std::string_view json);
  /// The object, without a line break.
  std::string Text() const { return text_ + "}"; }

 private:
  void Key(std::string_view key);
  std::string text_ = "{";
};

}  // namespace movie_export

#endif  // MOVIE_EXPORT_JSON_LINE_H_
