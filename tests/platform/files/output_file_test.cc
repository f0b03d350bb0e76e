// The output file's promise: the finished file replaces exactly what stood
// at the destination when the work began, or nothing, and a file that is
// not committed leaves no trace. The races (someone changing the
// destination mid-work) are played here, where they can be timed.
#include "platform/files/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>

#include "tests/support/temp_dir.h"

namespace {

using testing_support::DirectoryEntries;
using testing_support::ReadFileOrEmpty;
using testing_support::TempDir;
using testing_support::WriteFile;

// One row of the race table. The last two fields go together: a commit that is refused must leave
// at the destination whatever the meanwhile step put there, so the row expecting EEXIST after a
// file appeared also expects "theirs", not "new".
struct Case {
  const char* name;
  const char* before;                                      // at the destination at the start; null: nothing
  std::function<void(const std::string& dest)> meanwhile;  // done while the work runs
  int commit;                                              // 0 or an errno
  const char* after;                                       // at the destination in the end; null: nothing
};

// Plays each change between Create and Commit in a single thread, so the interleaving is the same
// on every run. A name that has become free is still accepted, but a different file under the name
// is not.
TEST(OutputFileTest, ReplacesOnlyWhatStoodThereAtTheStart) {
  const Case cases[] = {
      {"free name", nullptr, nullptr, 0, "new"},
      {"the file to replace", "old", nullptr, 0, "new"},
      {"a file that appeared", nullptr, [](const std::string& d) { WriteFile(d, "theirs"); }, EEXIST,
       "theirs"},
      {"a file put in its place", "old",
       [](const std::string& d) {
         // The other file is built beside the destination and renamed over it, so the name leads
         // to a different file than at Create. The rename also uses up the ".x" name, which keeps
         // the directory listings below exact.
         WriteFile(d + ".x", "theirs");
         rename((d + ".x").c_str(), d.c_str());
       },
       EEXIST, "theirs"},
      {"removed meanwhile", "old", [](const std::string& d) { unlink(d.c_str()); }, 0, "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory for each row, since the checks compare its whole listing.
    TempDir dir;
    const std::string dest = dir.File("out.mov");
    if (c.before) {
      ASSERT_TRUE(WriteFile(dest, c.before));
    }
    std::unique_ptr<files::OutputFile> file;
    // Create has to come after the starting file is written and before the meanwhile step: what
    // stands at the destination at this moment is what Commit may replace.
    ASSERT_EQ(files::OutputFile::Create(dest, &file), 0);
    ASSERT_EQ(write(file->fd(), "new", 3), 3);
    // The work in progress has no name.
    EXPECT_EQ(DirectoryEntries(dir.path()),
              c.before ? std::vector<std::string>{"out.mov"} : std::vector<std::string>{});
    // An empty std::function tests false, so rows with nullptr here go straight to the commit.
    if (c.meanwhile) c.meanwhile(dest);
    EXPECT_EQ(file->Commit(), c.commit);
    // The object is destroyed before the listing, so that a refused commit is also shown to leave
    // no leftover file once its owner is gone.
    file.reset();
    EXPECT_EQ(DirectoryEntries(dir.path()),
              c.after ? std::vector<std::string>{"out.mov"} : std::vector<std::string>{});
    if (c.after) {
      EXPECT_EQ(ReadFileOrEmpty(dest), c.after);
    }
  }
}

// Destroying the object without Commit is how work is abandoned; the bytes already written must
// vanish and the old file must keep its contents.
TEST(OutputFileTest, WorkNotCommittedLeavesNothing) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.File("out.mov"), "old"));
  std::unique_ptr<files::OutputFile> file;
  ASSERT_EQ(files::OutputFile::Create(dir.File("out.mov"), &file), 0);
  ASSERT_EQ(write(file->fd(), "new", 3), 3);
  file.reset();
  EXPECT_EQ(DirectoryEntries(dir.path()), std::vector<std::string>{"out.mov"});
  EXPECT_EQ(ReadFileOrEmpty(dir.File("out.mov")), "old");
}

TEST(OutputFileTest, RefusedDestinations) {
  TempDir dir;
  // The target is never created, so its absence at the end proves that Create did not make a file
  // through the link.
  ASSERT_EQ(symlink(dir.File("target").c_str(), dir.File("link.mov").c_str()), 0);
  ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0644), 0);
  const std::pair<std::string, int> cases[] = {
      {dir.File("link.mov"), ELOOP},  // a link is never followed
      {dir.File("sub"), EISDIR},
      {dir.File("fifo"), EPERM},  // nor is anything but a regular file
                                  // replaced
      {dir.File("none/out.mov"), ENOENT},
      {"out.mov", EINVAL},
      {dir.path() + "/", EINVAL},
      {"", EINVAL},
  };
  for (const auto& [path, status] : cases) {
    // A new null pointer for each path, so the check below shows that a failed Create hands out no
    // object.
    std::unique_ptr<files::OutputFile> file;
    EXPECT_EQ(files::OutputFile::Create(path, &file), status) << path;
    EXPECT_FALSE(file) << path;
  }
  EXPECT_FALSE(testing_support::FileExists(dir.File("target")));
}

}  // namespace

namespace {

// A directory named for us to fill is taken only as itself, and in a
// folder anyone may write in only when it is ours or root's.
TEST(OutputFileTest, DirectoryNamedByUser) {
  TempDir top;
  const std::string sticky = top.File("shared");
  ASSERT_EQ(mkdir(sticky.c_str(), 0777), 0);
  // The mode given to mkdir is cut down by the umask, so chmod sets the world-writable and sticky
  // bits exactly.
  ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
  const std::string mine = sticky + "/mine", theirs = sticky + "/theirs", link = sticky + "/link";
  ASSERT_EQ(mkdir(mine.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(theirs.c_str(), 0777), 0);
  ASSERT_EQ(symlink(mine.c_str(), link.c_str()), 0);
  // Giving a directory to another uid normally needs privilege. Without it the directory stays
  // ours, and the checks on a foreign owner at the end are skipped.
  const bool can_chown = chown(theirs.c_str(), 4321, 4321) == 0;
  ASSERT_TRUE(WriteFile(top.File("plain"), "x"));

  struct DirCase {
    std::string dir;
    files::DirectoryTrust trust;
    int err;  // 0: opened
    // A fragment that the explanation must contain, not the full text.
    const char* words;
  };
  const DirCase cases[] = {
      {mine, files::DirectoryTrust::kNamedByUser, 0, ""},
      {link, files::DirectoryTrust::kNamedByUser, ELOOP, "is a symbolic link"},
      {link, files::DirectoryTrust::kFollowLinks, 0, ""},
      {top.File("plain"), files::DirectoryTrust::kNamedByUser, ENOTDIR, "is a regular file, not a directory"},
      {top.File("none"), files::DirectoryTrust::kNamedByUser, ENOENT, "): No such file or directory"},
  };
  for (const DirCase& c : cases) {
    SCOPED_TRACE(c.dir);
    std::string why;
    errno = 0;
    const int fd = files::OpenDirectory(c.dir, c.trust, &why);
    // errno counts only when the call failed; it is read at once, before another call can change
    // it.
    EXPECT_EQ(fd >= 0 ? 0 : errno, c.err);
    EXPECT_NE(why.find(c.words), std::string::npos) << why;
    if (fd >= 0) close(fd);
  }
  if (can_chown) {
    std::string why;
    EXPECT_LT(files::OpenDirectory(theirs, files::DirectoryTrust::kNamedByUser, &why), 0);
    EXPECT_EQ(errno, EPERM);
    EXPECT_NE(why.find("belongs to another user (uid 4321)"), std::string::npos) << why;
    std::unique_ptr<files::OutputFile> file;
    // Create applies the same trust rule to the folder that holds the destination, so the refusal
    // comes before anything is made there, as the empty listing confirms.
    EXPECT_EQ(
        files::OutputFile::Create(theirs + "/r.plist", &file, nullptr, files::DirectoryTrust::kNamedByUser),
        EPERM);
    EXPECT_EQ(DirectoryEntries(theirs), std::vector<std::string>{});
  }
}

// kFollowLinks concerns the directory on the way to the file. A link as the last name is refused
// with ELOOP all the same, whether it leads to a file or nowhere.
TEST(OutputFileTest, WholeFileReplacesAFileAndNothingElse) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.File("victim"), "precious"));
  ASSERT_EQ(symlink(dir.File("victim").c_str(), dir.File("link").c_str()), 0);
  ASSERT_EQ(symlink(dir.File("nowhere").c_str(), dir.File("dangling").c_str()), 0);
  ASSERT_TRUE(WriteFile(dir.File("old"), "old"));
  EXPECT_EQ(files::WriteWholeFile(dir.File("new"), "one", files::DirectoryTrust::kFollowLinks), 0);
  EXPECT_EQ(files::WriteWholeFile(dir.File("old"), "two", files::DirectoryTrust::kFollowLinks), 0);
  std::string why;
  EXPECT_EQ(files::WriteWholeFile(dir.File("link"), "three", files::DirectoryTrust::kFollowLinks, &why),
            ELOOP);
  EXPECT_NE(why.find("is a symbolic link, which is never replaced"), std::string::npos) << why;
  EXPECT_EQ(files::WriteWholeFile(dir.File("dangling"), "four", files::DirectoryTrust::kFollowLinks), ELOOP);
  EXPECT_EQ(ReadFileOrEmpty(dir.File("new")), "one");
  EXPECT_EQ(ReadFileOrEmpty(dir.File("old")), "two");
  EXPECT_EQ(ReadFileOrEmpty(dir.File("victim")), "precious");
  // The exact listing shows that "nowhere" was not created through the dangling link, that both
  // links remain, and that the refused writes left no extra files.
  EXPECT_EQ(DirectoryEntries(dir.path()),
            (std::vector<std::string>{"dangling", "link", "new", "old", "victim"}));
}

}  // namespace
