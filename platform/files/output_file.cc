#include "platform/files/output_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/files/read_file.h"

namespace files {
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

// What stands at name, without following a link; *err is 0 for a regular
// file, ENOENT for nothing, and for anything else the errno that refusing
// it reports.
std::optional<FileIdentity> IdentityAt(int dir_fd, const std::string& name, int* err,
                                       mode_t* mode = nullptr) {
  struct stat st;
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    *err = errno;
    return std::nullopt;
  }
  if (mode) *mode = st.st_mode;
  *err = S_ISREG(st.st_mode) ? 0 : S_ISLNK(st.st_mode) ? ELOOP : S_ISDIR(st.st_mode) ? EISDIR : EPERM;
  return FileIdentity{st.st_dev, st.st_ino};
}

// err, with "call(path): reason" in *why when asked for.
int Failed(const char* call, const std::string& path, int err, std::string* why) {
  if (why) *why = std::string(call) + "(" + path + "): " + strerror(err);
  return err;
}

int OpenRetrying(int dir_fd, const char* name, int flags) {
  int fd;
  do {
    fd = openat(dir_fd, name, flags, kOutputMode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// fsync, where the file system can sync at all (EINVAL: it has nothing to
// sync, as for some special file systems).
int Sync(int fd) {
  int r;
  do {
    r = fsync(fd);
  } while (r != 0 && errno == EINTR);
  return r == 0 || errno == EINVAL || errno == EROFS ? 0 : errno;
}

}  // namespace

int OpenDirectory(const std::string& dir, DirectoryTrust trust, std::string* why) {
  const int nofollow = trust == DirectoryTrust::kNamedByUser ? O_NOFOLLOW : 0;
  int fd = OpenRetrying(AT_FDCWD, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | nofollow);
  // A directory we may write in but not list: it can still hold our files,
  // only not be synced.
  if (fd < 0 && errno == EACCES)
    fd = OpenRetrying(AT_FDCWD, dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | nofollow);
  if (fd < 0) {
    const int err = errno;
    struct stat st;
    // O_NOFOLLOW|O_DIRECTORY on a link says ENOTDIR or ELOOP: the words
    // name what is there.
    if (nofollow && (err == ELOOP || err == ENOTDIR) && lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      if (why) *why = dir + " is a symbolic link, not a directory (name the directory itself)";
      errno = ELOOP;
      return -1;
    }
    if (err == ENOTDIR && stat(dir.c_str(), &st) == 0) {
      if (why) *why = dir + " is " + FileTypeNoun(st.st_mode) + ", not a directory";
    } else if (why) {
      *why = "open(" + dir + "): " + strerror(err);
    }
    errno = err;
    return -1;
  }
  if (trust == DirectoryTrust::kNamedByUser) {
    struct stat self, parent;
    if (fstat(fd, &self) == 0 && fstatat(fd, "..", &parent, 0) == 0 && (parent.st_mode & S_ISVTX) &&
        self.st_uid != geteuid() && self.st_uid != 0) {
      close(fd);
      if (why) {
        *why = dir + " belongs to another user (uid " + std::to_string(self.st_uid) +
               ") in a folder anyone may write in; use a directory of your own";
      }
      errno = EPERM;
      return -1;
    }
  }
  return fd;
}

int OutputFile::Create(const std::string& destination, std::unique_ptr<OutputFile>* out, std::string* why,
                       DirectoryTrust trust) {
  out->reset();
  const size_t slash = destination.rfind('/');
  if (destination.empty() || destination[0] != '/' || slash == destination.size() - 1 ||
      destination.find('\0') != std::string::npos) {
    return Failed("open", destination, EINVAL, why);
  }
  std::unique_ptr<OutputFile> file(new (std::nothrow) OutputFile());
  if (!file) return ENOMEM;
  file->destination_ = destination;
  file->base_ = destination.substr(slash + 1);
  if (file->base_ == "." || file->base_ == "..") return Failed("open", destination, EISDIR, why);
  const std::string dir = slash == 0 ? "/" : destination.substr(0, slash);

  file->dir_fd_ = OpenDirectory(dir, trust, why);
  if (file->dir_fd_ < 0) return errno;
  file->dir_syncable_ = (fcntl(file->dir_fd_, F_GETFL) & O_PATH) == 0;

  int err = 0;
  mode_t mode = 0;
  file->replaced_ = IdentityAt(file->dir_fd_, file->base_, &err, &mode);
  if (file->replaced_ && err != 0) {
    if (why) *why = destination + " is " + FileTypeNoun(mode) + ", which is never replaced";
    return err;
  }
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
  return 0;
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

int OutputFile::Write(std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    done += size_t(n);
  }
  return 0;
}

// Gives the unnamed file a fresh random name in the directory.
int OutputFile::LinkUnnamed(std::string* name) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    *name = RandomName();
    // Linking a descriptor directly needs a capability most processes lack;
    // its /proc entry does the same for the file's owner.
    int r = linkat(fd_, "", dir_fd_, name->c_str(), AT_EMPTY_PATH);
    if (r != 0 && errno != EEXIST) {
      r = linkat(AT_FDCWD, temp_path_.c_str(), dir_fd_, name->c_str(), AT_SYMLINK_FOLLOW);
    }
    if (r == 0) return 0;
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

// Moves the file named name onto the destination, replacing exactly
// replaced_, or nothing.
int OutputFile::Place(const std::string& name) {
  const char* from = name.c_str();
  const char* to = base_.c_str();
  if (replaced_) {
    // Swap, then look at what was swapped out: if it is not what stood there
    // at the start, swap back and leave it.
    if (renameat2(dir_fd_, from, dir_fd_, to, RENAME_EXCHANGE) == 0) {
      int err = 0;
      if (IdentityAt(dir_fd_, name, &err) == replaced_) {
        unlinkat(dir_fd_, from, 0);
        return 0;
      }
      renameat2(dir_fd_, from, dir_fd_, to, RENAME_EXCHANGE);
      return EEXIST;
    }
    if (errno == EINVAL) {
      // No exchange on this file system: check, then replace.
      int err = 0;
      const std::optional<FileIdentity> now = IdentityAt(dir_fd_, base_, &err);
      if (now == replaced_) return renameat(dir_fd_, from, dir_fd_, to) == 0 ? 0 : errno;
      if (now) return EEXIST;
    } else if (errno != ENOENT) {
      return errno;
    }
    // What stood there is gone: the name is free again, as below.
  }
  // A second name for the file fails rather than replace anything.
  if (linkat(dir_fd_, from, dir_fd_, to, 0) != 0) return errno;
  unlinkat(dir_fd_, from, 0);
  return 0;
}

int OutputFile::Commit(std::string* why) {
  // The data first, so that the name never stands for a file whose blocks
  // are still in memory only.
  if (const int err = Sync(fd_); err != 0) return Failed("fsync", destination_, err, why);
  std::string name = temp_name_;
  if (name.empty()) {
    if (const int err = LinkUnnamed(&name); err != 0) return Failed("linkat", destination_, err, why);
  }
  if (const int err = Place(name); err != 0) {
    RemoveIfOurs(name);
    if (err == EEXIST && why) {
      *why = destination_ + " was changed by someone else meanwhile; it is left as it is";
      return err;
    }
    return Failed("rename", destination_, err, why);
  }
  committed_ = true;
  // The new name itself is durable only once the directory is.
  if (dir_syncable_) {
    if (const int err = Sync(dir_fd_); err != 0) return Failed("fsync", destination_, err, why);
  }
  return 0;
}

int WriteWholeFile(const std::string& path, std::string_view bytes, DirectoryTrust trust, std::string* why) {
  std::string absolute = path;
  if (!path.empty() && path[0] != '/') {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return Failed("getcwd", path, errno, why);
    absolute = std::string(cwd) + "/" + path;
  }
  std::unique_ptr<OutputFile> file;
  if (const int err = OutputFile::Create(absolute, &file, why, trust); err != 0) return err;
  if (const int err = file->Write(bytes); err != 0) return Failed("write", path, err, why);
  return file->Commit(why);
}

}  // namespace files
