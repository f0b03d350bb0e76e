// Base64 with the standard alphabet (A-Z a-z 0-9 + /) and '=' padding, the
// text form of <data> in XML property lists.
//
// Encoding: every 3 input bytes become 4 characters, most significant bits
// first; a final group of 1 or 2 bytes becomes 2 or 3 characters followed by
// "==" or "=". The encoder writes no line breaks.
//
// Decoding accepts what standard writers produce: the text may be broken
// into lines and indented (space, tab, line feed, carriage return, form feed
// and vertical tab are skipped anywhere), and the final group may carry its
// padding or omit it. Everything else fails: any other character, a final
// group of a single character, padding that does not complete its group, or
// characters after the padding.
#ifndef PLATFORM_PLIST_BASE64_H_
#define PLATFORM_PLIST_BASE64_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plist {

/// Number of characters AppendBase64 writes for length input bytes.
constexpr size_t Base64EncodedLength(size_t length) { return (length + 2) / 3 * 4; }

/// Appends the encoding of bytes[0, length) to *out.
void AppendBase64(const uint8_t* bytes, size_t length, std::string* out);

/// Decodes text into *out (replacing its contents). Returns false when the
/// text is not Base64 as described above; *out is then unspecified.
bool DecodeBase64(std::string_view text, std::vector<uint8_t>* out);

}  // namespace plist

#endif  // PLATFORM_PLIST_BASE64_H_
