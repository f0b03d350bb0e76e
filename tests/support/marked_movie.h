// Movies whose frames and sound can be checked one by one: every frame
// shows its index as a 4 x 3 grid of black and white cells (cell c, row by
// row from the top left, is white when bit c of the index is set), and the
// sound is silence with a 50 ms beep at the start of every second. They
// are made at test time by the ffmpeg command (which writes the formats our
// own generator does not: HEVC, TS, rotation, VFR, late tracks, ...), and
// read back by decoding: which frames come out at which times, and when
// the beeps sound.
#ifndef TESTS_SUPPORT_MARKED_MOVIE_H_
#define TESTS_SUPPORT_MARKED_MOVIE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct MarkedMovieOptions {
  double duration_s = 2;
  int width = 192;  // of the picture as it is shown
  int height = 108;
  std::string frame_rate = "30";  // as the ffmpeg command takes it: "30", "30000/1001"
  int first_index = 0;            // the index the first frame shows
  bool video = true;
  bool audio = true;
  int sample_rate = 48000;
  std::string channel_layout = "stereo";
  /// Display rotation, degrees clockwise (0, 90, 180, 270): the picture is
  /// stored turned the other way, and the movie says how to show it.
  int rotation = 0;
  double video_delay_s = 0;  // the video track starts this late
  double audio_delay_s = 0;  // the audio track starts this late
  bool subtitles = false;    // a third track of text subtitles
  /// Filters after the marks are drawn (e.g. a select that drops frames).
  std::string video_filter;
  /// Output options of the ffmpeg command (codecs, muxer options).
  std::vector<std::string> output_args = {"-c:v", "libx264", "-c:a", "aac"};
  std::string extension = ".mov";
};

/// The path of the movie, made once per process in a directory removed at
/// exit. Fails the test and returns "" when the ffmpeg command fails.
std::string MarkedMovie(const MarkedMovieOptions& options);

/// Runs a command (argv[0] looked up in PATH) with standard input and
/// output closed; true when it exits with 0. *output holds its standard
/// error.
bool RunTool(const std::vector<std::string>& argv, std::string* output);

struct MarkedFrame {
  double time_s = 0;      // presentation time as the demuxer gives it
  double duration_s = 0;  // as the file says it (0: it does not)
  int index = -1;         // -1: the marks could not be read
};

struct Marks {
  bool ok = false;
  std::string error;
  double start_s = 0;  // the container's start time
  int width = 0;       // as decoded
  int height = 0;
  bool display_matrix = false;      // the video track carries a display matrix
  double rotation = 0;              // degrees, as the display matrix says (counter-clockwise)
  std::vector<MarkedFrame> frames;  // in presentation order
  std::vector<double> beeps;        // onsets, seconds
  double audio_start_s = 0;
  int64_t audio_samples = 0;
  int sample_rate = 0;
  int channels = 0;

  /// The indexes of the frames, in order.
  std::vector<int> Indexes() const;
  /// first, first + 1, ..., last.
  static std::vector<int> Range(int first, int last);
};

Marks ReadMarks(const std::string& path);

}  // namespace testing_support

#endif  // TESTS_SUPPORT_MARKED_MOVIE_H_
