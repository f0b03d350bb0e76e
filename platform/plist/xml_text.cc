/*
 * Screens and decodes the text of an XML document in two stages. CheckDocumentText walks the raw
 * bytes before parsing and stops at the first malformed or forbidden character. AppendDecoded
 * later expands the references the parser left as written, applying the same character rule again
 * because a reference can name a character the byte check never saw.
 */
#include "platform/plist/xml_text.h"

#include <cstdint>

#include "platform/plist/xml_chars.h"

namespace plist {
namespace {

bool Fail(std::string* error, std::string message) {
  *error = std::move(message);
  return false;
}

// The text between "&#" or "&#x" and ';' as a code point; false when it is
// empty, holds another character or exceeds U+10FFFF.
bool ParseCharacterReference(std::string_view digits, int base, uint32_t* out) {
  if (digits.empty()) return false;
  uint32_t c = 0;
  for (char d : digits) {
    uint32_t v;
    if (d >= '0' && d <= '9') {
      v = uint32_t(d - '0');
    } else if (base == 16 && d >= 'a' && d <= 'f') {
      v = uint32_t(d - 'a' + 10);
    } else if (base == 16 && d >= 'A' && d <= 'F') {
      v = uint32_t(d - 'A' + 10);
    } else {
      return false;
    }
    c = c * uint32_t(base) + v;
    // Checking after each digit keeps c from wrapping: the largest value carried on, 0x10FFFF,
    // gives at most 0x10FFFFFF in the next hexadecimal step.
    if (c > 0x10FFFF) return false;
  }
  *out = c;
  return true;
}

// Bytes that may occur between '&' and ';': ASCII name characters and '#'.
// Entity names beyond ASCII are not defined here either, so stopping at
// them loses nothing.
bool IsReferenceByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#' || c == '_' ||
         c == '-' || c == '.' || c == ':';
}

}  // namespace

bool CheckDocumentText(const char* bytes, size_t length, std::string* error) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes);
  size_t i = 0;
  while (i < length) {
    const unsigned char c = s[i];
    if (c >= 0x20 && c < 0x80) {
      ++i;
      continue;
    }
    if (c < 0x80) {
      if (c == '\t' || c == '\n' || c == '\r') {
        ++i;
        continue;
      }
      // NUL is refused here too; the reader takes parsed text as C strings, which would end at it.
      return Fail(error, "control character " + std::to_string(c) + " at byte " + std::to_string(i));
    }
    const size_t n = XmlCharLength(std::string_view(bytes, length), i);
    if (n == 0) return Fail(error, "malformed UTF-8 or a character XML forbids at byte " + std::to_string(i));
    i += n;
  }
  return true;
}

// *out is appended to, not cleared, so one string can gather several runs; after a failure it may
// hold part of the text.
bool AppendDecoded(std::string_view raw, bool in_attribute, std::string* out, std::string* error) {
  size_t run = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '<' && in_attribute) return Fail(error, "'<' in an attribute value");
    if (raw[i] != '&') continue;
    // For a&lt;b this copies a; then '<' is added, run becomes 5 and the final append copies b.
    out->append(raw, run, i - run);
    size_t end = i + 1;
    while (end < raw.size() && IsReferenceByte(raw[end])) ++end;
    if (end == raw.size() || raw[end] != ';' || end == i + 1)
      return Fail(error, "'&' that starts no reference");
    const std::string_view name = raw.substr(i + 1, end - i - 1);
    if (!name.empty() && name[0] == '#') {
      // Only a lower-case x selects hexadecimal; &#X41; is read as decimal and fails at the X.
      const bool hex = name.size() > 1 && name[1] == 'x';
      uint32_t c;
      if (!ParseCharacterReference(name.substr(hex ? 2 : 1), hex ? 16 : 10, &c)) {
        return Fail(error, "malformed character reference &" + std::string(name) + ";");
      }
      if (!IsXmlChar(c)) {
        return Fail(error, "reference to a character XML forbids &" + std::string(name) + ";");
      }
      text::AppendUtf8(c, out);
    } else if (name == "amp") {
      out->push_back('&');
    } else if (name == "lt") {
      out->push_back('<');
    } else if (name == "gt") {
      out->push_back('>');
    } else if (name == "quot") {
      out->push_back('"');
    } else if (name == "apos") {
      out->push_back('\'');
    } else {
      return Fail(error, "undefined entity &" + std::string(name) + ";");
    }
    // Resuming past the ';' means expanded text is not scanned again: &amp;lt; gives the four
    // characters &lt; and not '<'.
    i = end;
    run = end + 1;
  }
  out->append(raw, run, std::string_view::npos);
  return true;
}

}  // namespace plist
