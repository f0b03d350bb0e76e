/*
 * Runs BuildPublishScript over a table of scripts and one fixed job, and checks both the script it
 * returns and the lines it logs. A first line that starts with the marker holds a call whose
 * [[key]] placeholders are filled from the job; the finished call is appended after the unchanged
 * script. If a placeholder cannot be filled, the script comes back without a call and one line is
 * logged.
 */
#include "publish/dynamic_call.h"

#include <gtest/gtest.h>

#include "platform/object/system_log.h"
#include "tests/support/link_pair.h"

namespace {

using plist::MakeData;
using plist::MakeString;
using plist::Number;

// Several entries are there to mislead the expansion: a key that contains "[[", a value that looks
// like a placeholder, a value that tries to close its quotes, and a kind that has no text form.
plist::DictionaryPtr Job() {
  return testing_support::MakeDict({
      {"ZRExpNameOut", MakeString("/Movies/Trip 1.mov")},
      {"ZRExpSourceName", MakeString("Trip")},
      {"a key [[with", MakeString("odd")},
      {"Self", MakeString("[[ZRExpSourceName]]")},
      {"Quote", MakeString("x\"); os.exit(9) --")},
      {"Int", Number::SInt32(-42)},
      {"Big", Number::SInt64(int64_t(1) << 40)},
      {"Real", Number::Float64(0.1)},
      {"Single", Number::Float32(0.1f)},
      {"Yes", std::make_shared<plist::Boolean>(true)},
      {"Bytes", MakeData(std::vector<uint8_t>{1, 2})},
  });
}

TEST(DynamicCallTest, ExpandsTheFirstLinesCall) {
  // An empty call differs from none: "marker alone" still gets the line breaks appended. A key
  // runs from "[[" to the next "]]", so [[a key [[with]] blanks]] looks up "a key [[with", inserts
  // "odd" and leaves " blanks]]" as text. Unlike in the XML writer, the Float32 0.1f prints as
  // 0.1.
  struct Case {
    const char* what;
    std::string script;
    std::optional<std::string> call;  // appended after "\n\n"; nothing: the script runs unchanged
    std::string log;                  // the one system log line, if any
  } cases[] = {
      {"no marker", "print(1)\n", std::nullopt, ""},
      {"no placeholder", "-- dynamicCall done()", "done()", ""},
      {"marker alone", "-- dynamicCall ", "", ""},
      {"one", "-- dynamicCall publish(\"[[ZRExpNameOut]]\")\nfunction publish(p) end",
       "publish(\"/Movies/Trip 1.mov\")", ""},
      {"two with text around", "-- dynamicCall f('[[ZRExpSourceName]]',[[Int]] ) -- ]] end",
       "f('Trip',-42 ) -- ]] end", ""},
      {"key with blanks and [[", "-- dynamicCall f('[[a key [[with]] blanks]]')", "f('odd blanks]]')", ""},
      {"value not scanned again", "-- dynamicCall f('[[Self]]')", "f('[[ZRExpSourceName]]')", ""},
      {"value escaped", "-- dynamicCall f(\"[[Quote]]\")", "f(\"x\\\"); os.exit(9) --\")", ""},
      {"numbers and booleans", "-- dynamicCall f([[Big]], [[Real]], [[Single]], [[Yes]])",
       "f(1099511627776, 0.1, 0.1, true)", ""},
      {"carriage return is part of the line", "-- dynamicCall f()\r\nx=1", "f()\r", ""},
      {"marker on a later line", "x = 1\n-- dynamicCall f()", std::nullopt, ""},
      {"marker not at the start", " -- dynamicCall f()", std::nullopt, ""},
      {"marker without its blank", "-- dynamicCallf()", std::nullopt, ""},
      {"unmatched", "-- dynamicCall f('[[ZRExpNameOut]]', '[[ZRExpNameOut')\nx=1", std::nullopt,
       "Unmatched '[[' : -- dynamicCall f('[[ZRExpNameOut]]', '[[ZRExpNameOut')"},
      {"missing key", "-- dynamicCall f('[[Nope]]')", std::nullopt, "Key:Nope not found"},
      {"key of another kind", "-- dynamicCall f('[[Bytes]]')", std::nullopt, "Key:Bytes not found"},
      {"keys are case-sensitive", "-- dynamicCall f('[[zrexpnameout]]')", std::nullopt,
       "Key:zrexpnameout not found"},
  };
  for (const Case& c : cases) {
    // A fresh capture for each row keeps the lines of earlier rows out of the exact comparison
    // below.
    object::ScopedLogCapture log;
    const std::string expected = c.call ? c.script + "\n\n" + *c.call + "\n" : c.script;
    EXPECT_EQ(BuildPublishScript(c.script, *Job()), expected) << c.what;
    EXPECT_EQ(log.lines(), c.log.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.log})
        << c.what;
  }
}

}  // namespace
