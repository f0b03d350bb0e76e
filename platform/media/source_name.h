// The source name an output is named after ("Trip" of "/Movies/Trip.mov"),
// in the form both the agent and the parent put in a path. The agent fills
// it into the name template's placeholder; the parent predicts from it the
// names the agent will pick.
#ifndef PLATFORM_MEDIA_SOURCE_NAME_H_
#define PLATFORM_MEDIA_SOURCE_NAME_H_

#include <string>

namespace media {

/// Stands for the source name when there is none.
inline constexpr char kUntitled[] = "Untitled";

/// The name as it goes into a path. It comes from outside (a movie's or a
/// file's name), so it may not change where the file goes: each "/" becomes
/// "-", and a name made only of dots becomes "-". An empty name is no name:
/// it becomes kUntitled, not a hidden file named after the extension.
std::string SafeSourceName(std::string name);

}  // namespace media

#endif  // PLATFORM_MEDIA_SOURCE_NAME_H_
