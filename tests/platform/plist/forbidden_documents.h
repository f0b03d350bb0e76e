// Documents that the XML property-list format forbids and a careless reader
// accepts: xml_reader_test.cc checks that ReadXml refuses each, and
// plistlib_test.cc that an independent standard reader refuses them too.
#ifndef TESTS_PLATFORM_PLIST_FORBIDDEN_DOCUMENTS_H_
#define TESTS_PLATFORM_PLIST_FORBIDDEN_DOCUMENTS_H_

#include <string>
#include <vector>

namespace plist_test {

// Puts body between the tags byte for byte, without escaping, so a row can hold malformed markup
// or bytes that are not UTF-8. Rows about the declaration, the DOCTYPE or the attributes of plist
// spell out their whole text instead.
inline std::string Doc(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>";
}

// One document and what is expected of it. xml is a std::string rather than a C string because a
// document may contain a literal NUL, and name labels the row when a check fails.
struct ForbiddenDocument {
  const char* name;
  std::string xml;
  const char* error;  // a fragment of the message ReadXml gives
};

// When adding a row, remember that a C++ hex escape takes in every hex digit after it, so text
// such as "\x01b" needs splitting into two literals. Some bytes here are well-formed in shape but
// still forbidden: C0 AF is a two-byte spelling of '/', and ED A0 80 encodes the surrogate U+D800.
// A declared entity counts as undefined too, since entity declarations are not honoured.
inline std::vector<ForbiddenDocument> ForbiddenDocuments() {
  // If the reference became a real NUL, code that treats the key as a C string would see only
  // ZRExpType, a different key from the one in the document.
  const std::string nul_in_key = "<dict><key>ZRExpType&#0;junk</key><string>Export</string></dict>";
  return {
      {"NUL reference in a string", Doc("<string>Trip&#0;/../../x</string>"), "character XML forbids &#0;"},
      {"NUL reference in a key", Doc(nul_in_key), "character XML forbids &#0;"},
      {"control character reference", Doc("<string>&#1;</string>"), "character XML forbids &#1;"},
      {"surrogate reference", Doc("<string>&#xD800;</string>"), "character XML forbids &#xD800;"},
      {"U+FFFE reference", Doc("<string>&#xFFFE;</string>"), "character XML forbids &#xFFFE;"},
      {"reference beyond Unicode", Doc("<string>&#x110000;</string>"), "malformed character reference"},
      {"upper-case X reference", Doc("<string>&#X41;</string>"), "malformed character reference"},
      {"invalid UTF-8 byte", Doc("<string>\xff</string>"), "malformed UTF-8"},
      {"truncated UTF-8", Doc("<string>\xc3</string>"), "malformed UTF-8"},
      {"overlong UTF-8", Doc("<string>\xc0\xaf</string>"), "malformed UTF-8"},
      {"encoded surrogate", Doc("<dict><key>\xed\xa0\x80</key><true/></dict>"), "malformed UTF-8"},
      {"invalid UTF-8 in a comment", Doc("<!-- \xfe --><true/>"), "malformed UTF-8"},
      {"literal control character", Doc("<string>a\x01</string>"), "control character 1"},
      {"literal NUL", Doc(std::string("<string>a\0b</string>", 18)), "control character 0"},
      {"bare ampersand", Doc("<string>a & b</string>"), "'&' that starts no reference"},
      {"ampersand at the end", Doc("<string>&</string>"), "'&' that starts no reference"},
      {"reference without semicolon", Doc("<string>&amp</string>"), "'&' that starts no reference"},
      {"undefined entity", Doc("<string>&nope;</string>"), "undefined entity &nope;"},
      {"declared entity",
       "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY boom \"BOOM\">]>"
       "<plist><string>&boom;</string></plist>",
       "undefined entity &boom;"},
      {"text after </plist>", Doc("<true/>") + "junk", "text after </plist>"},
      {"text before <plist>", "junk<plist><true/></plist>", "text before <plist>"},
      {"declaration not first", "\n<?xml version=\"1.0\"?><plist><true/></plist>",
       "XML declaration after the start"},
      {"repeated attribute", "<plist version=\"1.0\" version=\"1.0\"><true/></plist>",
       "attribute version repeated in <plist>"},
      {"repeated attribute on a value", Doc("<string a=\"1\" a=\"2\">x</string>"),
       "attribute a repeated in <string>"},
      {"undefined entity in an attribute", "<plist version=\"&nope;\"><true/></plist>", "undefined entity"},
      {"'<' in an attribute", "<plist version=\"<\"><true/></plist>", "'<' in an attribute value"},
  };
}

}  // namespace plist_test

#endif  // TESTS_PLATFORM_PLIST_FORBIDDEN_DOCUMENTS_H_
