// The one reading of UTF-8 that every text rule shares: the terminal form,
// JSON strings and the XML writer and reader. Well formed means what the
// Unicode standard says: shortest form only, no surrogate (U+D800..U+DFFF),
// nothing past U+10FFFF.
#ifndef PLATFORM_TEXT_UTF8_H_
#define PLATFORM_TEXT_UTF8_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace text {

/// One character read from a byte string.
struct Utf8Char {
  uint32_t code_point = 0;  // meaningful only when valid
  size_t length = 0;        // bytes taken, at least 1
  bool valid = false;
};

/// Reads the character that starts at text[at] (at < text.size()). A well
/// formed sequence gives its code point and length. Anything else (a lone
/// continuation byte, an overlong form, a surrogate, a value past U+10FFFF,
/// a sequence cut short, a byte that never starts one) gives valid = false
/// and as length the maximal subpart: the bytes that still began a well
/// formed sequence when it went wrong, at least one. One U+FFFD stands for
/// each such subpart, as every standard decoder does it.
inline Utf8Char DecodeUtf8(std::string_view text, size_t at) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + at;
  const size_t available = text.size() - at;
  const unsigned char c = s[0];
  if (c < 0x80) return {c, 1, true};
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 3;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;  // overlong below U+0800
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 4;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;  // overlong below U+10000
    if (c == 0xF4) hi = 0x8F;  // past U+10FFFF
  } else {
    return {0, 1, false};
  }
  for (size_t i = 1; i < need; ++i) {
    const unsigned char low = i == 1 ? lo : 0x80, high = i == 1 ? hi : 0xBF;
    if (i >= available || s[i] < low || s[i] > high) return {0, i, false};
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  return {cp, need, true};
}

/// Appends the UTF-8 form of code_point (a Unicode scalar value: at most
/// U+10FFFF and no surrogate; anything else becomes U+FFFD).
void AppendUtf8(uint32_t code_point, std::string* out);

/// True when the whole of text is well formed UTF-8.
bool IsUtf8(std::string_view text);

/// text with every maximal subpart that is not UTF-8 replaced by U+FFFD.
std::string ToValidUtf8(std::string_view text);

}  // namespace text

#endif  // PLATFORM_TEXT_UTF8_H_
