/*
 * Checks how a job dictionary becomes an output path and a set of typed values. BuildPath puts the
 * job's source name and a candidate number into a template and stores the result in the job;
 * BuildRealPath reads its template from the job and tries candidates until one names no existing
 * file. Both leave their result under kExpNameOut, replacing a template kept there, so the tests
 * read that entry back with NameOut. The value readers are checked for conversions and for the
 * defaults given to absent or mistyped entries.
 */
#include "export/job_params.h"

#include <gtest/gtest.h>

#include "tests/support/link_pair.h"
#include "tests/support/temp_dir.h"

namespace {

using plist::MakeString;
using plist::Number;
using testing_support::MakeDict;
using testing_support::TempDir;
using testing_support::WriteFile;

std::string NameOut(const plist::Dictionary& job) {
  const auto* s = plist::As<plist::String>(job.Find(protocol::kExpNameOut));
  return s ? s->text() : "<none>";
}

// With nothing to fill in, BuildPath answers nullopt and stores nothing, while BuildRealPath hands
// back the path as it stands.
TEST(BuildPathTest, TemplateWithoutPlaceholderIsLeftAlone) {
  auto job = MakeDict({{protocol::kExpNameOut, MakeString("/Movies/out.mov")}});
  EXPECT_EQ(BuildPath(*job, "/Movies/out.mov", 0), std::nullopt);
  EXPECT_EQ(BuildRealPath(*job), "/Movies/out.mov");
  EXPECT_EQ(NameOut(*job), "/Movies/out.mov");
}

// Candidate 0 adds no number; 1 and 12 add a space and the number after the name. The template is
// passed in, so each call starts from it afresh although the job's own entry has been overwritten.
TEST(BuildPathTest, CandidatesAndOnlyTheFirstPlaceholder) {
  auto job = MakeDict({{protocol::kExpSourceName, MakeString("Trip")}});
  const std::string templ = "/M/[[ZRExpSourceName]].mov[[ZRExpSourceName]]";
  EXPECT_EQ(BuildPath(*job, templ, 0), "/M/Trip.mov[[ZRExpSourceName]]");
  EXPECT_EQ(BuildPath(*job, templ, 1), "/M/Trip 1.mov[[ZRExpSourceName]]");
  EXPECT_EQ(BuildPath(*job, templ, 12), "/M/Trip 12.mov[[ZRExpSourceName]]");
  EXPECT_EQ(NameOut(*job), "/M/Trip 12.mov[[ZRExpSourceName]]");
}

// A null value leaves the job without a source name; inserted is the text expected in the
// placeholder's position.
struct SourceName {
  plist::ValuePtr value;
  std::string inserted;
};

// Each slash becomes a dash, so "../../etc/passwd" yields "..-..-etc-passwd", a single path
// component. A name that is exactly "." or ".." becomes "-", but "...x" keeps its dots, and UTF-8
// bytes pass through unchanged.
TEST(BuildPathTest, SourceNameCannotChangeTheDirectory) {
  const std::vector<SourceName> cases = {
      {nullptr, "Untitled"},
      {Number::SInt32(3), "Untitled"},  // not a string: missing
      {MakeString(""), "Untitled"},     // empty: no name, not a hidden ".mp4"
      {MakeString("../../etc/passwd"), "..-..-etc-passwd"},
      {MakeString("a/b"), "a-b"},
      {MakeString(".."), "-"},
      {MakeString("."), "-"},
      {MakeString("...x"), "...x"},
      {MakeString("Trip \xc3\xa9t\xc3\xa9"), "Trip \xc3\xa9t\xc3\xa9"},
  };
  for (const SourceName& c : cases) {
    auto job = MakeDict({});
    if (c.value) job->Set(protocol::kExpSourceName, c.value);
    EXPECT_EQ(BuildPath(*job, "/d/[[ZRExpSourceName]].mp4", 0), "/d/" + c.inserted + ".mp4");
  }
}

// Candidates 0 and 1 are taken by empty files, so 2 is the first free one; existence counts, not
// content.
TEST(BuildRealPathTest, SkipsNamesThatExist) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.File("Trip.mov"), ""));
  ASSERT_TRUE(WriteFile(dir.File("Trip 1.mov"), ""));
  auto job = MakeDict({{protocol::kExpNameOut, MakeString(dir.File("[[ZRExpSourceName]].mov"))},
                       {protocol::kExpSourceName, MakeString("Trip")}});
  EXPECT_EQ(BuildRealPath(*job), dir.File("Trip 2.mov"));
  EXPECT_EQ(NameOut(*job), dir.File("Trip 2.mov"));
}

TEST(BuildRealPathTest, MissingOrUnusableTemplate) {
  EXPECT_EQ(BuildRealPath(*MakeDict({})), std::nullopt);
  EXPECT_EQ(BuildRealPath(*MakeDict({{protocol::kExpNameOut, Number::SInt32(1)}})), std::nullopt);
  // The explicit length keeps the NUL inside the string; built from the bare literal it would end
  // at "/tmp/a" and be a usable path. The next job brings the NUL in through the source name
  // instead.
  auto with_nul = MakeDict({{protocol::kExpNameOut, MakeString(std::string("/tmp/a\0b.mov", 12))}});
  EXPECT_EQ(BuildRealPath(*with_nul), std::nullopt);
  auto nul_name = MakeDict({{protocol::kExpNameOut, MakeString("/tmp/[[ZRExpSourceName]]")},
                            {protocol::kExpSourceName, MakeString(std::string("a\0b", 3))}});
  EXPECT_EQ(BuildRealPath(*nul_name), std::nullopt);
}

// Fractions are cut off, so 256.9 gives flags of 256. The flag value 256 must read as true
// although its low byte is zero, which a narrowing to eight bits would lose. A mistyped or absent
// field becomes 0 without failing the whole description.
TEST(JobValuesTest, ReadersAndDefaults) {
  auto job = MakeDict({{protocol::kExpComponentType, Number::SInt64(0x73706974)},
                       {protocol::kExpComponentSubType, MakeString("mpg4")},  // a string: the default
                       {protocol::kExpComponentFlags, Number::Float64(256.9)},
                       {protocol::kExpNameOutTemporary, Number::SInt32(256)}});  // non-zero: true
  media::ComponentDescription desc;
  EXPECT_EQ(GetComponentDescFromPList(*job, &desc), 0);
  EXPECT_EQ(desc.type, 0x73706974u);
  EXPECT_EQ(desc.subtype, 0u);
  EXPECT_EQ(desc.manufacturer, 0u);
  EXPECT_EQ(desc.flags, 256u);
  EXPECT_TRUE(IsTempOutFile(*job));
  job->Set(protocol::kExpNameOutTemporary, Number::SInt8(0));
  EXPECT_FALSE(IsTempOutFile(*job));

  // A null pointer counts as an absent value. Truncation is toward zero: -2.5 gives -2, where
  // rounding down would give -3. Numeric text such as "7" is not parsed.
  EXPECT_EQ(NumberValue(nullptr), 0);
  EXPECT_EQ(FloatValue(nullptr), 0.0f);
  EXPECT_FALSE(BoolValue(nullptr));
  EXPECT_EQ(NumberValue(Number::Float32(-2.5f).get()), -2);
  EXPECT_EQ(FloatValue(Number::SInt32(3).get()), 3.0f);
  EXPECT_TRUE(BoolValue(Number::SInt32(-1).get()));
  EXPECT_EQ(NumberValue(MakeString("7").get()), 0);
}

}  // namespace
