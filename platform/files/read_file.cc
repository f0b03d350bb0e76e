/*
 * Reads a regular file whole under a size bound, or opens one for a caller that reads it piece by
 * piece. ReadFile passes to ReadFileAt, which gets its descriptor from OpenFileAt and then fills a
 * growing buffer, so both uses share the same opening checks. Failures go through Fail, which sets
 * the message; a success leaves *error untouched.
 */
#include "platform/files/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace files {
namespace {

// Closes the descriptor on every path.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

ReadResult Fail(ReadResult result, const std::string& message, std::string* contents, std::string* error) {
  contents->clear();
  *error = message;
  return result;
}

ReadResult FailErrno(int err, const std::string& path, std::string* contents, std::string* error) {
  // A path component that is not a directory (ENOTDIR) counts as missing too, since nothing can
  // stand at such a path.
  const ReadResult result = err == ENOENT || err == ENOTDIR ? ReadResult::kMissing : ReadResult::kFailed;
  return Fail(result, "cannot read " + path + ": " + strerror(err), contents, error);
}

std::string NotA(const std::string& path, unsigned mode, const ReadKind& kind) {
  return path + " is " + FileTypeNoun(mode) + ", not " + kind.noun;
}

std::string TooLarge(const std::string& path, unsigned long long size, const ReadKind& kind) {
  return path + " is " + SizeText(size) + ", more than " + kind.noun + " may hold (" +
         SizeText(kind.max_bytes) + ")";
}

}  // namespace

const char* FileTypeNoun(unsigned mode) {
  switch (mode & S_IFMT) {
    case S_IFREG:
      return "a regular file";
    case S_IFDIR:
      return "a directory";
    case S_IFLNK:
      return "a symbolic link";
    case S_IFIFO:
      return "a FIFO";
    case S_IFSOCK:
      return "a socket";
    case S_IFCHR:
      return "a character device";
    case S_IFBLK:
      return "a block device";
    default:
      return "a special file";
  }
}

// Divides by 1024 until the value is below 1024 or the unit is TiB. A whole result prints without
// a decimal: 16777216 becomes 16384, then 16, giving "16 MiB", while 1536 gives "1.5 KiB".
std::string SizeText(unsigned long long bytes) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  double value = double(bytes) / 1024;
  int unit = 0;
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  if (value == double((unsigned long long)value)) {
    snprintf(text, sizeof text, "%llu %s", (unsigned long long)value, kUnits[unit]);
  } else {
    snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  }
  return text;
}

ReadResult ReadFile(const std::string& path, const ReadKind& kind, std::string* contents,
                    std::string* error) {
  return ReadFileAt(AT_FDCWD, path, path, kind, contents, error);
}

ReadResult OpenFileAt(int dir_fd, const std::string& name, const std::string& path, const ReadKind& kind,
                      int* fd, std::string* error) {
  *fd = -1;
  std::string none;
  // c_str() would end at an embedded NUL and name a different file, so such a name is treated as
  // one that does not exist.
  if (name.empty() || name.find('\0') != std::string::npos) return FailErrno(ENOENT, path, &none, error);
  // Looked at before it is opened: opening a device can do something by
  // itself (a tape rewinds, a terminal becomes ours).
  struct stat st;
  // With no_follow the link itself is described, so the regular-file test refuses it; otherwise
  // its target is described.
  const int look = kind.no_follow ? AT_SYMLINK_NOFOLLOW : 0;
  if (fstatat(dir_fd, name.c_str(), &st, look) != 0) return FailErrno(errno, path, &none, error);
  if (!S_ISREG(st.st_mode)) return Fail(ReadResult::kRefused, NotA(path, st.st_mode, kind), &none, error);

  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (kind.no_follow) flags |= O_NOFOLLOW;
  int opened;
  do {
    opened = openat(dir_fd, name.c_str(), flags);
  } while (opened < 0 && errno == EINTR);
  if (opened < 0) {
    const int err = errno;
    // Something else took the name since it was looked at.
    if (err == ELOOP && kind.no_follow)
      return Fail(ReadResult::kRefused, NotA(path, S_IFLNK, kind), &none, error);
    if (err == ENXIO) return Fail(ReadResult::kRefused, NotA(path, S_IFSOCK, kind), &none, error);
    return FailErrno(err, path, &none, error);
  }
  Descriptor file(opened);
  if (fstat(opened, &st) != 0) return FailErrno(errno, path, &none, error);
  // The name may have passed to something else between the two calls, so the check is repeated on
  // the open descriptor, which stays with one file.
  if (!S_ISREG(st.st_mode)) return Fail(ReadResult::kRefused, NotA(path, st.st_mode, kind), &none, error);
  *fd = file.Release();
  return ReadResult::kRead;
}

ReadResult ReadFileAt(int dir_fd, const std::string& name, const std::string& path, const ReadKind& kind,
                      std::string* contents, std::string* error) {
  contents->clear();
  int opened = -1;
  const ReadResult result = OpenFileAt(dir_fd, name, path, kind, &opened, error);
  if (result != ReadResult::kRead) return result;
  // Takes over the descriptor, so that each return below closes it.
  const Descriptor file(opened);
  const int fd = opened;
  struct stat st;
  if (fstat(fd, &st) != 0) return FailErrno(errno, path, contents, error);
  // The sign is tested first because a negative size cast to unsigned would look enormous.
  if (st.st_size > 0 && static_cast<unsigned long long>(st.st_size) > kind.max_bytes) {
    return Fail(ReadResult::kRefused, TooLarge(path, st.st_size, kind), contents, error);
  }

  // The size is a hint (files in /proc say 0, a file may grow meanwhile);
  // one byte past the bound tells that the file holds more.
  const size_t limit = kind.max_bytes + 1;
  std::string bytes;
  // The spare byte lets the end be seen without growing the buffer: a 100-byte file gets 101
  // bytes, the first read can fill 100, and the next returns 0.
  bytes.resize(std::min(limit, st.st_size > 0 ? size_t(st.st_size) + 1 : size_t{4096}));
  size_t used = 0;
  for (;;) {
    // A full buffer must grow before the next read, as a read of zero bytes returns 0 and would
    // pass for the end of the file. At limit the loop stops with used at max_bytes + 1, which the
    // test below refuses.
    if (used == bytes.size()) {
      if (bytes.size() == limit) break;
      bytes.resize(std::min(limit, bytes.size() * 2));
    }
    const ssize_t n = read(fd, bytes.data() + used, bytes.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailErrno(errno, path, contents, error);
    }
    if (n == 0) break;
    used += size_t(n);
  }
  if (used > kind.max_bytes) {
    return Fail(ReadResult::kRefused,
                path + " holds more than " + kind.noun + " may hold (" + SizeText(kind.max_bytes) + ")",
                contents, error);
  }
  bytes.resize(used);
  *contents = std::move(bytes);
  return ReadResult::kRead;
}

}  // namespace files
