// What a name someone hands us may lead to, and what reading it does: only
// a regular file within its kind's bound is read; the rest is refused in
// words, at once (a FIFO nobody writes, /dev/zero, a sparse giant).
#include "platform/files/read_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"

namespace {

using testing_support::TempDir;
using testing_support::WriteFile;

constexpr files::ReadKind kSmall{"a script", 8};
constexpr files::ReadKind kSmallOurs{"a results file", 8, true};

TEST(ReadFileTest, OnlyRegularFilesWithinTheirBound) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.File("eight"), "12345678"));
  ASSERT_TRUE(WriteFile(dir.File("nine"), "123456789"));
  ASSERT_TRUE(WriteFile(dir.File("empty"), ""));
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink(dir.File("eight").c_str(), dir.File("link").c_str()), 0);
  ASSERT_EQ(symlink("/dev/zero", dir.File("zero").c_str()), 0);
  ASSERT_EQ(symlink(dir.File("nowhere").c_str(), dir.File("dangling").c_str()), 0);
  {
    const int fd = open(dir.File("sparse").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t{3} << 30), 0);
    close(fd);
  }
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof addr.sun_path, "%s", dir.File("sock").c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  struct Case {
    std::string path;
    const files::ReadKind& kind;
    files::ReadResult result;
    std::string words;  // the error, or the contents read
  };
  using R = files::ReadResult;
  const std::string d = dir.path();
  const Case cases[] = {
      {d + "/eight", kSmall, R::kRead, "12345678"},
      {d + "/empty", kSmall, R::kRead, ""},
      {d + "/link", kSmall, R::kRead, "12345678"},
      {d + "/nine", kSmall, R::kRefused, d + "/nine is 9 bytes, more than a script may hold (8 bytes)"},
      {d + "/sparse", files::kScriptFile, R::kRefused,
       d + "/sparse is 3 GiB, more than a script may hold (16 MiB)"},
      {d + "/fifo", kSmall, R::kRefused, d + "/fifo is a FIFO, not a script"},
      {"/dev/zero", kSmall, R::kRefused, "/dev/zero is a character device, not a script"},
      {d + "/zero", kSmall, R::kRefused, d + "/zero is a character device, not a script"},
      {d + "/sock", kSmall, R::kRefused, d + "/sock is a socket, not a script"},
      {d, kSmall, R::kRefused, d + " is a directory, not a script"},
      {d + "/link", kSmallOurs, R::kRefused, d + "/link is a symbolic link, not a results file"},
      {d + "/dangling", kSmallOurs, R::kRefused, d + "/dangling is a symbolic link, not a results file"},
      {d + "/dangling", kSmall, R::kMissing, "cannot read " + d + "/dangling: No such file or directory"},
      {d + "/none", kSmall, R::kMissing, "cannot read " + d + "/none: No such file or directory"},
      {d + "/eight/x", kSmall, R::kMissing, "cannot read " + d + "/eight/x: Not a directory"},
      // /proc files say they are empty; the bound holds all the same.
      {"/proc/self/maps", kSmall, R::kRefused, "/proc/self/maps holds more than a script may hold (8 bytes)"},
  };
  alarm(30);  // a read that waits fails the test instead of hanging it
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string contents = "stale", error;
    EXPECT_EQ(files::ReadFile(c.path, c.kind, &contents, &error), c.result);
    EXPECT_EQ(c.result == R::kRead ? contents : error, c.words);
    if (c.result != R::kRead) {
      EXPECT_EQ(contents, "");
    }
  }
  alarm(0);
  close(sock);
}

TEST(ReadFileTest, SizesInWords) {
  EXPECT_EQ(files::SizeText(1), "1 byte");
  EXPECT_EQ(files::SizeText(1023), "1023 bytes");
  EXPECT_EQ(files::SizeText(1536), "1.5 KiB");
  EXPECT_EQ(files::SizeText(16u << 20), "16 MiB");
}

}  // namespace
