// JSON's pieces that hold text and numbers, written and read in one place
// for every JSON line we make (movie-export --json, psamp --json) and read
// (a Slurm task's events).
//
// A string we write is always valid UTF-8 and valid JSON, whatever bytes it
// was given: each maximal subpart that is not UTF-8 becomes U+FFFD; `"` and
// `\` are escaped, the controls as \n, \r, \t, \b, \f or \u00XX, and DEL and
// the C1 controls (U+007F..U+009F) as \u00XX too, so that a JSON line shown
// on a terminal cannot drive it either.
#ifndef PLATFORM_TEXT_JSON_TEXT_H_
#define PLATFORM_TEXT_JSON_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace text {

/// Appends text as a JSON string literal, quotes included.
void AppendJsonString(std::string_view text, std::string* out);
/// text as a JSON string literal, quotes included.
std::string JsonString(std::string_view text);

/// A JSON number: the shortest text that reads back to the same double, in
/// the manner of %g ("0.25", "1e+21"); "null" for NaN and the infinities,
/// which JSON cannot carry.
std::string JsonNumber(double value);

/// Reads the string literal that starts at text[*at] (a '"') into *out and
/// moves *at past its closing quote. Escapes are decoded; a surrogate
/// escape that is not half of a pair, and bytes that are not UTF-8, become
/// U+FFFD, so that *out is always valid UTF-8. False (with *at anywhere)
/// when the literal is malformed: no closing quote, an unknown escape, a
/// \u without four hex digits, a raw control character.
bool ReadJsonString(std::string_view text, size_t* at, std::string* out);

/// Builds one JSON object, members in the order they are added.
class JsonObject {
 public:
  JsonObject& Add(std::string_view key, std::string_view value);
  JsonObject& Add(std::string_view key, const char* value) { return Add(key, std::string_view(value)); }
  JsonObject& Add(std::string_view key, int64_t number);
  JsonObject& Add(std::string_view key, int number) { return Add(key, int64_t(number)); }
  JsonObject& AddReal(std::string_view key, double number);
  JsonObject& AddBool(std::string_view key, bool value);
  /// json must already be JSON text (an object, an array, a number...).
  JsonObject& AddRaw(std::string_view key, std::string_view json);
  /// The object, without a line break.
  std::string Text() const { return text_ + "}"; }

 private:
  void Key(std::string_view key);
  std::string text_ = "{";
};

}  // namespace text

#endif  // PLATFORM_TEXT_JSON_TEXT_H_
