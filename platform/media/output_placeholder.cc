#include "platform/media/output_placeholder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace media {

OutputPlaceholder::~OutputPlaceholder() { Remove(); }

OutputPlaceholder::Take OutputPlaceholder::Reserve(const std::string& path) {
  int fd;
  do {
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  struct stat st;
  if (fd < 0) {
    // EEXIST for anything at path, dangling links included; other failures
    // (no directory, no permission) may still hide a name that is taken.
    if (errno == EEXIST || lstat(path.c_str(), &st) == 0) return Take::kTaken;
    return Take::kUnavailable;
  }
  const bool identified = fstat(fd, &st) == 0;
  close(fd);
  Remove();
  if (!identified) {
    unlink(path.c_str());
    return Take::kUnavailable;
  }
  path_ = path;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  return Take::kReserved;
}

void OutputPlaceholder::Remove() {
  if (path_.empty()) return;
  struct stat st;
  if (lstat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_ && st.st_size == 0) {
    unlink(path_.c_str());
  }
  path_.clear();
}

}  // namespace media
