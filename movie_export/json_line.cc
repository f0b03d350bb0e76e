/*
 * Turns property-list values and single fields into JSON text. PlistToJson walks a value
 * recursively, and JsonObject collects fields in one growing string that stays without its closing
 * brace until Text() adds it to a copy. Both rely on JsonString for quoting and on Real for
 * floating-point numbers, so escaping and number format are the same in both.
 */
#include "movie_export/json_line.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/plist/base64.h"

namespace movie_export {
namespace {

// Length of the UTF-8 sequence starting at text[i], or 0 if it is not one.
size_t Utf8Length(std::string_view text, size_t i) {
  // The cast keeps bytes from 0x80 up from turning negative where char is signed, which would
  // break the comparisons and shifts below.
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = byte(i);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
  // Refuses a byte that cannot start a sequence, and a sequence cut off by the end of the text,
  // before the loop reads its later bytes.
  if (n == 0 || i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xc0) != 0x80) return 0;
  }
  if (n == 2 && c < 0xc2) return 0;  // overlong
  return n;
}

// JSON has no NaN or infinity, hence null. 17 significant digits bring back any double exactly,
// but 0.1 would show as 0.10000000000000001, so fewer are tried first: 0.25 fails at one digit and
// is kept at two. The result may have an exponent, as 100 gives 1e+02, or no point, as 3.0 gives
// 3.
std::string Real(double v) {
  if (!std::isfinite(v)) return "null";
  char text[40];
  snprintf(text, sizeof text, "%.17g", v);
  // Prefer the shortest text that reads back to the same value.
  for (int precision = 1; precision < 17; ++precision) {
    char shorter[40];
    snprintf(shorter, sizeof shorter, "%.*g", precision, v);
    if (strtod(shorter, nullptr) == v) return shorter;
  }
  return text;
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
      ++i;
    } else if (c < 0x20) {
      char escape[8];
      switch (c) {
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          snprintf(escape, sizeof escape, "\\u%04x", c);
          out += escape;
      }
      ++i;
    } else {
      const size_t n = Utf8Length(text, i);
      // Steps over one byte only, so reading resumes at the next one and valid text after a bad
      // byte is kept. Several bad bytes in a row give one U+FFFD each.
      if (n == 0) {
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(text.substr(i, n));
        i += n;
      }
    }
  }
  return out + "\"";
}

std::string PlistToJson(const plist::Value& value) {
  switch (value.kind()) {
    case plist::Kind::kDictionary: {
      std::string out = "{";
      bool first = true;
      for (const auto& [key, item] : static_cast<const plist::Dictionary&>(value).entries()) {
        if (!first) out += ",";
        first = false;
        out += JsonString(key) + ":" + PlistToJson(*item);
      }
      return out + "}";
    }
    case plist::Kind::kArray: {
      std::string out = "[";
      bool first = true;
      for (const plist::ValuePtr& item : static_cast<const plist::Array&>(value).items()) {
        if (!first) out += ",";
        first = false;
        out += PlistToJson(*item);
      }
      return out + "]";
    }
    case plist::Kind::kString:
      return JsonString(static_cast<const plist::String&>(value).text());
    case plist::Kind::kNumber: {
      const auto& n = static_cast<const plist::Number&>(value);
      return n.is_float() ? Real(n.float_value()) : std::to_string(n.int_value());
    }
    case plist::Kind::kData: {
      const auto& d = static_cast<const plist::Data&>(value);
      std::string text;
      plist::AppendBase64(d.bytes().data(), d.length(), &text);
      return JsonString(text);
    }
    case plist::Kind::kBoolean:
      return static_cast<const plist::Boolean&>(value).value() ? "true" : "false";
    // 978307200 is the Unix time of 2001-01-01T00:00:00Z. Rounding down rather than toward zero
    // keeps earlier dates in order: -0.5 becomes -1 and prints 2000-12-31T23:59:59Z.
    case plist::Kind::kDate: {
      // Seconds since 2001-01-01T00:00:00Z.
      const time_t t =
          time_t(std::floor(static_cast<const plist::Date&>(value).seconds_since_2001())) + 978307200;
      struct tm utc;
      gmtime_r(&t, &utc);
      char text[32];
      strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
      return JsonString(text);
    }
  }
  return "null";
}

// text_ starts as "{", so a length above 1 means a field is already there and a comma is due. Keys
// are not compared: adding one twice writes it twice.
void JsonObject::Key(std::string_view key) {
  if (text_.size() > 1) text_ += ",";
  text_ += JsonString(key) + ":";
}

JsonObject& JsonObject::Add(std::string_view key, std::string_view text) {
  Key(key);
  text_ += JsonString(text);
  return *this;
}

JsonObject& JsonObject::Add(std::string_view key, int64_t number) {
  Key(key);
  text_ += std::to_string(number);
  return *this;
}

JsonObject& JsonObject::AddReal(std::string_view key, double number) {
  Key(key);
  text_ += Real(number);
  return *this;
}

JsonObject& JsonObject::AddBool(std::string_view key, bool value) {
  Key(key);
  text_ += value ? "true" : "false";
  return *this;
}

// The text goes in unquoted and unchecked, so malformed JSON here spoils the whole object.
JsonObject& JsonObject::AddRaw(std::string_view key, std::string_view json) {
  Key(key);
  text_ += json;
  return *this;
}

}  // namespace movie_export
