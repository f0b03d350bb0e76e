// The output file's promise: the finished file replaces exactly what stood
// at the destination when the work began, or nothing, and a file that is
// not committed leaves no trace. The races (someone changing the
// destination mid-work) are played here, where they can be timed.
#include "platform/media/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "tests/support/temp_dir.h"

namespace {

using testing_support::DirectoryEntries;
using testing_support::ReadFileOrEmpty;
using testing_support::TempDir;
using testing_support::WriteFile;

struct Case {
  const char* name;
  const char* before;                                      // at the destination at the start; null: nothing
  std::function<void(const std::string& dest)> meanwhile;  // done while the work runs
  media::Status commit;
  const char* after;  // at the destination in the end; null: nothing
};

TEST(OutputFileTest, ReplacesOnlyWhatStoodThereAtTheStart) {
  const Case cases[] = {
      {"free name", nullptr, nullptr, media::kNoErr, "new"},
      {"the file to replace", "old", nullptr, media::kNoErr, "new"},
      {"a file that appeared", nullptr, [](const std::string& d) { WriteFile(d, "theirs"); }, media::kIoErr,
       "theirs"},
      {"a file put in its place", "old",
       [](const std::string& d) {
         WriteFile(d + ".x", "theirs");
         rename((d + ".x").c_str(), d.c_str());
       },
       media::kIoErr, "theirs"},
      {"removed meanwhile", "old", [](const std::string& d) { unlink(d.c_str()); }, media::kNoErr, "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string dest = dir.File("out.mov");
    if (c.before) {
      ASSERT_TRUE(WriteFile(dest, c.before));
    }
    std::unique_ptr<media::OutputFile> file;
    ASSERT_EQ(media::OutputFile::Create(dest, &file), media::kNoErr);
    ASSERT_EQ(write(file->fd(), "new", 3), 3);
    // The work in progress has no name.
    EXPECT_EQ(DirectoryEntries(dir.path()),
              c.before ? std::vector<std::string>{"out.mov"} : std::vector<std::string>{});
    if (c.meanwhile) c.meanwhile(dest);
    EXPECT_EQ(file->Commit(), c.commit);
    file.reset();
    EXPECT_EQ(DirectoryEntries(dir.path()),
              c.after ? std::vector<std::string>{"out.mov"} : std::vector<std::string>{});
    if (c.after) {
      EXPECT_EQ(ReadFileOrEmpty(dest), c.after);
    }
  }
}

TEST(OutputFileTest, WorkNotCommittedLeavesNothing) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.File("out.mov"), "old"));
  std::unique_ptr<media::OutputFile> file;
  ASSERT_EQ(media::OutputFile::Create(dir.File("out.mov"), &file), media::kNoErr);
  ASSERT_EQ(write(file->fd(), "new", 3), 3);
  file.reset();
  EXPECT_EQ(DirectoryEntries(dir.path()), std::vector<std::string>{"out.mov"});
  EXPECT_EQ(ReadFileOrEmpty(dir.File("out.mov")), "old");
}

TEST(OutputFileTest, RefusedDestinations) {
  TempDir dir;
  ASSERT_EQ(symlink(dir.File("target").c_str(), dir.File("link.mov").c_str()), 0);
  ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0755), 0);
  const std::pair<std::string, media::Status> cases[] = {
      {dir.File("link.mov"), media::kPermissionErr},  // a link is never followed
      {dir.File("sub"), media::kIoErr},
      {dir.File("none/out.mov"), media::kDirNotFound},
      {"out.mov", media::kParamErr},
      {dir.path() + "/", media::kParamErr},
      {"", media::kParamErr},
  };
  for (const auto& [path, status] : cases) {
    std::unique_ptr<media::OutputFile> file;
    EXPECT_EQ(media::OutputFile::Create(path, &file), status) << path;
    EXPECT_FALSE(file) << path;
  }
  EXPECT_FALSE(testing_support::FileExists(dir.File("target")));
}

}  // namespace
