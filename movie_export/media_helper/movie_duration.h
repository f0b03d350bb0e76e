// How long a movie file plays, for the speed and time-left of the progress
// display.
#ifndef MOVIE_EXPORT_MEDIA_HELPER_MOVIE_DURATION_H_
#define MOVIE_EXPORT_MEDIA_HELPER_MOVIE_DURATION_H_

#include <optional>
#include <string>
#include <utility>

namespace movie_export {

/// Seconds of media in the movie at absolute_path, opened in place through
/// a reference (the file is not read into memory). Nothing when it cannot
/// be opened or has no duration.
std::optional<double> MovieDurationSeconds(const std::string& absolute_path);

struct MovieStart {
  double start_s = 0;  // where the file's own time line starts the movie
  /// Whether a time on that line names one point of the movie, and every
  /// point has one: not so for recordings joined end to end (each on a
  /// time line of its own) or for timestamps that wrap (the part before
  /// the wrap lies before 0).
  bool names_every_point = true;
};

/// Where the time line of the movie file at absolute_path starts, in
/// seconds (0 for most files; MPEG-TS often starts past 1 s).
std::optional<MovieStart> MovieStartSeconds(const std::string& absolute_path);

/// How far the movie file's media can be read and how far its headers say
/// it goes, in seconds from its start.
std::optional<std::pair<double, double>> MovieReadableSeconds(const std::string& absolute_path);

/// Why the movie file cannot be flattened, naming the track MOV cannot
/// hold; empty when nothing stands in the way (or it cannot be opened).
std::string MovieFlattenRefusal(const std::string& absolute_path);

}  // namespace movie_export

#endif  // MOVIE_EXPORT_MEDIA_HELPER_MOVIE_DURATION_H_
