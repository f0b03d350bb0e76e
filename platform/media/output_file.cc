#include "platform/media/output_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace media {
namespace {

constexpr mode_t kOutputMode = 0644;  // less the umask, as for any new file
// Attempts at a fresh random name before giving up: a collision of 64
// random bits is only ever someone filling the directory on purpose.
constexpr int kNameAttempts = 16;

// A name nobody can predict, short enough to fit beside any destination.
std::string RandomName() {
  uint8_t bytes[8] = {};
  ssize_t got;
  do {
    got = getrandom(bytes, sizeof bytes, 0);
  } while (got < 0 && errno == EINTR);
  if (got != ssize_t(sizeof bytes)) {
    // No entropy source (very old kernels): the clock and the process still
    // differ between callers; O_EXCL keeps a guessed name harmless anyway.
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t mix = uint64_t(now.tv_nsec) * 0x9E3779B97F4A7C15ull ^ uint64_t(getpid()) << 32;
    for (int i = 0; i < 8; ++i) bytes[i] ^= uint8_t(mix >> (8 * i));
  }
  static const char kHex[] = "0123456789abcdef";
  std::string name = ".ea-";
  for (uint8_t b : bytes) {
    name += kHex[b >> 4];
    name += kHex[b & 15];
  }
  return name + ".tmp";
}

std::optional<FileIdentity> IdentityAt(int dir_fd, const std::string& name, int* err) {
  struct stat st;
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    *err = errno;
    return std::nullopt;
  }
  *err = S_ISLNK(st.st_mode) ? ELOOP : S_ISDIR(st.st_mode) ? EISDIR : 0;
  return FileIdentity{st.st_dev, st.st_ino};
}

// The status for err, with "call(path): reason" in *why when asked for.
Status Failed(const char* call, const std::string& path, int err, std::string* why) {
  if (why) *why = std::string(call) + "(" + path + "): " + strerror(err);
  return StatusFromOutputErrno(err);
}

int OpenRetrying(int dir_fd, const char* name, int flags) {
  int fd;
  do {
    fd = openat(dir_fd, name, flags, kOutputMode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

Status StatusFromOutputErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return kDirNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case ELOOP:  // a symlink where the output goes: never followed
      return kPermissionErr;
    case ENOMEM:
      return kMemFullErr;
    default:
      return kIoErr;
  }
}

Status OutputFile::Create(const std::string& destination, std::unique_ptr<OutputFile>* out,
                          std::string* why) {
  out->reset();
  const size_t slash = destination.rfind('/');
  if (destination.empty() || destination[0] != '/' || slash == destination.size() - 1 ||
      destination.find('\0') != std::string::npos) {
    return kParamErr;
  }
  std::unique_ptr<OutputFile> file(new (std::nothrow) OutputFile());
  if (!file) return kMemFullErr;
  file->destination_ = destination;
  file->base_ = destination.substr(slash + 1);
  if (file->base_ == "." || file->base_ == "..") return StatusFromOutputErrno(EISDIR);
  const std::string dir = slash == 0 ? "/" : destination.substr(0, slash);

  // The directory is the caller's choice and may be reached through links;
  // from here on every name is looked up in it, so the directory the checks
  // saw is the one written to.
  file->dir_fd_ = OpenRetrying(AT_FDCWD, dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (file->dir_fd_ < 0) return Failed("open", dir, errno, why);

  int err = 0;
  file->replaced_ = IdentityAt(file->dir_fd_, file->base_, &err);
  if (file->replaced_ && err != 0) return Failed("open", destination, err, why);  // a link, a directory
  if (!file->replaced_ && err != ENOENT) return Failed("lstat", destination, err, why);

  file->fd_ = OpenRetrying(file->dir_fd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC);
  if (file->fd_ < 0) {
    err = errno;
    // EISDIR and EOPNOTSUPP: a kernel or file system without O_TMPFILE.
    if (err != EISDIR && err != EOPNOTSUPP && err != EINVAL) return Failed("open", dir, err, why);
    for (int attempt = 0; attempt < kNameAttempts && file->fd_ < 0; ++attempt) {
      std::string name = RandomName();
      file->fd_ =
          OpenRetrying(file->dir_fd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC);
      if (file->fd_ >= 0) {
        file->temp_name_ = std::move(name);
      } else if (errno != EEXIST) {
        return Failed("open", dir + "/" + name, errno, why);
      }
    }
    if (file->fd_ < 0) return Failed("open", dir, EEXIST, why);
  }
  file->temp_path_ = "/proc/self/fd/" + std::to_string(file->fd_);
  *out = std::move(file);
  return kNoErr;
}

OutputFile::~OutputFile() {
  if (!committed_ && !temp_name_.empty()) RemoveIfOurs(temp_name_);
  if (fd_ >= 0) close(fd_);
  if (dir_fd_ >= 0) close(dir_fd_);
}

void OutputFile::RemoveIfOurs(const std::string& name) {
  struct stat st;
  if (fstat(fd_, &st) != 0) return;
  int err = 0;
  if (IdentityAt(dir_fd_, name, &err) == FileIdentity{st.st_dev, st.st_ino})
    unlinkat(dir_fd_, name.c_str(), 0);
}

// Gives the unnamed file a fresh random name in the directory.
Status OutputFile::LinkUnnamed(std::string* name) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    *name = RandomName();
    // Linking a descriptor directly needs a capability most processes lack;
    // its /proc entry does the same for the file's owner.
    int r = linkat(fd_, "", dir_fd_, name->c_str(), AT_EMPTY_PATH);
    if (r != 0 && errno != EEXIST) {
      r = linkat(AT_FDCWD, temp_path_.c_str(), dir_fd_, name->c_str(), AT_SYMLINK_FOLLOW);
    }
    if (r == 0) return kNoErr;
    if (errno != EEXIST) return StatusFromOutputErrno(errno);
  }
  return kIoErr;
}

// Moves the file named name onto the destination, replacing exactly
// replaced_, or nothing.
Status OutputFile::Place(const std::string& name) {
  const char* from = name.c_str();
  const char* to = base_.c_str();
  if (replaced_) {
    // Swap, then look at what was swapped out: if it is not what stood there
    // at the start, swap back and leave it.
    if (renameat2(dir_fd_, from, dir_fd_, to, RENAME_EXCHANGE) == 0) {
      int err = 0;
      if (IdentityAt(dir_fd_, name, &err) == replaced_) {
        unlinkat(dir_fd_, from, 0);
        return kNoErr;
      }
      renameat2(dir_fd_, from, dir_fd_, to, RENAME_EXCHANGE);
      return kIoErr;
    }
    if (errno == EINVAL) {
      // No exchange on this file system: check, then replace.
      int err = 0;
      const std::optional<FileIdentity> now = IdentityAt(dir_fd_, base_, &err);
      if (now == replaced_)
        return renameat(dir_fd_, from, dir_fd_, to) == 0 ? kNoErr : StatusFromOutputErrno(errno);
      if (now) return kIoErr;
    } else if (errno != ENOENT) {
      return StatusFromOutputErrno(errno);
    }
    // What stood there is gone: the name is free again, as below.
  }
  // A second name for the file fails rather than replace anything.
  if (linkat(dir_fd_, from, dir_fd_, to, 0) != 0)
    return errno == EEXIST ? kIoErr : StatusFromOutputErrno(errno);
  unlinkat(dir_fd_, from, 0);
  return kNoErr;
}

Status OutputFile::Commit() {
  std::string name = temp_name_;
  if (name.empty()) {
    if (Status s = LinkUnnamed(&name); s != kNoErr) return s;
  }
  if (const Status s = Place(name); s != kNoErr) {
    RemoveIfOurs(name);
    return s;
  }
  committed_ = true;
  return kNoErr;
}

}  // namespace media
