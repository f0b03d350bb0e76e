// The one way outside text is shown: hostile names in a table of cases,
// then every byte string (random ones, biased towards the bytes where UTF-8
// goes wrong) against the promises of the terminal and JSON forms, and a
// batch of JSON strings read back by Python's json, whose UTF-8 decoder is
// the independent judge of where U+FFFD belongs.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/text/json_text.h"
#include "platform/text/terminal_text.h"
#include "platform/text/utf8.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace text {
namespace {

struct Case {
  const char* what;
  std::string raw;
  std::string terminal;
  std::string json;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"printable UTF-8", "caf\xC3\xA9 \xE2\x98\x83 \xF0\x9F\x8E\xAC",
       "caf\xC3\xA9 \xE2\x98\x83 \xF0\x9F\x8E\xAC", "\"caf\xC3\xA9 \xE2\x98\x83 \xF0\x9F\x8E\xAC\""},
      {"screen clear", "x\x1b[2Jy", "x\\x1b[2Jy", "\"x\\u001b[2Jy\""},
      {"title with BEL", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07", "\"\\u001b]0;owned\\u0007\""},
      {"CR and BS", "ok\r\bno", "ok\\x0d\\x08no", "\"ok\\r\\bno\""},
      {"line break and tab", "a\nb\tc", "a\\x0ab\\x09c", "\"a\\nb\\tc\""},
      {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7f", "\"a\\u0000b\\u007f\""},
      {"raw CSI byte",
       "\x9b"
       "2J",
       "\\x9b2J",
       "\"\xEF\xBF\xBD"
       "2J\""},
      {"U+009B",
       "\xC2\x9B"
       "2J",
       "\\xc2\\x9b2J", "\"\\u009b2J\""},
      {"NEL U+0085",
       "a\xC2\x85"
       "b",
       "a\\xc2\\x85b", "\"a\\u0085b\""},
      {"U+00A0 is printable", "\xC2\xA0", "\xC2\xA0", "\"\xC2\xA0\""},
      {"encoded surrogate", "z\xED\xA0\x80z", "z\\xed\\xa0\\x80z",
       "\"z\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz\""},
      {"overlong slash", "\xC0\xAF", "\\xc0\\xaf", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"overlong three bytes", "\xE0\x80\xAF", "\\xe0\\x80\\xaf", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80",
       "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"cut short", "\xE2\x82", "\\xe2\\x82", "\"\xEF\xBF\xBD\""},
      {"quote and backslash", "say \"hi\\\"", "say \"hi\\\\\"", "\"say \\\"hi\\\\\\\"\""},
      {"U+FFFE stays", "\xEF\xBF\xBE", "\xEF\xBF\xBE", "\"\xEF\xBF\xBE\""},
  };
  return cases;
}

TEST(TextTest, HostileNames) {
  for (const Case& c : Cases()) {
    EXPECT_EQ(ForTerminal(c.raw), c.terminal) << c.what;
    EXPECT_EQ(JsonString(c.raw), c.json) << c.what;
  }
  // Where the text is escaped again for its medium, a backslash is left to it.
  EXPECT_EQ(ForTerminal("a\\b\x1b", Backslash::kAsIs), "a\\b\\x1b");
}

TEST(TextTest, DecoderFindsTheMaximalSubpart) {
  struct Step {
    std::string bytes;
    bool valid;
    size_t length;
    uint32_t code_point;
  };
  for (const Step& s : std::vector<Step>{{"\x7f", true, 1, 0x7f},
                                         {"\xC2\x80", true, 2, 0x80},
                                         {"\xDF\xBF", true, 2, 0x7ff},
                                         {"\xE0\xA0\x80", true, 3, 0x800},
                                         {"\xED\x9F\xBF", true, 3, 0xd7ff},
                                         {"\xEE\x80\x80", true, 3, 0xe000},
                                         {"\xF0\x90\x80\x80", true, 4, 0x10000},
                                         {"\xF4\x8F\xBF\xBF", true, 4, 0x10ffff},
                                         {"\x80", false, 1, 0},
                                         {"\xC1\xBF", false, 1, 0},
                                         {"\xE0\x9F\xBF", false, 1, 0},
                                         {"\xED\xA0\x80", false, 1, 0},
                                         {"\xF0\x8F\xBF\xBF", false, 1, 0},
                                         {"\xF5\x80", false, 1, 0},
                                         {"\xF0\x90\x80", false, 3, 0},
                                         {"\xF0\x90\x41", false, 2, 0},
                                         {"\xE2\x82", false, 2, 0}}) {
    const Utf8Char c = DecodeUtf8(s.bytes, 0);
    EXPECT_EQ(c.valid, s.valid) << testing::PrintToString(s.bytes);
    EXPECT_EQ(c.length, s.length) << testing::PrintToString(s.bytes);
    if (s.valid) {
      EXPECT_EQ(c.code_point, s.code_point) << testing::PrintToString(s.bytes);
    }
  }
  std::string back;
  for (uint32_t cp : {0x41u, 0xE9u, 0x20ACu, 0x1F3ACu, 0xD800u, 0x110000u}) AppendUtf8(cp, &back);
  EXPECT_EQ(back, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAC\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(TextTest, JsonStringsReadBack) {
  struct Read {
    std::string literal;
    std::string value;
  };
  for (const Read& r : std::vector<Read>{
           {"\"plain\"", "plain"},
           {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\/\b\f\n\r\t"},
           {"\"\\u00e9\\u20AC\"", "\xC3\xA9\xE2\x82\xAC"},
           {"\"\\ud83c\\udfac\"", "\xF0\x9F\x8E\xAC"},
           {"\"\\ud83c\"", "\xEF\xBF\xBD"},                     // a high half alone
           {"\"\\udfac\\ud83c\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // halves the wrong way round
           {"\"\\ud83cx\"", "\xEF\xBF\xBDx"},
           {"\"d\xED\xA0\x80\"", "d\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // raw bytes that are not UTF-8
       }) {
    size_t at = 0;
    std::string out;
    EXPECT_TRUE(ReadJsonString(r.literal, &at, &out)) << r.literal;
    EXPECT_EQ(out, r.value) << r.literal;
    EXPECT_EQ(at, r.literal.size()) << r.literal;
  }
  for (const std::string bad : {"\"open", "\"\\q\"", "\"\\u12\"", "\"\\u12g4\"", "\"a\nb\"", "\"\\"}) {
    size_t at = 0;
    std::string out;
    EXPECT_FALSE(ReadJsonString(bad, &at, &out)) << bad;
  }
  EXPECT_EQ(JsonNumber(0.1), "0.1");
  EXPECT_EQ(JsonNumber(-2.5e300), "-2.5e+300");
  EXPECT_EQ(JsonNumber(1.25e-7), "1.25e-07");
  EXPECT_EQ(JsonNumber(1e16), "1e+16");
  EXPECT_EQ(JsonNumber(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(JsonNumber(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(JsonNumber(-std::numeric_limits<double>::infinity()), "null");
}

// Byte strings that reach every branch of the UTF-8 rule often: half the
// bytes from the places where sequences start, end or go wrong.
std::vector<std::string> RandomStrings(size_t count, uint32_t seed) {
  static const unsigned char kEdges[] = {0x00, 0x07, 0x08, 0x09, 0x0a, 0x0d, 0x1b, 0x1f, '"',  '\\', 0x7f,
                                         0x80, 0x85, 0x8f, 0x90, 0x9b, 0x9f, 0xa0, 0xbf, 0xc0, 0xc1, 0xc2,
                                         0xdf, 0xe0, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xfe, 0xff};
  std::mt19937 random(seed);
  std::vector<std::string> out;
  for (size_t i = 0; i < count; ++i) {
    std::string s(random() % 24, '\0');
    for (char& b : s) {
      b = static_cast<char>(random() % 2 ? kEdges[random() % sizeof kEdges] : random() % 256);
    }
    out.push_back(std::move(s));
  }
  return out;
}

// Undoes the terminal form; false when it holds anything the form never
// writes (a control, or a backslash that starts no escape).
bool Unescape(const std::string& shown, std::string* raw) {
  raw->clear();
  for (size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] != '\\') {
      raw->push_back(shown[i]);
      continue;
    }
    if (shown.compare(i, 2, "\\\\") == 0) {
      raw->push_back('\\');
      ++i;
    } else if (shown.compare(i, 2, "\\x") == 0 && i + 3 < shown.size()) {
      raw->push_back(static_cast<char>(std::stoi(shown.substr(i + 2, 2), nullptr, 16)));
      i += 3;
    } else {
      return false;
    }
  }
  return true;
}

TEST(TextTest, EveryByteStringKeepsThePromises) {
  for (const std::string& raw : RandomStrings(20000, 24)) {
    const std::string shown = ForTerminal(raw);
    const std::string where = testing::PrintToString(raw);
    ASSERT_TRUE(IsUtf8(shown)) << where;
    for (size_t at = 0; at < shown.size();) {
      const Utf8Char c = DecodeUtf8(shown, at);
      ASSERT_TRUE(c.code_point >= 0x20 && c.code_point != 0x7f &&
                  !(c.code_point >= 0x80 && c.code_point <= 0x9f))
          << where;
      at += c.length;
    }
    std::string back;
    ASSERT_TRUE(Unescape(shown, &back)) << where;
    ASSERT_EQ(back, raw) << where;  // two names never look the same

    const std::string json = JsonString(raw);
    ASSERT_TRUE(IsUtf8(json)) << where;
    for (const char b : json) ASSERT_GE(static_cast<unsigned char>(b), 0x20) << where;
    size_t at = 0;
    std::string read;
    ASSERT_TRUE(ReadJsonString(json, &at, &read)) << where;
    EXPECT_EQ(at, json.size()) << where;
    ASSERT_EQ(read, ToValidUtf8(raw)) << where;
    if (IsUtf8(raw)) {
      ASSERT_EQ(read, raw) << where;
    }
  }
}

TEST(TextTest, PythonReadsEveryJsonString) {
  if (std::system("python3 -c 'import json' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  testing_support::TempDir dir;
  // One line per string: its JSON literal, then the raw bytes in hex.
  std::string batch;
  const std::vector<std::string> strings = RandomStrings(3000, 23);
  for (const std::string& raw : strings) {
    batch += JsonString(raw) + "\t";
    for (const char b : raw) {
      char hex[3];
      snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(b));
      batch += hex;
    }
    batch += "\n";
  }
  for (const Case& c : Cases()) batch += c.json + "\t\n";  // valid JSON at least
  ASSERT_TRUE(testing_support::WriteFile(dir.File("batch"), batch));
  ASSERT_TRUE(testing_support::WriteFile(dir.File("check.py"), R"PY(
import json, sys
bad = 0
with open(sys.argv[1], 'rb') as f:
    for n, line in enumerate(f, 1):
        literal, raw = line.rstrip(b'\n').split(b'\t')
        value = json.loads(literal.decode('utf-8'))
        if raw and value != bytes.fromhex(raw.decode()).decode('utf-8', 'replace'):
            print('line %d: %r' % (n, value))
            bad += 1
sys.exit(1 if bad else 0)
)PY"));
  EXPECT_EQ(
      testing_support::RunChild({"python3", dir.File("check.py"), dir.File("batch")}, {}, nullptr, true), 0);
}

}  // namespace
}  // namespace text
