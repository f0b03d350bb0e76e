/*
 * Parses one JSON text into property-list values by recursive descent. Document starts Value,
 * which picks a method by the next character; Object and List call Value again for their contents.
 * All methods move the shared position at_ forward and never back up after a failure: a null
 * pointer or false is passed up and ends the whole parse.
 */
#include "movie_export/json_reader.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace movie_export {

namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Anything but white space after the value makes the text invalid, so two values in a row are
  // refused.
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
  // Leaves the position at the next character that is not white space even when it is not c, so
  // callers can go on to test for another.
  bool Take(char c) {
    SkipSpace();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  // Looks at no character beyond the word. In "truex" the word matches, and the leftover x then
  // fails in the caller.
  bool Word(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // A value; a JSON null gives a Null marker (null_ set) the callers drop.
  plist::ValuePtr Value(int depth) {
    // Cleared on entry, so after a return the flag speaks of the value just read and not of an
    // earlier one.
    null_ = false;
    // Bounds the recursion, and with it the stack that nested input can use. The outermost value
    // has depth 0, so depth 64 is still read and 65 is refused.
    if (depth > kMaxDepth) return nullptr;
    SkipSpace();
    if (at_ >= text_.size()) return nullptr;
    const char c = text_[at_];
    if (c == '{') return Object(depth);
    if (c == '[') return List(depth);
    if (c == '"') {
      std::string s;
      if (!String(&s)) return nullptr;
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
      // The quote must be checked before String is called, because String skips one character
      // without looking at it. This also refuses a comma right before the closing brace.
      if (at_ >= text_.size() || text_[at_] != '"' || !String(&key) || !Take(':')) return nullptr;
      plist::ValuePtr value = Value(depth + 1);
      if (!value) return nullptr;
      if (!null_) dict->Set(std::move(key), std::move(value));
    } while (Take(','));
    // A null as last member leaves the flag set, and the enclosing container would then drop this
    // whole dictionary. With the reset, {"a":{"b":null}} keeps "a" as an empty dictionary.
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
    // Reset for the same reason as in Object: [[null]] gives an array holding an empty array.
    null_ = false;
    return Take(']') ? array : nullptr;
  }

  // Gathers the characters a number may contain and leaves the check of their order to strtoll and
  // strtod, which must use up all of them: 1.5.2 stops at the second point and fails. Characters
  // that start no value end up here too and fail for want of digits.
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
    // strtoll and strtod need a terminating zero, which a string_view does not promise.
    const std::string number(text_.substr(start, at_ - start));
    char* end = nullptr;
    if (whole) {
      // strtoll reports overflow through errno but does not clear it on success. A whole number
      // beyond 64 bits, such as 9223372036854775808, falls through and becomes a real.
      errno = 0;
      const long long v = strtoll(number.c_str(), &end, 10);
      if (*end == 0 && errno == 0) return plist::Number::SInt64(v);
    }
    const double d = strtod(number.c_str(), &end);
    if (*end != 0) return nullptr;
    return plist::Number::Float64(d);
  }

  // Takes code points up to 0x10FFFF. For example 0xE9 falls in the two-byte range and gives C3
  // A9.
  static void AppendUtf8(uint32_t cp, std::string* out) {
    if (cp < 0x80) {
      *out += char(cp);
    } else if (cp < 0x800) {
      *out += char(0xC0 | (cp >> 6));
      *out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *out += char(0xE0 | (cp >> 12));
      *out += char(0x80 | ((cp >> 6) & 0x3F));
      *out += char(0x80 | (cp & 0x3F));
    } else {
      *out += char(0xF0 | (cp >> 18));
      *out += char(0x80 | ((cp >> 12) & 0x3F));
      *out += char(0x80 | ((cp >> 6) & 0x3F));
      *out += char(0x80 | (cp & 0x3F));
    }
  }

  bool Hex4(uint32_t* cp) {
    if (at_ + 4 > text_.size()) return false;
    *cp = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      *cp <<= 4;
      if (c >= '0' && c <= '9')
        *cp |= uint32_t(c - '0');
      else if (c >= 'a' && c <= 'f')
        *cp |= uint32_t(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        *cp |= uint32_t(c - 'A' + 10);
      else
        return false;
    }
    return true;
  }

  // Expects the position on the opening quote and leaves it after the closing one. Unescaped bytes
  // are copied as they are; an unknown escape or a missing closing quote fails.
  bool String(std::string* out) {
    ++at_;  // the opening quote
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return true;
      if (c != '\\') {
        *out += c;
        continue;
      }
      if (at_ >= text_.size()) return false;
      const char e = text_[at_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          *out += e;
          break;
        case 'b':
          *out += '\b';
          break;
        case 'f':
          *out += '\f';
          break;
        case 'n':
          *out += '\n';
          break;
        case 'r':
          *out += '\r';
          break;
        case 't':
          *out += '\t';
          break;
        case 'u': {
          uint32_t cp = 0;
          if (!Hex4(&cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00 && text_.substr(at_, 2) == "\\u") {
            at_ += 2;
            uint32_t low = 0;
            if (!Hex4(&low) || low < 0xDC00 || low >= 0xE000) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
          }
          AppendUtf8(cp, out);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  // A view, not a copy: the caller's text must stay alive while the Reader works.
  std::string_view text_;
  size_t at_ = 0;
  bool null_ = false;
};

}  // namespace

plist::ValuePtr ParseJson(std::string_view text) { return Reader(text).Document(); }

}  // namespace movie_export
