// Where a movie's picture can be cut without decoding what comes before:
// its key frames near given times, for planning a split export.
#ifndef MOVIE_EXPORT_MEDIA_HELPER_KEY_FRAMES_H_
#define MOVIE_EXPORT_MEDIA_HELPER_KEY_FRAMES_H_

#include <optional>
#include <string>
#include <vector>

namespace movie_export {

struct KeyFramesNear {
  double frame_s = 0;  // a frame of the picture, as its rate says (0: no rate)
  bool sound = false;  // the movie has a sound track
  /// For each time asked about: the last key frame at or before it and the
  /// first one after it (-1: none found), in seconds from the movie's start.
  std::vector<std::pair<double, double>> around;
};

/// Nothing when the movie file at absolute_path cannot be opened or has no
/// picture.
std::optional<KeyFramesNear> MovieKeyFramesNear(const std::string& absolute_path,
                                                const std::vector<double>& times_s);

}  // namespace movie_export

#endif  // MOVIE_EXPORT_MEDIA_HELPER_KEY_FRAMES_H_
