// Asking the media helper about a movie: how long it plays, where its time
// line starts, how far its media can be read (movie-export itself does not
// load the media libraries; see movie-export-media).
#ifndef MOVIE_EXPORT_DURATION_QUERY_H_
#define MOVIE_EXPORT_DURATION_QUERY_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace movie_export {

/// Runs `helper duration PATH` and reads the seconds it prints. Nothing
/// when the helper cannot run or does not know.
std::optional<double> QueryMovieDuration(const std::string& helper, const std::string& absolute_path);

/// Runs `helper start PATH`: where a reference counts --from and --to from
/// on the file's own time line (export_agent::PlanJob's start_s): the time, in
/// seconds, at which the movie starts on it (MPEG-TS files often start past
/// 1 s), 0 when the helper cannot run or does not know; nothing when that
/// time line cannot name every point of the movie (recordings joined end
/// to end, timestamps that wrap), so that the reference names the movie's.
std::optional<double> QueryTrimOrigin(const std::string& helper, const std::string& absolute_path);

struct ReadableExtent {
  double read_s = 0;      // how far the media can be read
  double promised_s = 0;  // how far the headers say it goes
};

/// Runs `helper readable PATH`; nothing when it cannot tell.
std::optional<ReadableExtent> QueryReadableExtent(const std::string& helper,
                                                  const std::string& absolute_path);

/// Runs `helper flattenable PATH`: why the movie cannot be flattened
/// (naming the track MOV cannot hold); nothing when it can, or when the
/// helper cannot tell.
std::optional<std::string> QueryFlattenRefusal(const std::string& helper, const std::string& absolute_path);

struct KeyFramesAround {
  double frame_s = 0;  // one frame of the picture (0: the movie gives no rate)
  bool sound = false;
  /// Per time asked about: the last key frame at or before it, the first
  /// after it (-1: none), in seconds from the movie's start.
  std::vector<std::pair<double, double>> around;
};

/// Runs `helper keyframes PATH T...`; nothing when the movie has no picture
/// or the helper cannot tell.
std::optional<KeyFramesAround> QueryKeyFramesAround(const std::string& helper,
                                                    const std::string& absolute_path,
                                                    const std::vector<double>& times_s);

/// The part of a movie of duration_s that [from_s, to_s) selects.
double TrimmedSeconds(double duration_s, std::optional<double> from_s, std::optional<double> to_s);

}  // namespace movie_export

#endif  // MOVIE_EXPORT_DURATION_QUERY_H_
