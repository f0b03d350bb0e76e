/*
 * Takes a file's identity from stat, which follows symbolic links to their target.
 */
#include "host/planned_job.h"

#include <sys/stat.h>

namespace host {

std::optional<FileId> IdentifyFile(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

}  // namespace host
