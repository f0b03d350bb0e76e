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

namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  plist::ValuePtr Document() {
    plist::ValuePtr value = Value(0);
    SkipSpace();
    return value && at_ == text_.size() ? value : nullptr;
  }

 private:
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
  bool Word(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // A value; a JSON null gives a Null marker (null_ set) the callers drop.
  plist::ValuePtr Value(int depth) {
    null_ = false;
    if (depth > kMaxDepth) return nullptr;
    SkipSpace();
    if (at_ >= text_.size()) return nullptr;
    const char c = text_[at_];
    if (c == '{') return Object(depth);
    if (c == '[') return List(depth);
    if (c == '"') {
      std::string s;
      if (!text::ReadJsonString(text_, &at_, &s)) return nullptr;
      return plist::MakeString(std::move(s));
    }
    if (Word("true")) return std::make_shared<plist::Boolean>(true);
    if (Word("false")) return std::make_shared<plist::Boolean>(false);
    if (Word("null")) {
      null_ = true;
      return std::make_shared<plist::Boolean>(false);
    }
    return Number();
  }

  plist::ValuePtr Object(int depth) {
    ++at_;
    auto dict = std::make_shared<plist::Dictionary>();
    if (Take('}')) return dict;
    do {
      SkipSpace();
      std::string key;
      if (at_ >= text_.size() || text_[at_] != '"' || !text::ReadJsonString(text_, &at_, &key) || !Take(':'))
        return nullptr;
      plist::ValuePtr value = Value(depth + 1);
      if (!value) return nullptr;
      if (!null_) dict->Set(std::move(key), std::move(value));
    } while (Take(','));
    null_ = false;
    return Take('}') ? dict : nullptr;
  }

  plist::ValuePtr List(int depth) {
    ++at_;
    auto array = std::make_shared<plist::Array>();
    if (Take(']')) return array;
    do {
      plist::ValuePtr value = Value(depth + 1);
      if (!value) return nullptr;
      if (!null_) array->Append(std::move(value));
    } while (Take(','));
    null_ = false;
    return Take(']') ? array : nullptr;
  }

  plist::ValuePtr Number() {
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
    if (!digits) return nullptr;
    const std::string number(text_.substr(start, at_ - start));
    char* end = nullptr;
    if (whole) {
      errno = 0;
      const long long v = strtoll(number.c_str(), &end, 10);
      if (*end == 0 && errno == 0) return plist::Number::SInt64(v);
    }
    const double d = strtod(number.c_str(), &end);
    if (*end != 0) return nullptr;
    return plist::Number::Float64(d);
  }

  std::string_view text_;
  size_t at_ = 0;
  bool null_ = false;
};

}  // namespace

std::string PlistToJson(const plist::Value& value) {
  switch (value.kind()) {
    case plist::Kind::kDictionary: {
      std::string out = "{";
      for (const auto& [key, item] : static_cast<const plist::Dictionary&>(value).entries()) {
        if (out.size() > 1) out += ',';
        text::AppendJsonString(key, &out);
        out += ':' + PlistToJson(*item);
      }
      return out + "}";
    }
    case plist::Kind::kArray: {
      std::string out = "[";
      for (const plist::ValuePtr& item : static_cast<const plist::Array&>(value).items()) {
        if (out.size() > 1) out += ',';
        out += PlistToJson(*item);
      }
      return out + "]";
    }
    case plist::Kind::kString:
      return text::JsonString(static_cast<const plist::String&>(value).text());
    case plist::Kind::kNumber: {
      const auto& n = static_cast<const plist::Number&>(value);
      return n.is_float() ? text::JsonNumber(n.float_value()) : std::to_string(n.int_value());
    }
    case plist::Kind::kData: {
      const auto& d = static_cast<const plist::Data&>(value);
      std::string base64;
      plist::AppendBase64(d.bytes().data(), d.length(), &base64);
      return text::JsonString(base64);
    }
    case plist::Kind::kBoolean:
      return static_cast<const plist::Boolean&>(value).value() ? "true" : "false";
    case plist::Kind::kDate: {
      // Seconds since 2001-01-01T00:00:00Z.
      const time_t t =
          time_t(std::floor(static_cast<const plist::Date&>(value).seconds_since_2001())) + 978307200;
      struct tm utc;
      gmtime_r(&t, &utc);
      char iso[32];
      strftime(iso, sizeof iso, "%Y-%m-%dT%H:%M:%SZ", &utc);
      return text::JsonString(iso);
    }
  }
  return "null";
}

plist::ValuePtr ParseJson(std::string_view text) { return Reader(text).Document(); }

}  // namespace movie_export
