/*
 * Finds the programs this command starts, by an explicit path or by trying fixed places around the
 * running command's own directory. Both public functions share that search and report failure as
 * an empty string with *error set.
 */
#include "movie_export/agent_locator.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/kernel/own_executable.h"

namespace movie_export {
namespace {

constexpr char kAgentName[] = "export-agent";
constexpr char kMediaHelperName[] = "movie-export-media";

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a link to a program counts. S_ISREG keeps out directories,
  // which can also pass the X_OK test.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The first of the places a program of ours may be, relative to the running
// command: installed (BIN/../libexec/export-agent/), beside it, or in the
// build tree's folder `build_dir`.
std::string FindOwnProgram(const char* name, const char* build_dir, std::string* error) {
  const std::string dir = kernel::OwnExecutableDirectory();
  // With an empty directory the candidates would start at the file system's root, so none is
  // tried.
  if (!dir.empty()) {
    for (const std::string& candidate : {dir + "/../libexec/export-agent/" + name, dir + "/" + name,
                                         dir + "/../" + build_dir + "/" + name}) {
      if (IsExecutableFile(candidate)) return candidate;
    }
  }
  *error =
      std::string("cannot find ") + name + " in " + dir + "/../libexec/export-agent or beside movie-export";
  return std::string();
}

}  // namespace

std::string FindAgentProgram(const std::string& requested, std::string* error) {
  if (!requested.empty()) {
    // A requested path that fails is an error without falling back to the search, so a different
    // agent is not started silently.
    if (IsExecutableFile(requested)) return requested;
    *error = "the agent " + requested + " is not an executable file";
    return std::string();
  }
  std::string agent = FindOwnProgram(kAgentName, "agent", error);
  if (agent.empty()) *error += "; name it with --agent PATH";
  return agent;
}

std::string FindMediaHelper(std::string* error) {
  return FindOwnProgram(kMediaHelperName, "movie_export", error);
}

}  // namespace movie_export
