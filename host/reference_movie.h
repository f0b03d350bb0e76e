// The reference movie the parent sends instead of a movie's bytes: a small
// edit-list text (platform/media/reference_movie.h) that names the movie's
// file, so that a large file never travels through the link and the agent
// reads it in place:
//   ffconcat version 1.0
//   file '/absolute/path/of/the/movie.mov'
//   inpoint 12.5          optional: where the movie starts, in seconds
//   outpoint 30           optional: where it ends, in seconds
// or, where the file's own time line cannot name every point of the movie
// (recordings joined end to end, timestamps that wrap), the same two on the
// movie's time line (0 at its start):
//   from 2.2
//   to 3.5
#ifndef HOST_REFERENCE_MOVIE_H_
#define HOST_REFERENCE_MOVIE_H_

#include <optional>
#include <string>

namespace host {

/// The time line a trim's times count on.
enum class TrimTimeLine {
  kFile,   // the file's own: inpoint, outpoint
  kMovie,  // the movie's, from its start: from, to
};

/// The text for the movie at absolute_path, trimmed to [in_s, out_s) when
/// given. Nothing when the path is not absolute or holds a character the
/// form cannot carry.
std::optional<std::string> ReferenceMovieText(const std::string& absolute_path, std::optional<double> in_s,
                                              std::optional<double> out_s,
                                              TrimTimeLine time_line = TrimTimeLine::kFile);

}  // namespace host

#endif  // HOST_REFERENCE_MOVIE_H_
