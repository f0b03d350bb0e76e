// XML property lists, version 1.0.
//
// Written form (what WriteXml produces):
//   <?xml version="1.0" encoding="UTF-8"?>\n
//   <plist version="1.0">\n
//   VALUE\n
//   </plist>\n
// with no DOCTYPE line. Dictionaries as <dict><key>K</key>VALUE...</dict>
// (keys in byte order), arrays as <array>...</array>, strings as
// <string>...</string> with &, < and > escaped (and a carriage return as
// &#13;, which a reader would otherwise turn into a line feed), integers as
// <integer> in decimal, reals as <real> (the shortest text that reads back
// to the same double; "nan", "inf", "-inf" for the special values), data as
// <data> in Base64 without line breaks, booleans as <true/> and <false/>,
// dates as <date>YYYY-MM-DDTHH:MM:SSZ</date> (UTC, the seconds rounded
// down). Empty containers are <dict/>, <array/>.
//
// Reading accepts what any standard writer produces (with or without a
// DOCTYPE, indented or not, CDATA, comments) and rejects everything else:
// malformed XML, text that is not UTF-8 or holds a character XML forbids, a
// declared encoding other than UTF-8, a '&' that starts no reference, an
// entity other than the five predefined ones (whatever a DOCTYPE declares),
// a character reference to a character XML forbids (&#0; included), a
// repeated attribute, text before or after the root element, unknown
// elements, a <key> without a value, Base64 that does not decode, integers
// outside the 64-bit signed and unsigned ranges, containers nested deeper
// than kMaxDepth, a root other than <plist> holding one value.
// Whitespace-only text is kept inside <string> and <key> and skipped between
// elements; numbers and dates may be surrounded by whitespace. Integers are
// decimal with an optional sign or 0x hexadecimal; those from 2^63 to
// 2^64 - 1 read as unsigned 64-bit numbers. Reals are decimal or exponent
// notation, nan, inf or infinity; dates must have the full form above. A
// repeated key replaces the earlier value. Nothing is ever fetched.
//
// Memory: what a read allocates (the element tree, the values, and the copy
// of the input that ReadXml makes) stays within kReadMemoryFactor times the
// input's length plus kReadMemoryAllowance; a document that would need more
// (many tiny values, which cost far more than their text) is refused, as is
// any read during which an allocation fails. The in-place forms add nothing
// to the buffer the caller already holds.
#ifndef PLATFORM_PLIST_XML_H_
#define PLATFORM_PLIST_XML_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/files/output_file.h"
#include "platform/files/read_file.h"
#include "platform/plist/value.h"

namespace plist {

constexpr int kMaxDepth = 256;
constexpr size_t kReadMemoryFactor = 3;
constexpr size_t kReadMemoryAllowance = size_t{64} << 20;

/// Serialises v into *out (replacing its contents). Fails (returns false,
/// *out empty, *error says why) when a string or key holds text XML 1.0
/// cannot carry: invalid UTF-8, a control character other than tab, line
/// feed and carriage return, or U+FFFE/U+FFFF. Also fails for what the
/// reader would refuse or the form cannot express: containers nested deeper
/// than kMaxDepth, a null entry, a date outside the years 1 to 9999.
bool WriteXml(const Value& v, std::string* out, std::string* error = nullptr);

/// Parses one property list. Returns null on any failure (*error says why).
ValuePtr ReadXml(const void* bytes, size_t length, std::string* error = nullptr);

/// Parses one property list whose top-level value must be a dictionary;
/// another top-level kind is a failure.
DictionaryPtr ReadXmlDictionary(const void* bytes, size_t length, std::string* error = nullptr);

/// Like ReadXml and ReadXmlDictionary, but parse the text where it lies:
/// buffer[0, length) is overwritten and holds nothing useful afterwards.
/// The values own their contents and outlive the buffer.
ValuePtr ReadXmlInPlace(void* buffer, size_t length, std::string* error = nullptr);
DictionaryPtr ReadXmlDictionaryInPlace(void* buffer, size_t length, std::string* error = nullptr);

/// Writes d to the file at path as an XML property list, whole and durable
/// or not at all (see platform/files/output_file.h: a link or another
/// special file at path is refused, not followed).
bool WriteDictionaryFile(const std::string& path, const Dictionary& d, std::string* error = nullptr,
                         files::DirectoryTrust trust = files::DirectoryTrust::kFollowLinks);

/// Reads the dictionary stored in the file at path, a regular file no
/// larger than kind allows (see platform/files/read_file.h); null on
/// failure, *error saying why.
DictionaryPtr ReadDictionaryFile(const std::string& path, std::string* error = nullptr,
                                 const files::ReadKind& kind = files::kPropertyListFile);

}  // namespace plist

#endif  // PLATFORM_PLIST_XML_H_
