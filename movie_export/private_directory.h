// A directory only this run uses (mkdtemp, mode 0700), removed with
// everything in it when the object goes, however the run ends.
#ifndef MOVIE_EXPORT_PRIVATE_DIRECTORY_H_
#define MOVIE_EXPORT_PRIVATE_DIRECTORY_H_

#include <string>
#include <vector>

namespace movie_export {

class PrivateDirectory {
 public:
  /// Made in the first of bases where it can be, then in $TMPDIR (or
  /// /tmp), named prefix + six random characters; path() is empty when
  /// none could be made.
  PrivateDirectory(const std::string& prefix, const std::vector<std::string>& bases = {});
  ~PrivateDirectory();
  PrivateDirectory(const PrivateDirectory&) = delete;
  PrivateDirectory& operator=(const PrivateDirectory&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace movie_export

#endif  // MOVIE_EXPORT_PRIVATE_DIRECTORY_H_
