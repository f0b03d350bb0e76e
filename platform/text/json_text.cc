/*
 * Writes and reads JSON text, building each result by appending to a caller's or an object's
 * string. String writing and reading share one scheme: an index walks the bytes while `run` marks
 * where the uncopied stretch begins, so unchanged text is copied in one append and only bytes that
 * must change are handled singly. Bytes from 0x80 up go through DecodeUtf8 in both directions.
 * JsonObject puts each key in place first and then appends its value; the closing brace is never
 * stored, so members can still be added after Text().
 */
#include "platform/text/json_text.h"

#include <charconv>
#include <cmath>

#include "platform/text/utf8.h"

namespace text {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

void AppendEscape(uint32_t c, std::string* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '"':
      out->append("\\\"");
      return;
    case '\\':
      out->append("\\\\");
      return;
    case '\n':
      out->append("\\n");
      return;
    case '\r':
      out->append("\\r");
      return;
    case '\t':
      out->append("\\t");
      return;
    case '\b':
      out->append("\\b");
      return;
    case '\f':
      out->append("\\f");
      return;
    default:
      out->append("\\u00");
      out->push_back(kHex[(c >> 4) & 0xF]);
      out->push_back(kHex[c & 0xF]);
  }
}

// The value of four hex digits at text[at]; false when they are not there.
bool Hex4(std::string_view text, size_t at, uint32_t* value) {
  if (at + 4 > text.size()) return false;
  *value = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = uint32_t(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = uint32_t(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = uint32_t(c - 'A' + 10);
    } else {
      return false;
    }
    *value = *value << 4 | digit;
  }
  return true;
}

}  // namespace

void AppendJsonString(std::string_view text, std::string* out) {
  out->push_back('"');
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t at = 0; at < text.size();) {
    const auto b = static_cast<unsigned char>(text[at]);
    // DEL (0x7F) is left out of this range so that it reaches AppendEscape below.
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      ++at;
      continue;
    }
    if (b < 0x80) {
      out->append(text, run, at - run);
      AppendEscape(b, out);
      run = ++at;
      continue;
    }
    const Utf8Char c = DecodeUtf8(text, at);
    if (!c.valid || c.code_point <= 0x9F) {
      out->append(text, run, at - run);
      if (c.valid) {
        AppendEscape(c.code_point, out);
      } else {
        out->append(kReplacement);
      }
      run = at + c.length;
    }
    at += c.length;
  }
  out->append(text, run, text.size() - run);
  out->push_back('"');
}

std::string JsonString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  AppendJsonString(text, &out);
  return out;
}

std::string JsonNumber(double v) {
  if (!std::isfinite(v)) return "null";
  char text[32];
  // to_chars writes no terminating null, so the length has to come from end.ptr. The longest
  // shortest form of a double takes 24 characters, which fits the buffer.
  const std::to_chars_result end = std::to_chars(text, text + sizeof text, v, std::chars_format::general);
  return std::string(text, end.ptr);
}

// The byte at *at is skipped without a check, so the caller must have seen the quote. Text is
// appended to *out, not assigned, and a failed read can leave part of the string there.
bool ReadJsonString(std::string_view text, size_t* at, std::string* out) {
  size_t i = *at + 1;  // past the opening quote
  size_t run = i;      // start of the bytes not yet copied
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == '"') {
      out->append(text, run, i - run);
      *at = i + 1;
      return true;
    }
    if (b < 0x20) return false;
    if (b >= 0x80) {
      const Utf8Char c = DecodeUtf8(text, i);
      if (!c.valid) {
        out->append(text, run, i - run);
        out->append(kReplacement);
        run = i + c.length;
      }
      i += c.length;
      continue;
    }
    if (b != '\\') {
      ++i;
      continue;
    }
    // The plain bytes before the backslash must go out before the decoded character does, to keep
    // the order; `run` restarts after the escape.
    out->append(text, run, i - run);
    if (++i >= text.size()) return false;
    const char e = text[i++];
    switch (e) {
      case '"':
      case '\\':
      case '/':
        out->push_back(e);
        break;
      case 'b':
        out->push_back('\b');
        break;
      case 'f':
        out->push_back('\f');
        break;
      case 'n':
        out->push_back('\n');
        break;
      case 'r':
        out->push_back('\r');
        break;
      case 't':
        out->push_back('\t');
        break;
      case 'u': {
        uint32_t cp;
        if (!Hex4(text, i, &cp)) return false;
        i += 4;
        uint32_t low;
        if (cp >= 0xD800 && cp <= 0xDBFF && text.substr(i, 2) == "\\u" && Hex4(text, i + 2, &low) &&
            low >= 0xDC00 && low <= 0xDFFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        }
        AppendUtf8(cp, out);  // a lone surrogate becomes U+FFFD
        break;
      }
      default:
        return false;
    }
    run = i;
  }
  return false;
}

void JsonObject::Key(std::string_view key) {
  // text_ starts as "{", so a size above 1 means a member is already there and needs a comma.
  // Repeated keys are not detected.
  if (text_.size() > 1) text_ += ',';
  AppendJsonString(key, &text_);
  text_ += ':';
}

JsonObject& JsonObject::Add(std::string_view key, std::string_view value) {
  Key(key);
  AppendJsonString(value, &text_);
  return *this;
}

JsonObject& JsonObject::Add(std::string_view key, int64_t number) {
  Key(key);
  text_ += std::to_string(number);
  return *this;
}

JsonObject& JsonObject::AddReal(std::string_view key, double number) {
  Key(key);
  text_ += JsonNumber(number);
  return *this;
}

JsonObject& JsonObject::AddBool(std::string_view key, bool value) {
  Key(key);
  text_ += value ? "true" : "false";
  return *this;
}

JsonObject& JsonObject::AddRaw(std::string_view key, std::string_view json) {
  Key(key);
  text_ += json;
  return *this;
}

}  // namespace text
