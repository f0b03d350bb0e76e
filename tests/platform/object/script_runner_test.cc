/*
 * Runs small Lua programs through RunScript, which gives nullopt on success and otherwise the text
 * of the error. Success alone doesn't show what a script did, so the scripts that must prove
 * something write a file in a TempDir, and the test reads it back after the run. WriteStatement
 * builds those scripts and itself puts the path through EscapeForQuotedString, so a change to the
 * escaping can also fail tests that are not about it.
 */
#include "platform/object/script_runner.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

using object::EscapeForQuotedString;
using object::RunScript;
using testing_support::ReadFileOrEmpty;
using testing_support::TempDir;

std::optional<std::string> RunText(const std::string& source) { return RunScript(&source, "test script"); }

// A Lua statement that writes value's text to path.
std::string WriteStatement(const std::string& path, const std::string& value_expression) {
  // The path is escaped and quoted here, but value_expression goes in as raw Lua, so a caller who
  // wants literal text must quote it. Closing the file flushes it before the test reads it.
  return "local f = assert(io.open('" + EscapeForQuotedString(path) + "', 'wb')) f:write(" +
         value_expression + ") f:close()";
}

TEST(ScriptRunnerTest, RunsTextAndHandsBackTheEnginesError) {
  TempDir dir;
  EXPECT_EQ(RunText(WriteStatement(dir.File("out"), "'ran'")), std::nullopt);
  EXPECT_EQ(ReadFileOrEmpty(dir.File("out")), "ran");

  struct Case {
    const char* what;
    std::string source;
    std::string error;
  } cases[] = {
      {"compile error", "x = = 1", "test script:1: unexpected symbol near '='"},
      {"runtime error", "\nlocal t = nil\nt.x = 1",
       "test script:3: attempt to index a nil value (local 't')"},
      {"error with a table", "error(setmetatable({}, {__tostring = function() return 'custom' end}))",
       "custom"},
      {"error with nil", "error(nil)", "nil"},
  };
  for (const Case& c : cases) EXPECT_EQ(RunText(c.source), c.error) << c.what;
  EXPECT_EQ(RunScript(nullptr, "test script"), "no script source");
}

TEST(ScriptRunnerTest, RefusesPrecompiledChunks) {
  TempDir dir;
  ASSERT_EQ(RunText(WriteStatement(dir.File("chunk"), "string.dump(function() return 1 end)")), std::nullopt);
  const std::string chunk = ReadFileOrEmpty(dir.File("chunk"));
  ASSERT_FALSE(chunk.empty());
  const std::optional<std::string> error = RunText(chunk);
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("attempt to load a binary chunk"), std::string::npos) << *error;
}

TEST(ScriptRunnerTest, EscapedTextReadsBackAsItselfInBothQuotes) {
  std::string every_byte;
  for (int b = 1; b < 256; ++b) every_byte += char(b);
  // In the NUL row the digits after the NUL matter: Lua reads up to three decimal digits after a
  // backslash, so an unpadded \0 before "12" would turn into \012, a newline. The length 19 is 3 +
  // 1 + 15 characters. every_byte starts at 1 because that row covers byte 0.
  const std::string values[] = {
      "plain /Movies/Trip 1.mov",
      "x\"); os.exit(9) --",
      "x'); os.exit(9) --",
      "first\nsecond\r\nthird",
      "back\\slash\\",
      std::string("nul\0"
                  "12 digits after",
                  19),
      "\x01"
      "2",
      every_byte,
  };
  for (const std::string& value : values) {
    TempDir dir;
    for (const char* quote : {"\"", "'"}) {
      const std::string literal = quote + EscapeForQuotedString(value) + quote;
      ASSERT_EQ(RunText(WriteStatement(dir.File("v"), literal)), std::nullopt) << literal;
      EXPECT_EQ(ReadFileOrEmpty(dir.File("v")), value) << literal;
    }
  }
  EXPECT_EQ(EscapeForQuotedString("/Movies/Trip 1.mov"), "/Movies/Trip 1.mov");
}

}  // namespace
