// A file system of a test's own: a tmpfs mounted over a new directory for
// the object's life, to be made full or read-only on purpose. Mounting
// needs root (CAP_SYS_ADMIN); where that is missing, error() says why and
// the test skips.
#ifndef TESTS_SUPPORT_SCOPED_TMPFS_H_
#define TESTS_SUPPORT_SCOPED_TMPFS_H_

#include <string>

#include "tests/support/temp_dir.h"

namespace testing_support {

class ScopedTmpfs {
 public:
  /// options as mount(8) takes them: "size=2m", "ro,size=1m".
  explicit ScopedTmpfs(const std::string& options);
  ~ScopedTmpfs();
  ScopedTmpfs(const ScopedTmpfs&) = delete;
  ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  const std::string& path() const { return dir_.path(); }
  std::string File(const std::string& name) const { return dir_.File(name); }

  /// Fills it to the last block through the file "filler"; false when it
  /// could not be made full.
  bool Fill() const;

 private:
  TempDir dir_;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace testing_support

#endif  // TESTS_SUPPORT_SCOPED_TMPFS_H_
