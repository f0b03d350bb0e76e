/*
 * Finds the programs that movie-export starts by looking near its own executable, not through PATH
 * or the working directory. Both finders take that directory from OwnDirectory and accept only a
 * regular file this user may execute. They report failure as an empty string with *error set, so
 * callers must test the result for emptiness.
 */
#include "host/agent_locator.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {
namespace {

constexpr char kAgentName[] = "export-agent";
constexpr char kMediaHelperName[] = "movie-export-media";

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string OwnDirectory() {
  char path[PATH_MAX];
  // readlink writes no terminating zero, hence the byte held back for the one added below.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return std::string();
  path[n] = '\0';
  std::string dir(path);
  const size_t slash = dir.rfind('/');
  return slash == std::string::npos ? std::string() : dir.substr(0, slash);
}

}  // namespace

std::string FindAgentProgram(const std::string& requested, std::string* error) {
  if (!requested.empty()) {
    if (IsExecutableFile(requested)) return requested;
    *error = "the agent " + requested + " is not an executable file";
    return std::string();
  }
  const std::string dir = OwnDirectory();
  for (const std::string& candidate : {dir + "/" + kAgentName, dir + "/../agent/" + kAgentName}) {
    // Without the dir check, an unknown directory would turn the candidate into /export-agent at
    // the file system root.
    if (!dir.empty() && IsExecutableFile(candidate)) return candidate;
  }
  *error = std::string("cannot find ") + kAgentName + " beside movie-export (" + dir +
           "); name it with --agent PATH";
  return std::string();
}

std::string FindMediaHelper(std::string* error) {
  const std::string dir = OwnDirectory();
  const std::string helper = dir + "/" + kMediaHelperName;
  if (!dir.empty() && IsExecutableFile(helper)) return helper;
  *error = std::string("cannot find ") + kMediaHelperName + " beside movie-export (" + dir + ")";
  return std::string();
}

}  // namespace host
