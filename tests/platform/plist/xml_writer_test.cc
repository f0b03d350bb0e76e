/*
 * Checks the exact text that plist::WriteXml produces, and that it refuses values XML cannot
 * express. Most of the layout tests go through Body, which strips the fixed frame so that a row
 * holds just the element of interest. The refusal tests start with a non-empty output string where
 * they check that a failure clears it. Several tests pass the output back to the reader, so the
 * two sides must agree on escaping, depth and binary data.
 */
#include <gtest/gtest.h>

#include <limits>

#include "platform/plist/xml.h"
#include "tests/platform/plist/canonical.h"

namespace {

using namespace plist_test;
using plist::Number;

// The frame is part of the tested format, including its line breaks and the absence of a DOCTYPE.
// Body and ExactLayout both compare against it byte for byte.
constexpr char kHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
constexpr char kTail[] = "\n</plist>\n";

// Returns the text between kHead and kTail. It uses EXPECT_TRUE and ADD_FAILURE because gtest's
// ASSERT macros return without a value and so cannot be used in a function that returns a string.
std::string Body(const plist::Value& v) {
  std::string out, error;
  EXPECT_TRUE(plist::WriteXml(v, &out, &error)) << error;
  const std::string head = kHead, tail = kTail;
  // The length test has to come first: with a shorter output, the subtraction in the tail
  // comparison would wrap around and compare would throw. It also keeps head and tail from
  // matching overlapping text.
  if (out.size() < head.size() + tail.size() || out.compare(0, head.size(), head) != 0 ||
      out.compare(out.size() - tail.size(), tail.size(), tail) != 0) {
    ADD_FAILURE() << "not framed as a property list: " << out;
    return out;
  }
  return out.substr(head.size(), out.size() - head.size() - tail.size());
}

TEST(XmlWriterTest, ExactLayout) {
  // "h" is given first but comes out between "g" and "i", so the order of the output follows the
  // keys and not this list.
  auto d = Dict({
      {"h", Str("x & <y> \"'")},
      {"a", Arr({Int(1), Real(0.5)})},
      {"b", Bool(true)},
      {"c", Bool(false)},
      {"d", Bytes("foo")},
      {"e", When(0)},
      {"f", Dict({})},
      {"g", Arr({})},
      {"i", Real(-1.0)},
      {"j", Number::SInt8(-5)},
      {"k", Number::Float32(0.1f)},
      {"l", Str("")},
      {"m", Bytes("")},
  });
  std::string out;
  ASSERT_TRUE(plist::WriteXml(*d, &out));
  // Empty dictionaries and arrays collapse to one tag, while empty strings and data keep a start
  // and an end tag. Quotes stay as they are, since they need no escape in element text. The
  // Float32 0.1f is widened to double before printing, hence 0.10000000149011612.
  EXPECT_EQ(out, std::string(kHead) +
                     "<dict><key>a</key><array><integer>1</integer><real>0.5</real></array>"
                     "<key>b</key><true/><key>c</key><false/><key>d</key><data>Zm9v</data>"
                     "<key>e</key><date>2001-01-01T00:00:00Z</date><key>f</key><dict/><key>g</key><array/>"
                     "<key>h</key><string>x &amp; &lt;y&gt; \"'</string><key>i</key><real>-1</real>"
                     "<key>j</key><integer>-5</integer><key>k</key><real>0.10000000149011612</real>"
                     "<key>l</key><string></string><key>m</key><data></data></dict>" +
                     kTail);
}

TEST(XmlWriterTest, StatusMessage) {
  auto d = Dict({{"status", Str("ExportState")},
                 {"progress", Number::Float32(-1.0f)},
                 {"operation", Number::SInt32(-1)}});
  EXPECT_EQ(Body(*d),
            "<dict><key>operation</key><integer>-1</integer><key>progress</key><real>-1</real>"
            "<key>status</key><string>ExportState</string></dict>");
}

TEST(XmlWriterTest, Numbers) {
  const double kInf = std::numeric_limits<double>::infinity();
  // Reals are printed with no more digits than reading them back needs, so 0.1 stays "0.1", and
  // whole values lose their point but keep the <real> tag. The sign of zero is kept, that of NaN
  // is not. The smallest 32-bit integer is written as a subtraction because the literal 2147483648
  // does not fit an int.
  const std::pair<plist::ValuePtr, const char*> cases[] = {
      {Real(0.5), "<real>0.5</real>"},
      {Real(-1.0), "<real>-1</real>"},
      {Real(-0.0), "<real>-0</real>"},
      {Real(0.1), "<real>0.1</real>"},
      {Real(123456789.125), "<real>123456789.125</real>"},
      {Real(1e300), "<real>1e+300</real>"},
      {Real(5e-324), "<real>5e-324</real>"},
      {Real(std::numeric_limits<double>::quiet_NaN()), "<real>nan</real>"},
      {Real(-std::numeric_limits<double>::quiet_NaN()), "<real>nan</real>"},
      {Real(kInf), "<real>inf</real>"},
      {Real(-kInf), "<real>-inf</real>"},
      {Number::Float32(16777216.0f), "<real>16777216</real>"},
      {Int(0), "<integer>0</integer>"},
      {Int(std::numeric_limits<int64_t>::min()), "<integer>-9223372036854775808</integer>"},
      {Int(std::numeric_limits<int64_t>::max()), "<integer>9223372036854775807</integer>"},
      {Number::SInt32(-2147483647 - 1), "<integer>-2147483648</integer>"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(Body(*value), text);
}

TEST(XmlWriterTest, Dates) {
  // Seconds count from the start of 2001 in UTC. Fractions round towards the past: -0.5 becomes
  // second -1, which is 23:59:59 on the last day of 2000, where cutting off the fraction would
  // give 2001-01-01T00:00:00Z.
  const std::pair<double, const char*> cases[] = {
      {0, "2001-01-01T00:00:00Z"},
      {-978307200, "1970-01-01T00:00:00Z"},
      {12.75, "2001-01-01T00:00:12Z"},  // whole seconds, rounded down
      {-0.5, "2000-12-31T23:59:59Z"},
      {-26524800, "2000-02-29T00:00:00Z"},
      {1e9, "2032-09-09T01:46:40Z"},
      {3124137600, "2100-01-01T00:00:00Z"},  // 2100 is not a leap year ...
      {3129235200, "2100-03-01T00:00:00Z"},  // ... so 59 days later is March
      {-63113904000, "0001-01-01T00:00:00Z"},
      {252423993599, "9999-12-31T23:59:59Z"},
  };
  for (const auto& [seconds, text] : cases) {
    EXPECT_EQ(Body(*When(seconds)), std::string("<date>") + text + "</date>") << seconds;
  }
  // The first two values lie one second outside the years 0001 to 9999 that four digits can show.
  // NaN compares false with everything, so a range check has to be phrased to refuse it.
  for (double seconds : {-63113904001.0, 252423993600.0, std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::infinity()}) {
    std::string out = "stale", error;
    EXPECT_FALSE(plist::WriteXml(*When(seconds), &out, &error)) << seconds;
    EXPECT_NE(error.find("date outside"), std::string::npos) << error;
    EXPECT_EQ(out, "");
  }
}

// Text XML 1.0 cannot carry is refused in strings and in keys alike.
TEST(XmlWriterTest, RefusesTextXmlCannotCarry) {
  // The first row gives its length because a string built from a plain literal would stop at the
  // NUL. The byte offset names the start of the bad sequence: the last row reports 3, where the
  // cut-off character begins, and not 5, where the text ends.
  const std::pair<std::string, const char*> cases[] = {
      {std::string("a\0b", 3), "control character 0x00 at byte 1"},
      {"\x01", "control character 0x01"},
      {"ok\x1f", "control character 0x1f at byte 2"},
      {"\x0b", "control character 0x0b"},
      {"\x80", "invalid UTF-8"},  // stray continuation byte
      {"\xc3", "invalid UTF-8"},  // sequence cut short
      {"\xc3(", "invalid UTF-8"},
      {"\xc0\xaf", "invalid UTF-8"},          // overlong '/'
      {"\xe0\x80\xaf", "invalid UTF-8"},      // overlong, three bytes
      {"\xed\xa0\x80", "invalid UTF-8"},      // UTF-16 surrogate
      {"\xf4\x90\x80\x80", "invalid UTF-8"},  // above U+10FFFF
      {"\xf5\x80\x80\x80", "invalid UTF-8"},
      {"\xff", "invalid UTF-8"},
      {"\xef\xbf\xbe", "invalid UTF-8"},  // U+FFFE is no XML character
      {"\xef\xbf\xbf", "invalid UTF-8"},  // nor is U+FFFF
      {"abc\xe2\x82", "at byte 3"},
  };
  for (const auto& [text, fragment] : cases) {
    // Many of these texts are unprintable, so a failure is labelled with the bytes in hexadecimal.
    SCOPED_TRACE(Hex(text.data(), text.size()));
    std::string out = "stale", error;
    EXPECT_FALSE(plist::WriteXml(*Str(text), &out, &error));
    EXPECT_NE(error.find(std::string("string holds ")), std::string::npos) << error;
    EXPECT_NE(error.find(fragment), std::string::npos) << error;
    EXPECT_EQ(out, "");
    error.clear();
    EXPECT_FALSE(plist::WriteXml(*Dict({{text, Int(1)}}), &out, &error));
    EXPECT_NE(error.find("key holds "), std::string::npos) << error;
    // Deep inside a container too.
    EXPECT_FALSE(plist::WriteXml(*Arr({Str("fine"), Dict({{"k", Arr({Str(text)})}})}), &out));
  }
}

TEST(XmlWriterTest, AcceptsEveryCharacterXmlCarries) {
  // The multi-byte rows hold the first and last character of each UTF-8 length, such as U+0080 and
  // U+07FF for two bytes, and the neighbours of the surrogate gap, U+D7FF and U+E000. The ">" is
  // escaped because "]]>" must not appear in XML text.
  const std::pair<std::string, std::string> cases[] = {
      {"tab\tline\nend", "tab\tline\nend"},
      {"a\rb\r\nc", "a&#13;b&#13;\nc"},  // a literal CR would come back as LF
      {"\x7f", "\x7f"},
      {"\xc2\x80 \xc2\xa0 \xdf\xbf", "\xc2\x80 \xc2\xa0 \xdf\xbf"},
      {"\xe0\xa0\x80 \xed\x9f\xbf \xee\x80\x80 \xef\xbf\xbd",
       "\xe0\xa0\x80 \xed\x9f\xbf \xee\x80\x80 \xef\xbf\xbd"},
      {"\xf0\x90\x80\x80 \xf4\x8f\xbf\xbf", "\xf0\x90\x80\x80 \xf4\x8f\xbf\xbf"},
      {"]]> & <![CDATA[", "]]&gt; &amp; &lt;![CDATA["},
  };
  for (const auto& [text, written] : cases) {
    EXPECT_EQ(Body(*Str(text)), "<string>" + written + "</string>");
    std::string xml;
    // Using the text as key and as value sends it through the escaping of both.
    ASSERT_TRUE(plist::WriteXml(*Dict({{text, Str(text)}}), &xml));
    auto back = plist::ReadXmlDictionary(xml.data(), xml.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(Canonical(back), Canonical(Dict({{text, Str(text)}})));
  }
}

TEST(XmlWriterTest, RefusesMissingValues) {
  auto d = std::make_shared<plist::Dictionary>();
  // The containers accept a null pointer, so it is the writer that has to notice it; each kind of
  // container has its own message.
  d->Set("k", nullptr);
  std::string out, error;
  EXPECT_FALSE(plist::WriteXml(*d, &out, &error));
  EXPECT_NE(error.find("no value under a key"), std::string::npos) << error;
  auto a = std::make_shared<plist::Array>();
  a->Append(nullptr);
  EXPECT_FALSE(plist::WriteXml(*a, &out, &error));
  EXPECT_NE(error.find("no value in an array slot"), std::string::npos) << error;
}

// The writer produces nothing the reader would refuse for depth.
TEST(XmlWriterTest, DepthLimit) {
  // Wraps from the inside out, starting with a dictionary around the string. The leaf does not
  // count as a level, so Nest(n) has exactly n nested containers. The conversion to ValuePtr gives
  // both branches of the conditional one type.
  auto Nest = [](int levels) {
    plist::ValuePtr v = Str("leaf");
    for (int i = 0; i < levels; ++i) v = i % 2 ? Arr({v}) : plist::ValuePtr(Dict({{"k", v}}));
    return v;
  };
  std::string out, error;
  ASSERT_TRUE(plist::WriteXml(*Nest(plist::kMaxDepth), &out, &error)) << error;
  EXPECT_TRUE(plist::ReadXml(out.data(), out.size(), &error)) << error;
  EXPECT_FALSE(plist::WriteXml(*Nest(plist::kMaxDepth + 1), &out, &error));
  EXPECT_NE(error.find("nested deeper than 256"), std::string::npos) << error;
}

TEST(XmlWriterTest, LargeData) {
  std::string bytes(1 << 20, '\0');
  // 131 is odd, so any 256 consecutive products run through all byte values, and the shifted term
  // changes the pattern every 512 bytes. The size, 1048576, is one more than a multiple of three,
  // so the Base64 also ends in an incomplete group.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + (i >> 9));
  std::string xml;
  ASSERT_TRUE(plist::WriteXml(*Dict({{"blob", Bytes(bytes)}}), &xml));
  auto back = plist::ReadXmlDictionary(xml.data(), xml.size());
  ASSERT_TRUE(back);
  const auto* data = plist::As<plist::Data>(back->Find("blob"));
  ASSERT_TRUE(data);
  EXPECT_TRUE(data->bytes() == std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

}  // namespace
