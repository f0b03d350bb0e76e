#include "platform/kernel/own_executable.h"

#include <limits.h>
#include <unistd.h>

namespace kernel {

std::string OwnExecutablePath() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  // A full buffer may be a cut name: treat it as unknown.
  if (n <= 0 || size_t(n) >= sizeof path) return std::string();
  return std::string(path, size_t(n));
}

std::string OwnExecutableDirectory() {
  const std::string path = OwnExecutablePath();
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace kernel
