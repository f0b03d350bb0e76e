// How long a movie file plays, for the speed and time-left of the progress
// display.
#ifndef HOST_MOVIE_DURATION_H_
#define HOST_MOVIE_DURATION_H_

#include <optional>
#include <string>

namespace host {

/// Seconds of media in the movie at absolute_path, opened in place through
/// a reference (the file is not read into memory). Nothing when it cannot
/// be opened or has no duration.
std::optional<double> MovieDurationSeconds(const std::string& absolute_path);

}  // namespace host

#endif  // HOST_MOVIE_DURATION_H_
