/*
 * Converts in both directions by recursion over the value tree. Reading is a recursive descent
 * over one text: Document calls Item, which hands containers to Object and List, and these call
 * Item again one level deeper. All of them share the cursor at_ and the flag null_, and a failure
 * at any depth passes up as an empty optional. The two directions are not exact inverses: data and
 * dates are written as strings and come back as strings.
 */
#include "movie_export/plist_json.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/plist/base64.h"
#include "platform/text/json_text.h"

namespace movie_export {

using export_agent::Value;

namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::optional<Value> Document() {
    std::optional<Value> value = Item(0);
    SkipSpace();
    // Anything but white space after the value makes the whole text invalid.
    if (!value || at_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  // Bounds the recursion, so deeply nested input ends in a refusal and not in an exhausted stack.
  // The outermost value has depth 0.
  static constexpr int kMaxDepth = 64;

  void SkipSpace() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }
  bool Take(char c) {
    SkipSpace();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  // Needs at_ within the text, since substr throws beyond the end; Item checks that first. What
  // follows the word is not looked at here: in "truex" the "x" is left for the caller, which finds
  // no comma, bracket or end there.
  bool Word(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // A value; a JSON null gives a Null marker (null_ set) the callers drop.
  std::optional<Value> Item(int depth) {
    // Cleared for every item, so the flag describes the item read last and callers must test it
    // before reading another.
    null_ = false;
    if (depth > kMaxDepth) return std::nullopt;
    SkipSpace();
    if (at_ >= text_.size()) return std::nullopt;
    const char c = text_[at_];
    if (c == '{') return Object(depth);
    if (c == '[') return List(depth);
    if (c == '"') {
      std::string s;
      if (!text::ReadJsonString(text_, &at_, &s)) return std::nullopt;
      return Value::String(std::move(s));
    }
    if (Word("true")) return Value::Boolean(true);
    if (Word("false")) return Value::Boolean(false);
    if (Word("null")) {
      null_ = true;
      return Value::Boolean(false);
    }
    // Whatever starts no other kind of value lands here, and Number refuses it when it holds no
    // digit. That is also how the "]" after a trailing comma in "[1,]" is rejected.
    return Number();
  }

  std::optional<Value> Object(int depth) {
    ++at_;
    Value dict = Value::Dictionary();
    if (Take('}')) return dict;
    do {
      SkipSpace();
      std::string key;
      if (at_ >= text_.size() || text_[at_] != '"' || !text::ReadJsonString(text_, &at_, &key) || !Take(':'))
        return std::nullopt;
      std::optional<Value> value = Item(depth + 1);
      if (!value) return std::nullopt;
      // A null member still has to parse, but its key is not stored: {"a":null,"b":1} yields a
      // dictionary with b alone.
      if (!null_) dict.Set(std::move(key), std::move(*value));
    } while (Take(','));
    // The last member may have been null. Left set, the flag would make the enclosing container
    // drop this whole dictionary.
    null_ = false;
    if (!Take('}')) return std::nullopt;
    return dict;
  }

  std::optional<Value> List(int depth) {
    ++at_;
    Value array = Value::Array();
    if (Take(']')) return array;
    do {
      std::optional<Value> value = Item(depth + 1);
      if (!value) return std::nullopt;
      if (!null_) array.Append(std::move(*value));
    } while (Take(','));
    // Cleared for the same reason as in Object: in [[null]] the inner list must survive as an
    // empty array.
    null_ = false;
    if (!Take(']')) return std::nullopt;
    return array;
  }

  // Collects characters loosely and lets the conversion judge them: "1.2.3" is gathered whole, but
  // strtod stops at the second point and the text is refused.
  std::optional<Value> Number() {
    const size_t start = at_;
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    bool whole = true, digits = false;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c >= '0' && c <= '9') {
        digits = true;
      } else if (c == '.' || c == 'e' || c == 'E' || ((c == '+' || c == '-') && at_ > start)) {
        whole = false;
      } else {
        break;
      }
      ++at_;
    }
    if (!digits) return std::nullopt;
    const std::string number(text_.substr(start, at_ - start));
    char* end = nullptr;
    if (whole) {
      // strtoll sets errno on overflow but does not clear it on success, so an old error would
      // otherwise count against this number.
      errno = 0;
      const long long v = strtoll(number.c_str(), &end, 10);
      if (*end == 0 && errno == 0) return Value::Integer(v);
    }
    // Also takes whole numbers beyond 64 bits: 9223372036854775808 overflows strtoll and becomes a
    // real.
    const double d = strtod(number.c_str(), &end);
    if (*end != 0) return std::nullopt;
    return Value::Real(d);
  }

  std::string_view text_;
  size_t at_ = 0;
  bool null_ = false;
};

}  // namespace

std::string ValueToJson(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kDictionary: {
      std::string out = "{";
      for (size_t i = 0; i < value.keys().size(); ++i) {
        // A length above 1 means something follows the opening brace, so a comma is due; no
        // separate first-member flag is needed.
        if (out.size() > 1) out += ',';
        text::AppendJsonString(value.keys()[i], &out);
        out += ':' + ValueToJson(value.items()[i]);
      }
      return out + "}";
    }
    case Value::Kind::kArray: {
      std::string out = "[";
      for (const Value& item : value.items()) {
        if (out.size() > 1) out += ',';
        out += ValueToJson(item);
      }
      return out + "]";
    }
    case Value::Kind::kString:
      return text::JsonString(value.text());
    case Value::Kind::kInteger:
      return std::to_string(value.integer());
    case Value::Kind::kReal:
      return text::JsonNumber(value.real());
    case Value::Kind::kData: {
      std::string base64;
      plist::AppendBase64(value.data().data(), value.data().size(), &base64);
      return text::JsonString(base64);
    }
    case Value::Kind::kBoolean:
      return value.boolean() ? "true" : "false";
    case Value::Kind::kDate: {
      // Seconds since 2001-01-01T00:00:00Z.
      const time_t t = time_t(std::floor(value.real())) + 978307200;
      // Flooring, not truncating, keeps times before 2001 in the right second: -0.5 becomes
      // 2000-12-31T23:59:59Z. gmtime_r fills this local struct, not a shared one.
      struct tm utc;
      gmtime_r(&t, &utc);
      char iso[32];
      strftime(iso, sizeof iso, "%Y-%m-%dT%H:%M:%SZ", &utc);
      return text::JsonString(iso);
    }
  }
  return "null";
}

std::optional<Value> ParseJson(std::string_view text) { return Reader(text).Document(); }

}  // namespace movie_export
