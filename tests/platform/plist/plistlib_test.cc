// Our XML against an independent reader and writer: Python's plistlib.
// Each case is written by WriteXml, loaded by plistlib, printed in the
// canonical form of canonical.h and compared with the original; plistlib
// then writes it back in its own layout and ReadXml must recover the
// original from that.

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <limits>
#include <memory>

#include "platform/plist/xml.h"
#include "tests/platform/plist/canonical.h"
#include "tests/platform/plist/forbidden_documents.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace plist_test;
using plist::Number;
using testing_support::TempDir;

// Prints one canonical line for a file that loads and an ERROR line for one that does not, in
// argument order, since the tests match lines to files by index. If only the writing back fails,
// an ERROR line follows the canonical one, and the tests' check of the line count catches it. bool
// is tested before int because Python's bool is a subclass of int. Keys are sorted by their UTF-8
// bytes to match the order of Dictionary's entries, and text is printed as hex, so a newline in a
// value cannot split a line.
constexpr char kScript[] = R"PY(
import datetime, plistlib, struct, sys

EPOCH = datetime.datetime(2001, 1, 1)

def hexs(s):
    return s.encode('utf-8').hex()

def canon(v):
    if isinstance(v, dict):
        keys = sorted(v, key=lambda k: k.encode('utf-8'))
        return '{' + ','.join(hexs(k) + ':' + canon(v[k]) for k in keys) + '}'
    if isinstance(v, list):
        return '[' + ','.join(canon(x) for x in v) + ']'
    if isinstance(v, bool):
        return 'T' if v else 'F'
    if isinstance(v, int):
        return 'i%d' % v
    if isinstance(v, float):
        return 'rnan' if v != v else 'r%d' % struct.unpack('<q', struct.pack('<d', v))[0]
    if isinstance(v, str):
        return 's' + hexs(v)
    if isinstance(v, bytes):
        return 'd' + v.hex()
    if isinstance(v, datetime.datetime):
        return 't%d' % int((v - EPOCH).total_seconds())
    return '?' + type(v).__name__

for path in sys.argv[1:]:
    try:
        with open(path, 'rb') as f:
            v = plistlib.load(f)
        print(canon(v))
        with open(path + '.std', 'wb') as f:
            plistlib.dump(v, f, fmt=plistlib.FMT_XML)
    except Exception as e:
        print('ERROR %s: %s' % (type(e).__name__, e))
)PY";

// A value and how far it can travel. Where python_writes_back is false only the first direction is
// checked: plistlib must still read our XML correctly, but its rewritten file is not compared.
struct Case {
  const char* name;
  plist::ValuePtr value;
  bool python_writes_back = true;  // false where plistlib's writer changes the text
};

std::vector<Case> Cases() {
  const double kInf = std::numeric_limits<double>::infinity();
  // Byte i is i * 37 + 11 modulo 256, so the bytes run 11, 48, 85 and so on. As 37 is odd, 256
  // bytes in a row are all different, and pattern(1000) therefore holds every byte value. Lengths
  // 0 to 5 meet each remainder modulo 3, which decides the Base64 padding.
  auto pattern = [](size_t n) {
    std::string b;
    for (size_t i = 0; i < n; ++i) b += static_cast<char>(i * 37 + 11);
    return Bytes(b);
  };
  // The comparison uses the canonical form, so integers of different widths are equal if their
  // values are, while 0.0 and -0.0 differ by their bits. Dates are floored to whole seconds: 12.75
  // must come back as t12 and -0.5 as t-1. The integers reach past the signed range up to the
  // largest uint64_t, which Canonical prints through uint_value.
  std::vector<Case> cases = {
      {"every kind", Dict({{"string", Str("text")},
                           {"integer", Int(42)},
                           {"real", Real(2.5)},
                           {"data", Bytes("\x00\x01\xfe\xff")},
                           {"true", Bool(true)},
                           {"false", Bool(false)},
                           {"date", When(123456789)},
                           {"array", Arr({Str("a"), Int(1), Arr({}), Dict({{"x", Real(1.5)}})})},
                           {"dict", Dict({{"nested", Dict({{"deeper", Str("yes")}})}})}})},
      {"integers",
       Arr({Int(0), Int(-1), Number::SInt8(127), Number::SInt8(-128), Number::SInt32(-2147483647 - 1),
            Number::SInt32(2147483647), Int(4294967296), Int(-4294967297),
            Int(std::numeric_limits<int64_t>::min()), Int(std::numeric_limits<int64_t>::max()),
            Number::UInt64(uint64_t{1} << 63), Number::UInt64(std::numeric_limits<uint64_t>::max())})},
      {"reals", Arr({Real(-1.0), Real(0.5), Real(0.0), Real(-0.0), Real(0.1), Real(1e16), Real(1e300),
                     Real(5e-324), Real(123456789.125), Real(-2.2250738585072014e-308),
                     Number::Float32(-1.0f), Number::Float32(0.1f), Number::Float32(3.4028235e38f),
                     Real(kInf), Real(-kInf), Real(std::numeric_limits<double>::quiet_NaN())})},
      {"markup and Unicode", Dict({{"&<>\"'", Str("& < > \" ' &amp; <![CDATA[x]]> ]]>")},
                                   {"\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87",
                                    Str("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac \xe4\xb8\xad")},
                                   {" ", Str(" ")},
                                   {"", Str("")},
                                   {"spaces", Str("  lead and trail  ")},
                                   {"tab and newline", Str("a\tb\nc\n")},
                                   {"nul-free control-free", Str("\x7f\xc2\x80\xef\xbf\xbd")}})},
      {"carriage return", Str("a\rb\r\nc"), false},
      {"empty containers", Dict({{"d", Dict({})}, {"a", Arr({})}, {"s", Str("")}, {"b", Bytes("")}})},
      {"empty top-level dictionary", Dict({})},
      {"empty top-level array", Arr({})},
      {"Base64 lengths", Arr({pattern(0), pattern(1), pattern(2), pattern(3), pattern(4), pattern(5),
                              pattern(57), pattern(76), pattern(1000)})},
      {"dates", Arr({When(0), When(-978307200), When(1e9), When(-26524800), When(3129235200),
                     When(252423993599), When(-63113904000), When(12.75), When(-0.5)})},
      {"top-level string", Str("alone")},
      {"top-level data", pattern(100)},
  };
  return cases;
}

// Runs the script over the files and returns one output line per file.
std::vector<std::string> RunPython(const TempDir& dir, const std::vector<std::string>& files) {
  const std::string script = dir.File("canon.py");
  // A failed write is reported with EXPECT_TRUE, as gtest's ASSERT macros work only in functions
  // that return void.
  EXPECT_TRUE(testing_support::WriteFile(script, kScript));
  std::string command = "python3 " + script;
  // Paths enter the shell command unquoted, so the names passed to dir.File must contain no blanks
  // or shell characters.
  for (const auto& f : files) command += " " + f;
  auto closer = [](FILE* f) { return pclose(f); };
  std::unique_ptr<FILE, decltype(closer)> pipe(popen(command.c_str(), "r"), closer);
  if (!pipe) {
    ADD_FAILURE() << "popen failed";
    return {};
  }
  std::vector<std::string> lines;
  std::string line;
  // c is an int so that EOF stays distinct from byte 0xFF. Reading on to EOF lets the script
  // finish before pclose waits for it. Characters after the last newline would not become a line.
  for (int c; (c = fgetc(pipe.get())) != EOF;) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += static_cast<char>(c);
    }
  }
  // release() takes the stream away from the unique_ptr, so the deleter does not close it a second
  // time, and the exit status is kept for the check below. The script catches errors from single
  // files, so a non-zero status means that Python or the script as a whole failed.
  const int status = pclose(pipe.release());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
  return lines;
}

bool HavePython() { return std::system("python3 -c 'import plistlib' >/dev/null 2>&1") == 0; }

TEST(PlistlibTest, BothDirections) {
  if (!HavePython()) GTEST_SKIP() << "python3 with plistlib is not available";
  TempDir dir;
  const std::vector<Case> cases = Cases();
  std::vector<std::string> files;
  // The index in the file name, the position in files and the output line all stay in step, which
  // is why the count is asserted before lines is indexed below.
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string xml, error;
    ASSERT_TRUE(plist::WriteXml(*cases[i].value, &xml, &error)) << cases[i].name << ": " << error;
    files.push_back(dir.File("case" + std::to_string(i) + ".plist"));
    ASSERT_TRUE(testing_support::WriteFile(files.back(), xml));
  }
  const std::vector<std::string> lines = RunPython(dir, files);
  ASSERT_EQ(lines.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string expected = Canonical(cases[i].value);
    EXPECT_EQ(lines[i], expected) << "plistlib read our XML differently";
    if (!cases[i].python_writes_back) continue;
    // The script leaves its rewritten copy beside the input, under the same name with .std added.
    const std::string theirs = testing_support::ReadFileOrEmpty(files[i] + ".std");
    std::string error;
    plist::ValuePtr back = plist::ReadXml(theirs.data(), theirs.size(), &error);
    ASSERT_TRUE(back) << error << "\n" << theirs;
    EXPECT_EQ(Canonical(back), expected) << "we read plistlib's XML differently:\n" << theirs;
  }
}

// What our reader refuses as forbidden by the format, the standard reader
// refuses too.
TEST(PlistlibTest, RefusesWhatWeRefuse) {
  if (!HavePython()) GTEST_SKIP() << "python3 with plistlib is not available";
  TempDir dir;
  const std::vector<ForbiddenDocument> documents = ForbiddenDocuments();
  std::vector<std::string> files;
  for (size_t i = 0; i < documents.size(); ++i) {
    files.push_back(dir.File("forbidden" + std::to_string(i) + ".plist"));
    ASSERT_TRUE(testing_support::WriteFile(files.back(), documents[i].xml));
  }
  const std::vector<std::string> lines = RunPython(dir, files);
  ASSERT_EQ(lines.size(), documents.size());
  for (size_t i = 0; i < documents.size(); ++i) {
    // rfind with position 0 matches only at the start of the line. No canonical form starts with
    // E, so a document that was accepted cannot pass for a refusal.
    EXPECT_EQ(lines[i].rfind("ERROR", 0), 0u) << documents[i].name << ": plistlib read " << lines[i];
  }
}

// Reals stay reals even when their value is whole.
TEST(PlistlibTest, WholeRealsStayReal) {
  if (!HavePython()) GTEST_SKIP() << "python3 with plistlib is not available";
  TempDir dir;
  std::string xml;
  ASSERT_TRUE(plist::WriteXml(*Arr({Real(-1.0), Real(0.5), Number::Float32(2.0f)}), &xml));
  const std::string file = dir.File("reals.plist");
  ASSERT_TRUE(testing_support::WriteFile(file, xml));
  const auto lines = RunPython(dir, {file});
  ASSERT_EQ(lines.size(), 1u);
  // The float 2.0f is expected as the double 2.0, since the canonical form does not record the
  // width of a real. Had a whole real been written as an integer, its line would hold i-1 instead
  // of r and the bits.
  EXPECT_EQ(lines[0], Canonical(Arr({Real(-1.0), Real(0.5), Real(2.0)})));
  // This looks at plistlib's own output, not ours: it writes a real element only if it loaded the
  // number as a float.
  EXPECT_NE(testing_support::ReadFileOrEmpty(file + ".std").find("<real>-1.0</real>"), std::string::npos);
}

}  // namespace
