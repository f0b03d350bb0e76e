/*
 * Tries the bases in order, then the temporary directory, and keeps the first directory mkdtemp
 * can make; the destructor deletes it.
 */
#include "movie_export/private_directory.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

namespace movie_export {

PrivateDirectory::PrivateDirectory(const std::string& prefix, const std::vector<std::string>& bases) {
  std::vector<std::string> tries = bases;
  const char* tmp = getenv("TMPDIR");
  tries.push_back(tmp && *tmp ? tmp : "/tmp");
  for (const std::string& base : tries) {
    std::string templ = base + "/" + prefix + "XXXXXX";
    // mkdtemp writes the chosen name into templ itself, so afterwards templ is the real path.
    if (mkdtemp(templ.data())) {
      path_ = templ;
      return;
    }
  }
}

PrivateDirectory::~PrivateDirectory() {
  if (path_.empty()) return;
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace movie_export
