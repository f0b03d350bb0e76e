#include <gtest/gtest.h>

#include "platform/plist/xml.h"
#include "tests/platform/plist/canonical.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace plist_test;
using testing_support::TempDir;

TEST(DictionaryFileTest, WriteThenReadReplacingTheFile) {
  TempDir dir;
  const std::string path = dir.File("results.plist");
  ASSERT_TRUE(testing_support::WriteFile(path, std::string(100000, 'x')));  // longer than what replaces it
  auto d = Dict({{"name", Str("run")}, {"values", Arr({Real(1.5), Int(-3)})}, {"blob", Bytes("abc")}});
  std::string error;
  ASSERT_TRUE(plist::WriteDictionaryFile(path, *d, &error)) << error;
  std::string xml;
  ASSERT_TRUE(plist::WriteXml(*d, &xml));
  // An exact match also shows that none of the 100000 old bytes survive beyond the end of the
  // shorter new text.
  EXPECT_EQ(testing_support::ReadFileOrEmpty(path), xml);
  plist::DictionaryPtr back = plist::ReadDictionaryFile(path, &error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(Canonical(back), Canonical(d));
}

TEST(DictionaryFileTest, Failures) {
  TempDir dir;
  std::string error;
  const std::string missing_dir = dir.File("no/such/dir.plist");
  EXPECT_FALSE(plist::WriteDictionaryFile(missing_dir, *Dict({}), &error));
  EXPECT_EQ(error, "open(" + dir.File("no/such") + "): No such file or directory");

  EXPECT_FALSE(plist::ReadDictionaryFile(dir.File("absent.plist"), &error));
  EXPECT_EQ(error, "cannot read " + dir.File("absent.plist") + ": No such file or directory");

  EXPECT_FALSE(plist::ReadDictionaryFile(dir.path(), &error));
  EXPECT_NE(error.find(dir.path()), std::string::npos) << error;

  const std::string array = dir.File("array.plist");
  ASSERT_TRUE(testing_support::WriteFile(array, "<plist><array/></plist>"));
  EXPECT_FALSE(plist::ReadDictionaryFile(array, &error));
  EXPECT_EQ(error, array + ": ReadXml: the top-level value is not a dictionary");

  const std::string empty = dir.File("empty.plist");
  ASSERT_TRUE(testing_support::WriteFile(empty, ""));
  EXPECT_FALSE(plist::ReadDictionaryFile(empty, &error));
  EXPECT_NE(error.find("empty input"), std::string::npos) << error;

  // A value the writer refuses leaves an existing file alone.
  const std::string kept = dir.File("kept.plist");
  ASSERT_TRUE(testing_support::WriteFile(kept, "old"));
  EXPECT_FALSE(plist::WriteDictionaryFile(kept, *Dict({{"bad", Str("\x01")}}), &error));
  EXPECT_EQ(testing_support::ReadFileOrEmpty(kept), "old");
}

}  // namespace
