/*
 * Feeds XML text to the property list reader and compares the resulting tree, or the error
 * message, with what each table row expects. Documents are mostly built with Doc and passed
 * through Read, and trees are compared by their Canonical forms, since comparing the pointers
 * would test identity and not content. Accepted and refused inputs sit in two tables, with further
 * tests for number kinds, the depth limit, error positions and the dictionary entry point. The
 * last two tests use inputs of a megabyte or more to check memory and running time.
 */
#include <gtest/gtest.h>

#include <limits>

#include "platform/plist/xml.h"
#include "tests/platform/plist/canonical.h"
#include "tests/platform/plist/forbidden_documents.h"

namespace {

using namespace plist_test;

// Builds a document with the given number of containers around leaf, outermost first: even levels
// are dictionaries, odd ones arrays. The closing loop runs backwards with the same parity test, so
// the tags match. Nested(2) puts <dict><key>k</key><array><true/></array></dict> in the document.
// A leaf that is itself a container adds one more level than the argument says.
std::string Nested(int levels, const char* leaf = "<true/>") {
  std::string open, close;
  for (int i = 0; i < levels; ++i) open += i % 2 ? "<array>" : "<dict><key>k</key>";
  for (int i = levels - 1; i >= 0; --i) close += i % 2 ? "</array>" : "</dict>";
  return Doc(open + leaf + close);
}

// Passes the length explicitly, so the reader does not depend on a terminating NUL. Without an
// error argument the reader gets a null pointer and must cope with it.
plist::ValuePtr Read(const std::string& xml, std::string* error = nullptr) {
  return plist::ReadXml(xml.data(), xml.size(), error);
}

struct AcceptCase {
  const char* name;
  std::string xml;
  plist::ValuePtr expected;
};

TEST(XmlReaderTest, AcceptsWhatStandardWritersProduce) {
  const double kInf = std::numeric_limits<double>::infinity();
  // Dates are seconds from 2001-01-01T00:00:00Z. 2000-02-29 lies 307 days earlier, 307 * 86400 =
  // 26524800, and 12:34:56 adds 45296, hence When(-26524800 + 45296). An integer above the signed
  // maximum becomes UInt64: 9223372036854775808 is 1 << 63. In the row with entities in data,
  // &#89; is the letter Y, so the reader has to decode Zm9vYmE=, which gives "fooba"; references
  // are therefore resolved before the Base64 is. Whitespace is kept in strings and keys, but
  // ignored around numbers and inside Base64.
  const AcceptCase cases[] = {
      {"indented, with DOCTYPE",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       "<!DOCTYPE plist PUBLIC \"-//Example//DTD PLIST 1.0//EN\" \"http://127.0.0.1:9/never-fetched.dtd\">\n"
       "<plist version=\"1.0\">\n<dict>\n\t<key>a</key>\n\t<array>\n\t\t<integer>1</integer>\n\t\t<true/>\n"
       "\t\t<false/>\n\t</array>\n\t<key>b</key>\n\t<dict/>\n</dict>\n</plist>\n",
       Dict({{"a", Arr({Int(1), Bool(true), Bool(false)})}, {"b", Dict({})}})},
      {"CRLF line ends", "<plist>\r\n<array>\r\n<string>x</string>\r\n</array>\r\n</plist>\r\n",
       Arr({Str("x")})},
      {"no declaration, no version", "<plist><true/></plist>", Bool(true)},
      {"UTF-8 byte order mark", "\xef\xbb\xbf<plist><string>\xc3\xa9</string></plist>", Str("\xc3\xa9")},
      {"blank string survives", Doc("<dict><key> </key><string> </string></dict>"), Dict({{" ", Str(" ")}})},
      {"surrounding whitespace survives", Doc("<string>\n  two  lines \n</string>"),
       Str("\n  two  lines \n")},
      {"empty forms",
       Doc("<array><string/><string></string><data/><dict></dict><dict>\n</dict><array>\n\t</array></array>"),
       Arr({Str(""), Str(""), Bytes(""), Dict({}), Dict({}), Arr({})})},
      {"CDATA", Doc("<string>a<![CDATA[<&> ]]>b</string>"), Str("a<&> b")},
      {"comments", Doc("<!-- c --><array><!-- c --><string>a<!-- c -->b</string></array>"), Arr({Str("ab")})},
      {"predefined entities and character references",
       Doc("<string>&amp;&lt;&gt;&quot;&apos;&#65;&#x20AC;</string>"), Str("&<>\"'A\xe2\x82\xac")},
      {"character references to every plane",
       Doc("<string>&#9;&#xA;&#13;&#x41;&#0065;&#xFFFD;&#xE000;&#x1F600;&#x10FFFF;</string>"),
       Str("\t\n\rAA\xef\xbf\xbd\xee\x80\x80\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf")},
      {"references in CDATA stay as written", Doc("<string><![CDATA[&#0;&nope;&]]></string>"),
       Str("&#0;&nope;&")},
      {"declaration in lower case, entities in a key and in data",
       "<?xml version='1.0' encoding='utf-8'?><plist><dict><key>a&#x26;b</key><data>Zm9v&#89;mE=</data>"
       "</dict></plist>\n",
       Dict({{"a&b", Bytes("fooba")}})},
      {"attributes ignored", Doc("<string xml:space=\"preserve\">x</string>"), Str("x")},
      {"integers",
       Doc("<array><integer>0</integer><integer>+5</integer><integer> -7\n</integer><integer>0x1F</integer>"
           "<integer>0X7fffffffffffffff</integer><integer>-9223372036854775808</integer>"
           "<integer>9223372036854775807</integer><integer>007</integer></array>"),
       Arr({Int(0), Int(5), Int(-7), Int(31), Int(std::numeric_limits<int64_t>::max()),
            Int(std::numeric_limits<int64_t>::min()), Int(std::numeric_limits<int64_t>::max()), Int(7)})},
      {"unsigned 64-bit integers",
       Doc("<array><integer>9223372036854775808</integer><integer>18446744073709551615</integer>"
           "<integer>0xFFFFFFFFFFFFFFFF</integer></array>"),
       Arr({plist::Number::UInt64(uint64_t{1} << 63), plist::Number::UInt64(UINT64_MAX),
            plist::Number::UInt64(UINT64_MAX)})},
      {"reals",
       Doc("<array><real>1</real><real>-1.0</real><real>.5</real><real>+2.5</real><real>1e+300</real>"
           "<real>5E-324</real><real>-0.0</real><real>inf</real><real>-inf</real><real>+Infinity</real>"
           "<real>-infinity</real><real>0.1</real></array>"),
       Arr({Real(1), Real(-1), Real(0.5), Real(2.5), Real(1e300), Real(5e-324), Real(-0.0), Real(kInf),
            Real(-kInf), Real(kInf), Real(-kInf), Real(0.1)})},
      {"nan", Doc("<array><real>nan</real><real>NaN</real></array>"),
       Arr({Real(std::numeric_limits<double>::quiet_NaN()), Real(std::numeric_limits<double>::quiet_NaN())})},
      {"Base64 wrapped and indented", Doc("<data>\n\tZm9v\n\tYmE=\n\t</data>"), Bytes("fooba")},
      {"Base64 without padding", Doc("<data>Zm9vYg</data>"), Bytes("foob")},
      {"Base64 split by a comment", Doc("<data>Zm9v<!-- c -->YmE=</data>"), Bytes("fooba")},
      {"dates",
       Doc("<array><date>2001-01-01T00:00:00Z</date><date>1970-01-01T00:00:00Z</date>"
           "<date>2000-02-29T12:34:56Z</date><date>0001-01-01T00:00:00Z</date></array>"),
       Arr({When(0), When(-978307200), When(-26524800 + 45296), When(-63113904000)})},
      {"duplicate key: last wins",
       Doc("<dict><key>a</key><integer>1</integer><key>a</key><string>2</string></dict>"),
       Dict({{"a", Str("2")}})},
      {"keys with markup", Doc("<dict><key>&lt;k&amp;&gt;</key><true/></dict>"),
       Dict({{"<k&>", Bool(true)}})},
      {"booleans with blank content", Doc("<array><true></true><false> </false></array>"),
       Arr({Bool(true), Bool(false)})},
  };
  // The checks do not abort the test, so one bad row still lets the rest run. The name in the
  // message tells which row failed.
  for (const AcceptCase& c : cases) {
    std::string error;
    plist::ValuePtr v = Read(c.xml, &error);
    EXPECT_TRUE(v) << c.name << ": " << error;
    EXPECT_EQ(Canonical(v), Canonical(c.expected)) << c.name;
  }
}

// The element decides the kind first, then the size: <real>1</real> stays a Float64 although it is
// a whole number, and an <integer> turns unsigned just when it exceeds the signed range, here by
// one.
TEST(XmlReaderTest, NumberKindsAfterReading) {
  auto v =
      Read(Doc("<array><integer>1</integer><real>1</real><integer>9223372036854775808</integer></array>"));
  ASSERT_TRUE(v);
  // This is a bare pointer into the tree that v owns, so v has to stay alive while it is used.
  const auto* a = plist::As<plist::Array>(v.get());
  EXPECT_EQ(plist::As<plist::Number>(a->at(0))->number_kind(), plist::NumberKind::kSInt64);
  EXPECT_EQ(plist::As<plist::Number>(a->at(1))->number_kind(), plist::NumberKind::kFloat64);
  EXPECT_EQ(plist::As<plist::Number>(a->at(2))->number_kind(), plist::NumberKind::kUInt64);
}

struct RejectCase {
  const char* name;
  std::string xml;
  const char* error;  // a fragment of the expected message
};

TEST(XmlReaderTest, Rejects) {
  // Two rows cut this document short: one drops its last three characters, the other stops just
  // before "State", in the middle of the string's text.
  const std::string good = Doc("<dict><key>status</key><string>ExportState</string></dict>");
  // The numeric rows sit right at the limits: 18446744073709551616 and 0x10000000000000000 are
  // both 2^64, one more than UInt64 holds, and -9223372036854775809 is one below the signed
  // minimum. In "Zm9vY" the fifth Base64 character carries six bits, too few for a byte, so it
  // cannot be a short final group. The 200000-level row expects the ordinary depth message, so the
  // limit has to stop the descent early and not after the whole input has been followed down. This
  // is a vector because more rows are added below.
  std::vector<RejectCase> cases = {
      {"empty input", "", "empty input"},
      {"only whitespace", " \n", "no root element"},
      {"not XML", "hello", "text before <plist>"},
      {"mismatched tags", Doc("<dict></array>"), "malformed XML"},
      {"unclosed element", "<plist><dict>", "malformed XML"},
      {"truncated in a tag", good.substr(0, good.size() - 3), "malformed XML"},
      {"truncated in text", good.substr(0, good.find("State")), "malformed XML"},
      {"two root elements", Doc("<true/>") + "<plist/>", "more than one root element"},
      {"root is not plist", "<dict/>", "root element <dict> is not <plist>"},
      {"no value", Doc(""), "no value in <plist>"},
      {"two values", Doc("<true/><false/>"), "more than one value in <plist>"},
      {"text beside the value", Doc("x<true/>"), "text inside <plist>"},
      {"unknown element", Doc("<dict><key>a</key><foo/></dict>"), "unknown element <foo>"},
      {"binary-only kind", Doc("<uid>1</uid>"), "unknown element <uid>"},
      {"key at the end", Doc("<dict><key>a</key></dict>"), "<key> without a value"},
      {"two keys in a row", Doc("<dict><key>a</key><key>b</key><true/></dict>"), "<key> without a value"},
      {"value without key", Doc("<dict><true/></dict>"), "<true> in <dict> without a <key>"},
      {"key outside a dictionary", Doc("<array><key>a</key></array>"), "<key> outside <dict>"},
      {"text in a dictionary", Doc("<dict>x<key>a</key><true/></dict>"), "text inside <dict>"},
      {"CDATA in an array", Doc("<array><![CDATA[x]]></array>"), "text inside <array>"},
      {"element in a string", Doc("<string>a<b/></string>"), "element <b> inside <string>"},
      {"element in a key", Doc("<dict><key><b/></key><true/></dict>"), "element <b> inside <key>"},
      {"text in a boolean", Doc("<true>yes</true>"), "text inside <true>"},
      {"bad Base64 character", Doc("<data>Zm9v*mFy</data>"), "<data> is not Base64"},
      {"Base64 of one character", Doc("<data>Zm9vY</data>"), "<data> is not Base64"},
      {"Base64 after padding", Doc("<data>Zg==Zg==</data>"), "<data> is not Base64"},
      {"integer overflow", Doc("<integer>18446744073709551616</integer>"),
       "<integer> is not a 64-bit integer"},
      {"integer underflow", Doc("<integer>-9223372036854775809</integer>"), "<integer> is not"},
      {"hex overflow", Doc("<integer>0x10000000000000000</integer>"), "<integer> is not"},
      {"huge integer", Doc("<integer>123456789012345678901234567890</integer>"), "<integer> is not"},
      {"empty integer", Doc("<integer/>"), "<integer> is not"},
      {"real as integer", Doc("<integer>1.5</integer>"), "<integer> is not"},
      {"two signs", Doc("<integer>+-1</integer>"), "<integer> is not"},
      {"signed hex", Doc("<integer>-0x1</integer>"), "<integer> is not"},
      {"hex without digits", Doc("<integer>0x</integer>"), "<integer> is not"},
      {"trailing junk", Doc("<integer>12a</integer>"), "<integer> is not"},
      {"real junk", Doc("<real>1.5.5</real>"), "<real> is not a number"},
      {"empty real", Doc("<real></real>"), "<real> is not a number"},
      {"real with two signs", Doc("<real>+-1</real>"), "<real> is not a number"},
      {"real out of range", Doc("<real>1e999</real>"), "<real> is not a number"},
      {"no leap day", Doc("<date>2001-02-29T00:00:00Z</date>"), "<date> is not"},
      {"date without zone", Doc("<date>2001-01-01T00:00:00</date>"), "<date> is not"},
      {"date with a space", Doc("<date>2001-01-01 00:00:00Z</date>"), "<date> is not"},
      {"month 13", Doc("<date>2001-13-01T00:00:00Z</date>"), "<date> is not"},
      {"hour 24", Doc("<date>2001-01-01T24:00:00Z</date>"), "<date> is not"},
      {"nested 257 deep", Nested(plist::kMaxDepth + 1), "containers nested deeper than 256"},
      {"nested very deep", Nested(200000), "containers nested deeper than 256"},
  };
  // The name and error fields are copied as pointers, so their text must outlive this loop; the
  // XML is copied into the row's own string.
  for (const ForbiddenDocument& f : ForbiddenDocuments()) cases.push_back({f.name, f.xml, f.error});
  for (const RejectCase& c : cases) {
    std::string error;
    EXPECT_FALSE(Read(c.xml, &error)) << c.name;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    // Searching backwards from position 0 can match just at the start, which makes this a prefix
    // test. The fragment above may stand anywhere in the message.
    EXPECT_EQ(error.rfind("ReadXml: ", 0), 0u) << c.name << ": " << error;
  }
}

TEST(XmlReaderTest, DepthLimitIsInclusive) {
  std::string error;
  EXPECT_TRUE(Read(Nested(plist::kMaxDepth), &error)) << error;
  // An empty container counts as a level too: kMaxDepth - 1 wrappers plus <array/> reach the limit
  // exactly and pass, while kMaxDepth wrappers plus <array/> are one too deep. A scalar leaf adds
  // nothing, so the call before this one passes with the full number of wrappers.
  EXPECT_TRUE(Read(Nested(plist::kMaxDepth - 1, "<array/>"), &error)) << error;
  EXPECT_FALSE(Read(Nested(plist::kMaxDepth, "<array/>")));
}

TEST(XmlReaderTest, ErrorNamesThePlace) {
  std::string error;
  const std::string xml = Doc("<dict><key>a</key><foo/></dict>");
  EXPECT_FALSE(Read(xml, &error));
  // The reported offset counts from the start of the whole document and points at the "<" of the
  // offending element. Looking it up with find keeps the test independent of the length of the
  // text that Doc puts in front.
  EXPECT_NE(error.find("at byte " + std::to_string(xml.find("<foo/>"))), std::string::npos) << error;
}

TEST(XmlReaderTest, ReadXmlDictionaryWantsADictionary) {
  const std::string array = Doc("<array/>");
  std::string error;
  // The same text is valid for ReadXml, so the refusal that follows comes from the dictionary
  // requirement and not from the document.
  EXPECT_TRUE(Read(array));
  EXPECT_FALSE(plist::ReadXmlDictionary(array.data(), array.size(), &error));
  EXPECT_NE(error.find("not a dictionary"), std::string::npos) << error;
  const std::string dict = Doc("<dict><key>k</key><string>v</string></dict>");
  plist::DictionaryPtr d = plist::ReadXmlDictionary(dict.data(), dict.size(), &error);
  ASSERT_TRUE(d);
  // Received dictionaries can be changed.
  d->Set("k", Str("changed"));
  EXPECT_EQ(plist::As<plist::String>(d->Find("k"))->text(), "changed");
  // A null pointer with length zero has to be refused as a failed read, without being
  // dereferenced.
  EXPECT_FALSE(plist::ReadXmlDictionary(nullptr, 0, &error));
}

// Tiny values cost far more than their text: a document dense enough to
// need more memory than its length allows is refused, not built.
TEST(XmlReaderTest, RefusesADocumentThatNeedsMoreMemoryThanItsLengthAllows) {
  // Each "<dict/>" takes 7 bytes, so 8 MiB of text asks for about 1.2 million dictionary objects.
  std::string body = "<array>";
  while (body.size() < (8u << 20)) body += "<dict/>";
  std::string error;
  EXPECT_FALSE(Read(Doc(body + "</array>"), &error));
  EXPECT_NE(error.find("out of memory"), std::string::npos) << error;
  // The same text as one string is cheap, and reads.
  EXPECT_TRUE(Read(Doc("<string>" + std::string(8u << 20, 'x') + "</string>"), &error)) << error;
}

// Many entries and long runs of text and comments read in linear time; a
// quadratic step would make this test run for minutes.
TEST(XmlReaderTest, LargeInputs) {
  // The keys repeat every 1000 entries, so 200000 entries leave 1000 in the dictionary. Each key
  // is replaced 199 times, which would be slow if a replacement had to search or copy all that
  // came before.
  std::string body = "<dict>";
  for (int i = 0; i < 200000; ++i)
    body += "<key>k" + std::to_string(i % 1000) + "</key><integer>" + std::to_string(i) + "</integer>";
  body += "</dict>";
  const plist::ValuePtr v = Read(Doc(body));
  const auto* d = plist::As<plist::Dictionary>(v.get());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->size(), 1000u);
  std::string text = "<string>";
  // Each empty comment interrupts the text, so the string arrives in 200000 pieces of two
  // characters, which must be joined into one value of 400000.
  for (int i = 0; i < 200000; ++i) text += "ab<!---->";
  text += "</string>";
  auto s = Read(Doc(text));
  ASSERT_TRUE(s);
  EXPECT_EQ(plist::As<plist::String>(s.get())->text().size(), 400000u);
}

}  // namespace
