// The characters XML 1.0 text may carry, shared by the writer (which refuses
// what it cannot write) and the reader (which refuses what the format
// forbids).
#ifndef PLATFORM_PLIST_XML_CHARS_H_
#define PLATFORM_PLIST_XML_CHARS_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/text/utf8.h"

namespace plist {

/// True for the code points of the XML 1.0 Char production: tab, line feed,
/// carriage return, U+0020..U+D7FF, U+E000..U+FFFD and U+10000..U+10FFFF.
constexpr bool IsXmlChar(uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

/// Length of the XML character that starts at text[at] (a byte of 0x80 or
/// above): a well formed UTF-8 sequence, read by the one UTF-8 rule, of a
/// code point IsXmlChar accepts (so not U+FFFE or U+FFFF); 0 otherwise.
inline size_t XmlCharLength(std::string_view text, size_t at) {
  const text::Utf8Char c = text::DecodeUtf8(text, at);
  return c.valid && IsXmlChar(c.code_point) ? c.length : 0;
}

}  // namespace plist

#endif  // PLATFORM_PLIST_XML_CHARS_H_
