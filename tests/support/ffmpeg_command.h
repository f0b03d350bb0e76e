// Debian's ffmpeg command as a test tool: it makes the sources our own
// generator cannot (interlaced MPEG-2 and H.264, 10-bit HEVC labelled HDR,
// AV1, Opus, edit lists) and measures outputs the way a viewer would see
// them (interlace detection, PSNR against a reference).
#ifndef TESTS_SUPPORT_FFMPEG_COMMAND_H_
#define TESTS_SUPPORT_FFMPEG_COMMAND_H_

#include <string>
#include <vector>

namespace testing_support {

/// Runs `ffmpeg -nostdin -y ARGS...` with standard input and output closed;
/// true when it exits with 0. *log holds its standard error.
bool RunFfmpeg(const std::vector<std::string>& args, std::string* log);

/// The path of a movie the ffmpeg command writes with these arguments (the
/// output path is appended last), made once per process in a directory
/// removed at exit. Fails the test and returns "" when the command fails.
std::string FfmpegMovie(const std::vector<std::string>& args, const std::string& extension);

/// What FFmpeg's interlace detector (idet, one frame at a time) says of the
/// frames of a movie's first video track.
struct FieldCounts {
  bool ok = false;
  int top_first = 0;
  int bottom_first = 0;
  int progressive = 0;
  int undetermined = 0;
  int interlaced() const { return top_first + bottom_first; }
};
FieldCounts DetectFields(const std::string& path);

/// The luma PSNR in dB, averaged over frames, of the first video track of
/// `distorted` against that of `reference`, frame by frame in order; -1
/// when the command fails. `filter` runs on `distorted` first (e.g. a
/// scale to the reference's size).
double LumaPsnr(const std::string& distorted, const std::string& reference,
                const std::string& filter = "null");

}  // namespace testing_support

#endif  // TESTS_SUPPORT_FFMPEG_COMMAND_H_
