// Where movie-export finds the programs it starts: the export agent, and
// the media helper that does the work needing the media libraries.
#ifndef MOVIE_EXPORT_AGENT_LOCATOR_H_
#define MOVIE_EXPORT_AGENT_LOCATOR_H_

#include <string>

namespace movie_export {

/// The agent to start: requested when not empty (it must be executable);
/// otherwise export-agent where an installation puts it, in
/// ../libexec/export-agent/ from the running command, or beside the command,
/// or, as in a build tree, in ../agent/ from it. Empty, with *error set,
/// when there is none.
std::string FindAgentProgram(const std::string& requested, std::string* error);

/// movie-export-media in ../libexec/export-agent/ from the running command,
/// or beside it. Empty, with *error set, when it is not there.
std::string FindMediaHelper(std::string* error);

}  // namespace movie_export

#endif  // MOVIE_EXPORT_AGENT_LOCATOR_H_
