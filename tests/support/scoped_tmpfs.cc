/*
 * Mounts a tmpfs over a temporary directory and detaches it before that directory's own clean-up
 * runs.
 */
#include "tests/support/scoped_tmpfs.h"

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace testing_support {

ScopedTmpfs::ScopedTmpfs(const std::string& options) {
  if (mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0) {
    mounted_ = true;
  } else {
    error_ = "cannot mount a tmpfs (" + options + ") here: " + strerror(errno);
  }
}

ScopedTmpfs::~ScopedTmpfs() {
  // MNT_DETACH succeeds even while files there are still open.
  if (mounted_) umount2(dir_.path().c_str(), MNT_DETACH);
}

bool ScopedTmpfs::Fill() const {
  std::ofstream filler(File("filler"), std::ios::binary);
  const std::string block(4096, 'x');
  // Writes until one fails; the free-block count then decides.
  while (filler.write(block.data(), std::streamsize(block.size()))) {
  }
  filler.close();
  struct statvfs vfs;
  return statvfs(path().c_str(), &vfs) == 0 && vfs.f_bavail == 0;
}

}  // namespace testing_support
