// A scoped temporary directory for tests: created empty, removed with
// everything in it when the object goes away.
#ifndef TESTS_SUPPORT_TEMP_DIR_H_
#define TESTS_SUPPORT_TEMP_DIR_H_

#include <string>
#include <vector>

namespace testing_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  /// path() + "/" + name
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

/// Reads a whole file; empty when it cannot be read.
std::string ReadFileOrEmpty(const std::string& path);
bool WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);
/// The names in a directory, sorted.
std::vector<std::string> DirectoryEntries(const std::string& dir);

/// Path of a binary built by this project, e.g. "agent/export-agent".
std::string BuiltBinary(const std::string& relative);

}  // namespace testing_support

#endif  // TESTS_SUPPORT_TEMP_DIR_H_
