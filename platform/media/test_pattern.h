// A generated movie: a moving test pattern (every frame differs) with a
// sine tone, for the product's sample command and for tests, which make
// their fixtures with it instead of keeping movie files.
#ifndef PLATFORM_MEDIA_TEST_PATTERN_H_
#define PLATFORM_MEDIA_TEST_PATTERN_H_

#include <string>

namespace media {

struct TestPatternOptions {
  double duration_s = 2.0;
  int width = 320;
  int height = 240;
  int frame_rate_num = 30;  // frames per second, as a fraction
  int frame_rate_den = 1;
  bool video = true;
  bool audio = true;
  int sample_rate = 48000;
  int channels = 2;
  /// FFmpeg encoder names; empty: libx264 / aac when the container is a
  /// movie container that takes H.264 / AAC, else the container's default
  /// codec (PCM for WAV and AIFF).
  std::string video_encoder;
  std::string audio_encoder;
  int key_frame_interval = 0;  // frames; 0: the encoder's default
  bool faststart = false;      // ISO family: movie header before the media
};

/// Writes the movie to path; the container follows path's extension (.mov,
/// .mp4, .mkv, .webm, .avi, .ts, .wav, ...). The file appears only when
/// complete (written beside it under a temporary name, then renamed).
/// False with *error naming the failing step.
bool WriteTestPatternMovie(const std::string& path, const TestPatternOptions& options, std::string* error);

}  // namespace media

#endif  // PLATFORM_MEDIA_TEST_PATTERN_H_
