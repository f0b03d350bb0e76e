// Exports through every exporter of the table, checked by decoding the
// results; settings, progress, cancellation and the output errors.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "platform/media/codec_closer.h"
#include "platform/media/exporter_table.h"
#include "platform/media/ffmpeg_framework.h"
#include "platform/media/media_log.h"
#include "platform/media/output_file.h"
#include "tests/support/ffmpeg_command.h"
#include "tests/support/media_probe.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_movies.h"

namespace {

using media::Code;
using testing_support::ExportTo;
using testing_support::MakeExportSettings;
using testing_support::OpenMovieFromBlock;
using testing_support::ProbeMedia;
using testing_support::ProgressLog;
using testing_support::ReadMemoryBlock;
using testing_support::SettingsValues;
using testing_support::SmallMovieOptions;
using testing_support::TestMovie;

// Runs generated movies through the exporters and judges each result by status, by what ProbeMedia
// reads back from the written file, and by what is left in the temporary directory. A test opens
// its movie from a memory block first, usually exports with ExportTo, which takes the exporter's
// subtype, the path and optional settings and progress log, and then compares the probe's numbers
// with the source's or with those asked for. The fixture owns the media object, the directory and
// the blocks behind the movies. Duration tolerances are counted in kFrame, the length of one frame
// at 30 frames per second.
constexpr double kFrame = 1.0 / 30;

using testing_support::DirectoryEntries;

// Movies are locals of the test bodies, so they are destroyed before the fixture's members, and no
// block in blocks_ goes before the movie opened from it.
class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::EnterLocalOnly(m_); }
  // Opens a generated movie; the block stays alive for the test.
  std::unique_ptr<media::Movie> Open(const media::TestPatternOptions& o,
                                     const std::string& extension = ".mov") {
    // The block is stored even if it is null, so that back() is valid in the check below, which
    // tests the pointer before it dereferences it.
    blocks_.push_back(ReadMemoryBlock(TestMovie(o, extension)));
    std::unique_ptr<media::Movie> movie;
    if (!blocks_.back() || OpenMovieFromBlock(m_, *blocks_.back(), &movie) != 0) {
      // ADD_FAILURE records the failure but does not return, and the ASSERT macros cannot be used
      // in a function that returns a value. Callers therefore have to check the pointer themselves
      // with ASSERT_TRUE.
      ADD_FAILURE() << "cannot open the movie: " << testing_support::MediaLogText();
    }
    return movie;
  }

  media::FfmpegMedia m_{&testing_support::SteppingClock};
  testing_support::TempDir dir_;
  std::vector<std::unique_ptr<media::MemoryBlock>> blocks_;
};

// One row of expectations: the exporter to use and what the probe has to report for its file.
struct ExporterCase {
  media::FourCC subtype;
  const char* container;    // FFmpeg's demuxer name for the result
  const char* video_codec;  // "" for audio-only formats
  const char* audio_codec;
};

class EveryExporterTest : public ExportTest, public ::testing::WithParamInterface<ExporterCase> {};

// Every exporter writes a file FFmpeg decodes, with the table's codecs, the
// source's size and a duration within one frame of the source's.
TEST_P(EveryExporterTest, WritesADecodableFile) {
  const ExporterCase& c = GetParam();
  std::unique_ptr<media::Movie> movie = Open(SmallMovieOptions());
  ASSERT_TRUE(movie);
  // The name has no extension, so only the subtype can tell the exporter which container to write.
  const std::string out = dir_.File("out");
  ASSERT_EQ(ExportTo(m_, *movie, c.subtype, out), 0) << testing_support::MediaLogText();
  const testing_support::MediaProbe p = ProbeMedia(out);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.decode_errors, 0);
  EXPECT_EQ(p.container, c.container);
  EXPECT_EQ(p.video_codec, c.video_codec);
  EXPECT_EQ(p.audio_codec, c.audio_codec);
  EXPECT_EQ(p.sample_rate, 48000);
  EXPECT_EQ(p.channels, 2);
  // One second at 48000 Hz is 48000 samples; the bound lets a codec lose up to 999 of them.
  EXPECT_GT(p.audio_samples, 47000);
  // An empty codec name has the terminating zero as its first character, so the audio-only formats
  // skip the picture checks.
  if (*c.video_codec) {
    EXPECT_EQ(p.width, 160);
    EXPECT_EQ(p.height, 120);
    EXPECT_EQ(p.video_frames, 30);
    EXPECT_NEAR(p.video_duration_s, 1.0, kFrame);
    // The file as a whole gets twice the tolerance of its video track: 2/30, about 0.067 s.
    EXPECT_NEAR(p.duration_s, 1.0, 2 * kFrame);
  }
  if (c.subtype == Code("M4V ")) {
    EXPECT_EQ(p.major_brand, "M4V ");
  }
  if (c.subtype == Code("3gpp")) {
    EXPECT_EQ(p.video_profile, "Constrained Baseline");
  }
  // The output being the only entry shows that no temporary file stayed beside it.
  EXPECT_EQ(DirectoryEntries(dir_.path()), std::vector<std::string>{"out"});
}

INSTANTIATE_TEST_SUITE_P(
    Table, EveryExporterTest,
    ::testing::Values(ExporterCase{Code("MooV"), "mov,mp4,m4a,3gp,3g2,mj2", "h264", "aac"},
                      ExporterCase{Code("mpg4"), "mov,mp4,m4a,3gp,3g2,mj2", "h264", "aac"},
                      ExporterCase{Code("M4V "), "mov,mp4,m4a,3gp,3g2,mj2", "h264", "aac"},
                      ExporterCase{Code("3gpp"), "mov,mp4,m4a,3gp,3g2,mj2", "h264", "aac"},
                      ExporterCase{Code("webm"), "matroska,webm", "vp9", "opus"},
                      ExporterCase{Code("WAVE"), "wav", "", "pcm_s16le"},
                      ExporterCase{Code("AIFF"), "aiff", "", "pcm_s16be"}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores and must differ within the suite.
      // The name is read from the code's four bytes, highest first, and other characters are
      // dropped, so 'M4V ' gives "M4V" and loses its space.
      std::string name;
      for (int shift = 24; shift >= 0; shift -= 8) {
        const char ch = char(info.param.subtype >> shift);
        // The cast matters where char is signed: isalnum is undefined for negative values other
        // than EOF.
        if (isalnum(static_cast<unsigned char>(ch))) name += ch;
      }
      return name;
    });

// The source has 160 x 120 pixels and 30 frames per second, so each value set here differs from
// what an export without settings would give.
TEST_F(ExportTest, SizeFrameRateAndKeyFramesFromSettings) {
  std::unique_ptr<media::Movie> movie = Open(SmallMovieOptions());
  ASSERT_TRUE(movie);
  SettingsValues v;
  v.width = 96;
  v.height = 64;
  v.temporal = true;
  v.frame_rate = 15;
  v.key_frame_rate = 4;
  std::unique_ptr<media::MemoryBlock> settings = MakeExportSettings(v);
  ASSERT_TRUE(settings);
  const std::string out = dir_.File("small.mov");
  ASSERT_EQ(ExportTo(m_, *movie, Code("MooV"), out, settings.get()), 0) << testing_support::MediaLogText();
  const testing_support::MediaProbe p = ProbeMedia(out);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.width, 96);
  EXPECT_EQ(p.height, 64);
  EXPECT_NEAR(p.frame_rate, 15, 0.01);
  // One second at 15 frames per second gives 15 frames, half of the source's 30.
  EXPECT_EQ(p.video_frames, 15);  // the fps filter's exact count
  EXPECT_LE(p.max_key_frame_distance, 4);
  // With key frames at most 4 apart, 15 frames need at least four of them, as at 0, 4, 8 and 12.
  // An encoder may add more, so this is a lower bound.
  EXPECT_GE(p.key_frames, 4);
}

// The movie box wins over the saved size; odd sizes become even for 4:2:0.
TEST_F(ExportTest, MovieBoxSetsTheSize) {
  std::unique_ptr<media::Movie> movie = Open(SmallMovieOptions());
  ASSERT_TRUE(movie);
  media::Rect box = m_.GetMovieBox(*movie);
  // The box starts at 0, so its right and bottom edges are the width and the height: 81 x 60, of
  // which only the width is odd.
  box.right = 81;
  box.bottom = 60;
  m_.SetMovieBox(*movie, box);
  SettingsValues v;
  v.width = 96;
  v.height = 64;
  std::unique_ptr<media::MemoryBlock> settings = MakeExportSettings(v);
  const std::string out = dir_.File("boxed.mp4");
  ASSERT_EQ(ExportTo(m_, *movie, Code("mpg4"), out, settings.get()), 0) << testing_support::MediaLogText();
  const testing_support::MediaProbe p = ProbeMedia(out);
  // 81 is rounded down to 80, while 60 is even already and stays. The 96 x 64 of the settings must
  // not show up.
  EXPECT_EQ(p.width, 80);
  EXPECT_EQ(p.height, 60);
}

// A data rate drives the encoder's bit rate; without one the quality does.
TEST_F(ExportTest, DataRateAndQuality) {
  media::TestPatternOptions o = SmallMovieOptions();
  o.width = 320;
  o.height = 240;
  o.duration_s = 2;
  std::unique_ptr<media::Movie> movie = Open(o);
  ASSERT_TRUE(movie);
  // Exports with the given settings and returns the measured video bit rate. It returns a value,
  // so it can only use EXPECT, and each call needs its own file name to keep the results apart.
  auto bit_rate = [&](const SettingsValues& v, const char* name) {
    std::unique_ptr<media::MemoryBlock> settings = MakeExportSettings(v);
    const std::string out = dir_.File(name);
    EXPECT_EQ(ExportTo(m_, *movie, Code("MooV"), out, settings.get()), 0) << testing_support::MediaLogText();
    return ProbeMedia(out).video_bit_rate;
  };
  SettingsValues low_rate;
  // The setting counts bytes per second: 12500 * 8 = 100000 bits per second.
  low_rate.data_rate = 12500;  // 100 kb/s
  SettingsValues high_rate;
  high_rate.data_rate = 100000;  // 800 kb/s
  const double low = bit_rate(low_rate, "low.mov");
  const double high = bit_rate(high_rate, "high.mov");
  // Rate control on a two-second clip is only approximate, so anything from 60 to 140 kb/s passes.
  EXPECT_NEAR(low, 100000, 40000);
  // The requested rates are 8 times apart; asking for a factor of 3 leaves room for the encoder to
  // miss both.
  EXPECT_GT(high, 3 * low);

  SettingsValues worst;
  worst.temporal = true;
  worst.quality = 0;
  SettingsValues best;
  best.temporal = true;
  best.quality = 1023;
  // Neither of these settings has a data rate, so the difference in size has to come from the
  // quality value. The two calls may run in either order, as they write separate files.
  EXPECT_GT(bit_rate(best, "best.mov"), 4 * bit_rate(worst, "worst.mov"));
}

// 'hrau' = 1 keeps the source's rate and channels; otherwise 48 kHz stereo.
TEST_F(ExportTest, AudioFormatKeptOrConverted) {
  // Mono at 44100 Hz differs from the default output in both rate and channels, so a kept format
  // and a converted one cannot be confused.
  media::TestPatternOptions o = SmallMovieOptions();
  o.sample_rate = 44100;
  o.channels = 1;
  std::unique_ptr<media::Movie> movie = Open(o);
  ASSERT_TRUE(movie);
  const std::string kept = dir_.File("kept.mov");
  const std::string converted = dir_.File("converted.mov");
  ASSERT_EQ(ExportTo(m_, *movie, Code("MooV"), kept, nullptr, nullptr, true), 0)
      << testing_support::MediaLogText();
  ASSERT_EQ(ExportTo(m_, *movie, Code("MooV"), converted, nullptr, nullptr, false), 0)
      << testing_support::MediaLogText();
  EXPECT_EQ(ProbeMedia(kept).sample_rate, 44100);
  EXPECT_EQ(ProbeMedia(kept).channels, 1);
  EXPECT_EQ(ProbeMedia(converted).sample_rate, 48000);
  EXPECT_EQ(ProbeMedia(converted).channels, 2);
  // Opus takes no 44.1 kHz: the nearest rate it takes.
  const std::string opus = dir_.File("kept.webm");
  ASSERT_EQ(ExportTo(m_, *movie, Code("webm"), opus, nullptr, nullptr, true), 0)
      << testing_support::MediaLogText();
  EXPECT_EQ(ProbeMedia(opus).sample_rate, 48000);
  // Only the rate had to give way; the single channel is still kept.
  EXPECT_EQ(ProbeMedia(opus).channels, 1);
}

// The sound reaches the encoder converted as the ffmpeg command converts
// it: the same samples, the channels in the same order, the same length,
// whether its rate, layout and sample format change or only its format.
TEST_F(ExportTest, SoundConvertedSampleForSample) {
  // Six channels, each its own tone, as 32-bit PCM at 44.1 kHz; one channel
  // of floating point at 32 kHz.
  const std::string six = testing_support::FfmpegMovie(
      {"-filter_complex",
       "sine=f=300:r=44100:d=1.3[a];sine=f=500:r=44100:d=1.3[b];sine=f=700:r=44100:d=1.3[c];"
       "sine=f=900:r=44100:d=1.3[d];sine=f=1100:r=44100:d=1.3[e];sine=f=1300:r=44100:d=1.3[f];"
       "[a][b][c][d][e][f]join=inputs=6:channel_layout=5.1",
       "-c:a", "pcm_s32le"},
      ".mov");
  const std::string mono = testing_support::FfmpegMovie(
      {"-f", "lavfi", "-i", "sine=f=440:r=32000:d=0.9", "-c:a", "pcm_f32le"}, ".mov");
  ASSERT_FALSE(six.empty() || mono.empty());
  struct Case {
    std::string source;
    media::FourCC subtype;
    bool keep_format;
    std::vector<std::string> conversion;  // the ffmpeg command's for the same
  };
  const std::vector<Case> cases = {
      {six, Code("WAVE"), false, {"-ac", "2", "-ar", "48000"}},
      {six, Code("AIFF"), true, {}},
      {mono, Code("WAVE"), false, {"-ac", "2", "-ar", "48000"}},
      {mono, Code("AIFF"), true, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source + (c.keep_format ? " kept" : " converted"));
    blocks_.push_back(ReadMemoryBlock(c.source));
    ASSERT_TRUE(blocks_.back());
    std::unique_ptr<media::Movie> movie;
    ASSERT_EQ(OpenMovieFromBlock(m_, *blocks_.back(), &movie), 0) << testing_support::MediaLogText();
    const std::string out = dir_.File("sound-" + std::to_string(++n));
    ASSERT_EQ(ExportTo(m_, *movie, c.subtype, out, nullptr, nullptr, c.keep_format), 0)
        << testing_support::MediaLogText();
    const std::string ours = out + ".raw";
    const std::string theirs = out + ".reference.raw";
    std::string log;
    ASSERT_TRUE(testing_support::RunFfmpeg({"-v", "error", "-i", out, "-f", "s16le", ours}, &log)) << log;
    std::vector<std::string> reference = {"-v", "error", "-i", c.source};
    reference.insert(reference.end(), c.conversion.begin(), c.conversion.end());
    reference.insert(reference.end(), {"-f", "s16le", theirs});
    ASSERT_TRUE(testing_support::RunFfmpeg(reference, &log)) << log;
    const std::string a = testing_support::ReadFileOrEmpty(ours);
    const std::string b = testing_support::ReadFileOrEmpty(theirs);
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(a.size(), b.size());
    const auto differ = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    EXPECT_TRUE(differ.first == a.end() && differ.second == b.end())
        << "first difference at byte " << (differ.first - a.begin());
    const testing_support::MediaProbe p = ProbeMedia(out);
    EXPECT_EQ(p.channels, c.keep_format ? ProbeMedia(c.source).channels : 2);
  }
}

// An export fails only when no track of the movie suits the exporter. If one does, the file is
// written with that track alone.
TEST_F(ExportTest, TracksTheExporterCannotWrite) {
  media::TestPatternOptions silent = SmallMovieOptions();
  silent.audio = false;
  std::unique_ptr<media::Movie> video_only = Open(silent);
  ASSERT_TRUE(video_only);
  EXPECT_EQ(ExportTo(m_, *video_only, Code("WAVE"), dir_.File("none.wav")), media::kNothingToExport);
  // The status returned by the call must also be readable from the movie error register.
  EXPECT_EQ(m_.GetMoviesError(), media::kNothingToExport);
  EXPECT_TRUE(DirectoryEntries(dir_.path()).empty());

  media::TestPatternOptions sound = SmallMovieOptions();
  sound.video = false;
  // The sound-only movie is generated as a WAV file and exported to a format that could hold video
  // too.
  std::unique_ptr<media::Movie> audio_only = Open(sound, ".wav");
  ASSERT_TRUE(audio_only);
  const std::string out = dir_.File("sound.mov");
  ASSERT_EQ(ExportTo(m_, *audio_only, Code("MooV"), out), 0) << testing_support::MediaLogText();
  const testing_support::MediaProbe p = ProbeMedia(out);
  EXPECT_EQ(p.video_codec, "");
  EXPECT_EQ(p.audio_codec, "aac");
}

// Part of a movie: [start, start + duration) in the movie's time scale.
TEST_F(ExportTest, ExportsTheGivenRange) {
  std::unique_ptr<media::Movie> movie = Open(SmallMovieOptions());
  ASSERT_TRUE(movie);
  media::ComponentDescription desc;
  desc.subtype = Code("MooV");
  // The steps are written out here because the start and duration are arguments of
  // ExportMovieToDataRef. Searching from 0 with only the subtype set finds the MooV exporter.
  std::unique_ptr<media::Exporter> e = m_.OpenExporter(m_.FindNextExporter(0, desc));
  std::unique_ptr<media::DataRef> ref;
  media::FourCC type;
  const std::string out = dir_.File("part.mov");
  ASSERT_EQ(m_.NewDataRefFromPath(out, 0, 0, &ref, &type), 0);
  // With 600 units to the second, 300 is a start at 0.5 s and 150 a length of 0.25 s.
  ASSERT_EQ(m_.ExportMovieToDataRef(*e, *ref, type, *movie, 300, 150), 0) << testing_support::MediaLogText();
  const testing_support::MediaProbe p = ProbeMedia(out);
  // A quarter of a second at 30 frames per second is 7.5 frames, so 7 or 8 pass, depending on how
  // the edges fall.
  EXPECT_NEAR(double(p.video_frames), 7.5, 1);
  EXPECT_NEAR(p.duration_s, 0.25, 2 * kFrame);
}

// Open first, updates that never go back and stay below 1, close last.
// Without sound the fraction follows the one lane's packets, read on a clock
// that steps one millisecond at every check, and the last tenth of a 3 s
// movie's frames spans more checks than the 5 ms an update waits for, so an
// update falls in it however the encoder's threads deliver their packets.
// With sound, the worker's last packets may arrive in one batch after the
// picture is done, as fast as that thread ran: only the order is checked.
TEST_F(ExportTest, ProgressProtocol) {
  for (const bool sound : {false, true}) {
    SCOPED_TRACE(sound ? "with sound" : "picture only");
    media::TestPatternOptions o = SmallMovieOptions();
    o.audio = sound;
    o.duration_s = 3;
    std::unique_ptr<media::Movie> movie = Open(o);
    ASSERT_TRUE(movie);
    ProgressLog log;
    ASSERT_EQ(ExportTo(m_, *movie, Code("MooV"), dir_.File(sound ? "s.mov" : "p.mov"), nullptr, &log), 0)
        << testing_support::MediaLogText();
    ASSERT_GE(log.calls.size(), 3u);
    EXPECT_EQ(log.calls.front().message, media::kProgressOpen);
    EXPECT_EQ(log.calls.front().fraction, 0);
    EXPECT_EQ(log.calls.back().message, media::kProgressClose);
    EXPECT_EQ(log.calls.back().fraction, media::kFixedOne);
    media::Fixed last = 0;
    for (size_t i = 0; i < log.calls.size(); ++i) {
      const ProgressLog::Call& c = log.calls[i];
      EXPECT_EQ(c.operation, media::kOperationExport);
      EXPECT_EQ(c.movie, movie.get());
      if (i == 0 || i + 1 == log.calls.size()) continue;
      EXPECT_EQ(c.message, media::kProgressUpdate);
      EXPECT_GE(c.fraction, last);
      EXPECT_LT(c.fraction, media::kFixedOne);
      last = c.fraction;
    }
    if (!sound) {
      EXPECT_GT(last, media::kFixedOne * 9 / 10) << "updates keep coming until near the end";
    }
  }
}

// A non-zero answer at any point stops the export with -128 and leaves no
// output, no temporary file, and an existing destination as it was; the
// codecs it left to the closer are all closed, their threads gone (the
// closer's own may stay).
TEST_F(ExportTest, CancelLeavesNothingBehind) {
  std::unique_ptr<media::Movie> movie = Open(SmallMovieOptions());
  ASSERT_TRUE(movie);
  // On Linux this directory has one entry for each thread of the process, so its size is the
  // thread count.
  const size_t threads_before = DirectoryEntries("/proc/self/task").size();
  const std::string out = dir_.File("kept.mov");
  ASSERT_TRUE(testing_support::WriteFile(out, "previous contents"));
  // At the open, at the first update, half way.
  for (int stop_at : {0, 1, -1}) {
    ProgressLog log;
    log.stop_at = stop_at;
    if (stop_at < 0) log.stop_at_fraction = 0.5;
    EXPECT_EQ(ExportTo(m_, *movie, Code("MooV"), out, nullptr, &log), media::kUserCanceled) << stop_at;
    if (stop_at >= 0) {
      // Stopping at index 1, for example, means calls 0 and 1 were logged, so the size is 2.
      EXPECT_EQ(int(log.calls.size()), stop_at + 1) << "no call after the one that stopped it";
    }
    EXPECT_NE(log.calls.back().message, media::kProgressClose);
    EXPECT_TRUE(testing_support::ReadFileOrEmpty(out) == "previous contents");
    EXPECT_EQ(DirectoryEntries(dir_.path()), std::vector<std::string>{"kept.mov"});
  }
  // Codecs are closed in the background, so the wait has to come before the count, or threads
  // about to end would still be included.
  media::WaitForClosedCodecs();
  // The one extra thread allowed is the closer's own.
  EXPECT_LE(DirectoryEntries("/proc/self/task").size(), threads_before + 1);
  // Stopping at the close message still counts: the output is not kept.
  ProgressLog at_close;
  // All the media has been processed by the time this message comes, so the destination may be
  // replaced only after the close call has been answered.
  at_close.stop_on_message = media::kProgressClose;
  EXPECT_EQ(ExportTo(m_, *movie, Code("MooV"), out, nullptr, &at_close), media::kUserCanceled);
  EXPECT_EQ(at_close.calls.back().message, media::kProgressClose);
  EXPECT_TRUE(testing_support::ReadFileOrEmpty(out) == "previous contents");
  EXPECT_EQ(DirectoryEntries(dir_.path()), std::vector<std::string>{"kept.mov"});
}

TEST_F(ExportTest, OutputDirectoryErrors) {
  std::unique_ptr<media::Movie> movie = Open(SmallMovieOptions());
  ASSERT_TRUE(movie);
  EXPECT_EQ(ExportTo(m_, *movie, Code("MooV"), dir_.File("missing/out.mov")), media::kDirNotFound);
  EXPECT_EQ(m_.GetMoviesError(), media::kDirNotFound);
  ASSERT_TRUE(testing_support::WriteFile(dir_.File("a-file"), "x"));
  EXPECT_EQ(ExportTo(m_, *movie, Code("MooV"), dir_.File("a-file/out.mov")), media::kDirNotFound);

  // Root writes anywhere it has permission bits for; sysfs refuses new
  // files to everyone, so that case shows -54 also as root.
  const std::string locked = dir_.File("locked");
  ASSERT_EQ(mkdir(locked.c_str(), 0500), 0);
  if (access(locked.c_str(), W_OK) != 0) {
    EXPECT_EQ(ExportTo(m_, *movie, Code("MooV"), locked + "/out.mov"), media::kPermissionErr);
  }
  const std::string sysfs = "/sys/ea-media-test.mov";
  std::unique_ptr<files::OutputFile> probe;
  if (media::CreateOutputFile(sysfs, &probe) == media::kPermissionErr) {
    EXPECT_EQ(ExportTo(m_, *movie, Code("MooV"), sysfs), media::kPermissionErr);
  } else {
    probe.reset();
    GTEST_SKIP() << "no file system here refuses root";
  }
}

// A movie whose media end early (the header survives, the data is cut)
// exports what there is or reports a status; it never crashes or hangs.
TEST_F(ExportTest, TruncatedMediaData) {
  media::TestPatternOptions o = SmallMovieOptions();
  // The header has to come first in the file, so that cutting the end removes media data and the
  // movie still opens.
  o.faststart = true;
  const std::string whole = testing_support::ReadFileOrEmpty(TestMovie(o));
  ASSERT_FALSE(whole.empty());
  // One cut loses half of the file, the other just its last byte.
  for (size_t keep : {whole.size() / 2, whole.size() - 1}) {
    std::unique_ptr<media::MemoryBlock> block = testing_support::BlockFromString(whole.substr(0, keep));
    std::unique_ptr<media::Movie> movie;
    ASSERT_EQ(OpenMovieFromBlock(m_, *block, &movie), 0) << testing_support::MediaLogText();
    const std::string out = dir_.File("cut.mov");
    const media::Status s = ExportTo(m_, *movie, Code("MooV"), out);
    if (s == 0) {
      EXPECT_TRUE(ProbeMedia(out).ok);
    } else {
      EXPECT_FALSE(testing_support::FileExists(out));
    }
  }
}

TEST_F(ExportTest, MalformedSettingsAreRefused) {
  media::ComponentDescription desc;
  // An empty description matches any exporter, so the search from 0 yields the first one in the
  // table.
  std::unique_ptr<media::Exporter> e = m_.OpenExporter(m_.FindNextExporter(0, desc));
  ASSERT_TRUE(e);
  std::unique_ptr<media::MemoryBlock> good = MakeExportSettings(SettingsValues{});
  ASSERT_TRUE(good);
  EXPECT_EQ(m_.LoadExporterSettings(*e, *good), 0);
  // One byte short, the block ends before the sizes recorded in it say it should.
  std::unique_ptr<media::MemoryBlock> truncated = testing_support::BlockFromString(
      std::string(reinterpret_cast<const char*>(good->data()), good->size() - 1));
  EXPECT_EQ(m_.LoadExporterSettings(*e, *truncated), media::kParamErr);
  EXPECT_EQ(m_.LoadExporterSettings(*e, *testing_support::BlockFromString("random bytes here, no atoms")),
            media::kParamErr);
  SettingsValues negative;
  negative.temporal = true;
  // The block itself is well built here; it is the value that must be refused.
  negative.frame_rate = -1;
  EXPECT_EQ(m_.LoadExporterSettings(*e, *MakeExportSettings(negative)), media::kParamErr);
}

}  // namespace
