// Movies for tests, generated at test time by the product's own
// test-pattern writer: small by default (1 s, 160x120, 30 frames per second,
// H.264 + AAC) so the suite stays fast under the sanitizers.
#ifndef TESTS_SUPPORT_TEST_MOVIES_H_
#define TESTS_SUPPORT_TEST_MOVIES_H_

#include <memory>
#include <string>
#include <vector>

#include "platform/media/media.h"
#include "platform/media/memory_block.h"
#include "platform/media/movie_open.h"
#include "platform/media/progress.h"
#include "platform/media/test_pattern.h"

namespace testing_support {

/// Enters m and restricts it to local files, as every job does first.
using media::EnterLocalOnly;

/// The media layer's recent log lines, one per line (for failure messages).
std::string MediaLogText();

/// 1 s of 160x120 at 30 frames per second with a 48 kHz stereo tone.
media::TestPatternOptions SmallMovieOptions();

/// The path of a generated movie with these options, in a container chosen
/// by extension (".mov", ".mkv", ...). Each distinct movie is made once per
/// process, in a directory removed at exit. Fails the test (and returns "")
/// when the movie cannot be made.
std::string TestMovie(const media::TestPatternOptions& options, const std::string& extension = ".mov");

/// Writes a reference movie: the movie header of source (a MOV file), with
/// every track's data reference replaced by an alias record naming
/// referenced_path, and no media of its own. The tracks' chunk offsets
/// stay those of source, so with referenced_path = source the result plays
/// the source's media.
///
/// The data reference box ('dref', in moov/trak/mdia/minf/dinf) written:
///   u32 version+flags (0), u32 entry count (1), then one entry:
///   u32 size, 'alis', u32 version+flags (0),
///   10 bytes 0, u8 volume name length (0), 27 bytes volume name,
///   12 bytes 0, u8 file name length, 63 bytes file name (the base name),
///   16 bytes 0, u16 levels up from the alias (0), u16 levels down to the
///   target (0), 16 bytes 0,
///   then tagged fields: u16 tag, u16 length, the bytes padded to even
///   length; tag 2 is the absolute path, tag 0xFFFF ends the list.
/// Sizes of every enclosing box are rewritten to match. False when source
/// is not a MOV file with a movie header.
bool WriteExternalReferenceMovie(const std::string& source, const std::string& referenced_path,
                                 const std::string& out);

/// The file's bytes in a memory block; null when it cannot be read.
std::unique_ptr<media::MemoryBlock> ReadMemoryBlock(const std::string& path);
std::unique_ptr<media::MemoryBlock> BlockFromString(const std::string& bytes);

/// Opens a movie from a block through m with the three property records
/// the jobs use.
inline media::Status OpenMovieFromBlock(media::Media& m, const media::MemoryBlock& block,
                                        std::unique_ptr<media::Movie>* movie) {
  return media::OpenMovieFromMemory(m, block, movie);
}

/// Exporter settings as the parent saves them: an atom container with a
/// 'vide' atom holding the records asked for (negative fields are left
/// out).
struct SettingsValues {
  int32_t width = -1;  // pixels; 'wdth'/'hegt' written when both >= 0
  int32_t height = -1;
  bool temporal = false;  // 'tprl'
  int32_t quality = 512;
  double frame_rate = 0;
  int32_t key_frame_rate = 0;
  int32_t data_rate = -1;  // bytes per second; 'drat' written when >= 0
};
std::unique_ptr<media::MemoryBlock> MakeExportSettings(const SettingsValues& values);

/// Records every progress call; answers non-zero from call number stop_at
/// (0-based) on, to message stop_on_message, and to the first update whose
/// fraction is at least stop_at_fraction. Pass the address as refcon.
struct ProgressLog {
  struct Call {
    media::Movie* movie;
    int16_t message;
    int16_t operation;
    media::Fixed fraction;
  };
  std::vector<Call> calls;
  int stop_at = -1;
  int stop_on_message = -1;
  double stop_at_fraction = -1;
  static media::Status Proc(media::Movie* movie, int16_t message, int16_t operation, media::Fixed fraction,
                            intptr_t refcon);
};

/// A clock for FfmpegMedia's progress cadence that is one millisecond later
/// at every read, so that which updates are due follows the work done (every
/// fifth packet or so) instead of the machine's pace.
media::ProgressReporter::Clock::time_point SteppingClock();

/// Exports movie through the first exporter of subtype to destination.
/// settings may be null; keep_audio_format sets 'spit'/'hrau'; [start,
/// start + duration) in movie time (duration < 0: the movie's duration).
media::Status ExportTo(media::Media& m, media::Movie& movie, media::FourCC subtype,
                       const std::string& destination, const media::MemoryBlock* settings = nullptr,
                       ProgressLog* progress = nullptr, bool keep_audio_format = false,
                       media::TimeValue start = 0, media::TimeValue duration = -1);

}  // namespace testing_support

#endif  // TESTS_SUPPORT_TEST_MOVIES_H_
