// What the reader demands of the text of a document, beyond what pugixml
// checks: the bytes are UTF-8 holding only XML characters, and every '&'
// starts one of the five predefined entity references or a character
// reference to an XML character.
#ifndef PLATFORM_PLIST_XML_TEXT_H_
#define PLATFORM_PLIST_XML_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace plist {

/// Checks bytes[0, length) as a whole: well-formed UTF-8 (a byte order mark
/// included) and only characters XML 1.0 allows. On failure *error says
/// what and where.
bool CheckDocumentText(const char* bytes, size_t length, std::string* error);

/// Appends raw character data to *out with its references expanded: &amp;
/// &lt; &gt; &quot; &apos;, &#DIGITS; and &#xHEX;. Fails (*error says why)
/// on a '&' that starts nothing of these, on a reference to a character XML
/// forbids (U+0000, other control characters, surrogates, U+FFFE, U+FFFF,
/// anything above U+10FFFF) and, when in_attribute, on a literal '<'.
bool AppendDecoded(std::string_view raw, bool in_attribute, std::string* out, std::string* error);

}  // namespace plist

#endif  // PLATFORM_PLIST_XML_TEXT_H_
