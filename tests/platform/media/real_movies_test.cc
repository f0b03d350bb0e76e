// Exports and flattens of movies as phones, cameras and broadcast make them
// (HEVC, B-frames, MPEG-TS that starts late, display rotation, VFR, a video
// track that starts after the sound, segments that differ), checked frame
// by frame and beep by beep: which frames come out, at what times, how much
// sound, and whether picture and sound stay together.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <optional>

#include "platform/media/channel_layout.h"
#include "platform/media/ffmpeg_framework.h"
#include "platform/media/flattener.h"
#include "platform/media/media_time.h"
#include "platform/media/movie_input.h"
#include "tests/support/edit_lists.h"
#include "tests/support/ffmpeg_command.h"
#include "tests/support/marked_movie.h"
#include "tests/support/media_probe.h"
#include "tests/support/open_input.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_movies.h"

namespace {

using media::Code;
using testing_support::MarkedMovie;
using testing_support::MarkedMovieOptions;
using testing_support::Marks;
using testing_support::ReadMarks;

// One part of a reference movie: a file and the span of it that plays, in
// seconds of the file's own time line (as the edit-list text says it).
struct Segment {
  MarkedMovieOptions movie;
  std::optional<double> in_s = std::nullopt;
  std::optional<double> out_s = std::nullopt;
};

std::string Script(const std::vector<Segment>& segments) {
  std::string text = "ffconcat version 1.0\n";
  for (const Segment& s : segments) {
    text += "file '" + MarkedMovie(s.movie) + "'\n";
    if (s.in_s) text += "inpoint " + std::to_string(*s.in_s) + "\n";
    if (s.out_s) text += "outpoint " + std::to_string(*s.out_s) + "\n";
  }
  return text;
}

// Where the frames and beeps of a span of a source belong in the output.
struct Expected {
  std::vector<int> indexes;
  std::vector<double> frame_times;  // of those indexes
  std::vector<double> beeps;
  double audio_s = 0;
};

// The source's frames whose times lie in [from_s, to_s) of the movie's time
// line (0 = the movie's start), placed from at_s on in the output, and the
// beeps and the sound of the same span.
void Expect(const Marks& source, double from_s, double to_s, double at_s, Expected* e) {
  for (const testing_support::MarkedFrame& f : source.frames) {
    const double t = f.time_s - source.start_s;
    if (t < from_s - 1e-4 || t >= to_s - 1e-4) continue;
    e->indexes.push_back(f.index);
    e->frame_times.push_back(at_s + t - from_s);
  }
  for (double b : source.beeps) {
    const double t = b - source.start_s;
    if (t >= from_s && t < to_s) e->beeps.push_back(at_s + t - from_s);
  }
  // The sound runs from the span's start (silence where the source's starts
  // later) to the end of the source's.
  const double audio_from = source.audio_start_s - source.start_s;
  const double audio_to = audio_from + double(source.audio_samples) / source.sample_rate;
  e->audio_s += std::max(0.0, std::min(to_s, audio_to) - from_s);
}

class RealMoviesTest : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::EnterLocalOnly(m_); }

  std::unique_ptr<media::Movie> Open(const std::string& bytes, media::Status expected = media::kNoErr) {
    blocks_.push_back(testing_support::BlockFromString(bytes));
    std::unique_ptr<media::Movie> movie;
    EXPECT_EQ(testing_support::OpenMovieFromBlock(m_, *blocks_.back(), &movie), expected)
        << testing_support::MediaLogText();
    return movie;
  }

  // Checks the output's frames, their times (within place_s), the beeps
  // (within a frame) and the amount of sound against e.
  void CheckMarks(const std::string& out, const Expected& e, bool video = true, double place_s = 1 / 60.0) {
    const Marks m = ReadMarks(out);
    ASSERT_TRUE(m.ok) << m.error;
    const double frame = 1 / 30.0;  // of most sources here; the beeps are checked within it
    if (video) {
      EXPECT_EQ(m.Indexes(), e.indexes);
      const size_t n = std::min(m.frames.size(), e.indexes.size());
      for (size_t i = 0; i < n; ++i) {
        if (m.frames[i].index != e.indexes[i]) break;
        if (std::fabs(m.frames[i].time_s - e.frame_times[i]) < place_s) continue;
        ADD_FAILURE() << "frame " << e.indexes[i] << " at " << m.frames[i].time_s << " s, not "
                      << e.frame_times[i];
        break;
      }
      // A frame lasts until the next one: a duration from an average rate
      // would overlap it.
      for (size_t i = 0; i + 1 < m.frames.size(); ++i) {
        const double gap = m.frames[i + 1].time_s - m.frames[i].time_s;
        if (m.frames[i].duration_s <= gap + 0.002) continue;
        ADD_FAILURE() << "frame " << m.frames[i].index << " lasts " << m.frames[i].duration_s
                      << " s, the next comes after " << gap;
        break;
      }
    }
    EXPECT_NEAR(double(m.audio_samples) / m.sample_rate, e.audio_s, 0.03);
    ASSERT_EQ(m.beeps.size(), e.beeps.size());
    for (size_t i = 0; i < m.beeps.size(); ++i) EXPECT_NEAR(m.beeps[i], e.beeps[i], frame) << "beep " << i;
  }

  media::FfmpegMedia m_;
  testing_support::TempDir dir_;
  std::vector<std::unique_ptr<media::MemoryBlock>> blocks_;
};

MarkedMovieOptions Movie(double duration_s,
                         std::vector<std::string> output_args = {"-c:v", "libx264", "-c:a", "aac"},
                         const std::string& extension = ".mov") {
  MarkedMovieOptions o;
  o.duration_s = duration_s;
  o.output_args = std::move(output_args);
  o.extension = extension;
  return o;
}

struct TrimCase {
  const char* name;
  MarkedMovieOptions movie;
  media::FourCC subtype;
  std::optional<double> from_s = std::nullopt;  // on the movie's time line
  std::optional<double> to_s = std::nullopt;
  // How far a picture may be from its place: half a frame, or where the
  // source's time base is coarser than the points (AVI's counts frames), a
  // tick of it.
  double place_s = 1 / 60.0;
};

class TrimTest : public RealMoviesTest, public ::testing::WithParamInterface<TrimCase> {};

// Exactly the frames whose times lie in [from, to), at their own times from
// 0 on, and the sound of the same span in step with them.
TEST_P(TrimTest, FramesAndSoundOfTheSpan) {
  const TrimCase& c = GetParam();
  const std::string source = MarkedMovie(c.movie);
  ASSERT_FALSE(source.empty());
  const Marks in = ReadMarks(source);
  ASSERT_TRUE(in.ok) << in.error;
  Segment segment{c.movie};
  // The edit-list text counts on the file's own time line.
  if (c.from_s) segment.in_s = in.start_s + *c.from_s;
  if (c.to_s) segment.out_s = in.start_s + *c.to_s;
  std::unique_ptr<media::Movie> movie = Open(Script({segment}));
  ASSERT_TRUE(movie);
  const std::string out = dir_.File("out");
  ASSERT_EQ(testing_support::ExportTo(m_, *movie, c.subtype, out, nullptr, nullptr, true), 0)
      << testing_support::MediaLogText();
  Expected e;
  Expect(in, c.from_s.value_or(0), c.to_s.value_or(1e9), 0, &e);
  CheckMarks(out, e, c.subtype != Code("WAVE"), c.place_s);
  const Marks m = ReadMarks(out);
  // Opus in WebM starts its priming before 0, as it should.
  EXPECT_NEAR(m.start_s, 0, c.subtype == Code("webm") ? 0.01 : 0.001);
}

MarkedMovieOptions LateVideo() {
  MarkedMovieOptions o = Movie(3);
  o.video_delay_s = 1;
  return o;
}

MarkedMovieOptions Vfr(const std::string& extension = ".mp4") {
  MarkedMovieOptions o = Movie(3, {"-vsync", "vfr", "-c:v", "libx264", "-c:a", "aac"}, extension);
  o.video_filter = "select='not(eq(mod(n\\,4)\\,3))'";
  return o;
}

// A recording whose 33-bit timestamps wrap around 1.7 s into the file.
MarkedMovieOptions Wrapping() {
  return Movie(3, {"-c:v", "libx264", "-c:a", "aac", "-output_ts_offset", "95440.6"}, ".ts");
}

// AVI with B-frames, packed (Xvid) or not.
MarkedMovieOptions XvidAvi(const std::string& rate = "30") {
  MarkedMovieOptions o = Movie(3, {"-c:v", "libxvid", "-bf", "2", "-c:a", "libmp3lame"}, ".avi");
  o.frame_rate = rate;
  return o;
}
MarkedMovieOptions Mpeg4Avi() {
  return Movie(3, {"-c:v", "mpeg4", "-bf", "2", "-c:a", "libmp3lame"}, ".avi");
}

INSTANTIATE_TEST_SUITE_P(
    Table, TrimTest,
    ::testing::Values(
        // FLV counts its duration from 0, ASF its tracks' durations: both end
        // as long after 0 as their media, which starts late.
        TrimCase{"Flv", Movie(2, {"-c:v", "libx264", "-c:a", "aac"}, ".flv"), Code("mpg4")},
        TrimCase{"FlvTrim", Movie(2, {"-c:v", "libx264", "-c:a", "aac"}, ".flv"), Code("MooV"), 0.5, 1.5},
        TrimCase{"Wmv", Movie(2, {"-c:v", "wmv2", "-c:a", "wmav2"}, ".wmv"), Code("MooV")},
        TrimCase{"WmvToWebm", Movie(2, {"-c:v", "wmv2", "-c:a", "wmav2"}, ".wmv"), Code("webm")},
        TrimCase{"WrappedTimestamps", Wrapping(), Code("mpg4")},
        TrimCase{"Hevc",
                 Movie(3, {"-c:v", "libx265", "-x265-params", "log-level=error", "-c:a", "aac"}, ".mp4"),
                 Code("MooV"), 0.5, 1.5},
        TrimCase{"BFrames", Movie(4, {"-c:v", "libx264", "-bf", "3", "-c:a", "aac"}, ".mp4"), Code("mpg4"),
                 0.5, 3.5},
        TrimCase{"TransportStream", Movie(3, {"-c:v", "libx264", "-c:a", "aac"}, ".ts"), Code("MooV"), 0.5,
                 1.5},
        TrimCase{"TransportStreamWhole", Movie(2, {"-c:v", "libx264", "-c:a", "aac"}, ".ts"), Code("mpg4")},
        // A seek by the stream's times lands between key frames, a second
        // apart: the trim starts at the key frame before its start.
        TrimCase{"TransportStreamFarIn", Movie(6, {"-c:v", "libx264", "-g", "30", "-c:a", "aac"}, ".ts"),
                 Code("mpg4"), 4.5, 5.5},
        TrimCase{"LateVideo", LateVideo(), Code("MooV"), 0.5, 2.5},
        TrimCase{"LateVideoWhole", LateVideo(), Code("mpg4")}, TrimCase{"VfrToWebm", Vfr(), Code("webm")},
        TrimCase{"VfrTrim", Vfr(), Code("MooV"), 0.5, 2.5},
        TrimCase{"VfrMatroskaToWebm", Vfr(".mkv"), Code("webm")},
        TrimCase{"Wave", Movie(3), Code("WAVE"), 0.5, 1.5},
        // Packed B-frames (a B-frame in the chunk of the picture after it,
        // then a placeholder) and B-frames as they are: the pictures of the
        // span come from the key frame before the one at its start, whose
        // decoding time alone is known; the sound from where it was cut.
        TrimCase{"PackedBFramesAvi", XvidAvi(), Code("MooV"), 0.9, 2.6},
        // At 25 frames per second both points fall between frames.
        TrimCase{"PackedBFramesAviBetweenFrames", XvidAvi("25"), Code("MooV"), 0.9, 2.6, 1 / 25.0},
        TrimCase{"PackedBFramesAviToTheEnd", XvidAvi(), Code("MooV"), 0.5},
        TrimCase{"PackedBFramesAviLater", XvidAvi(), Code("mpg4"), 1.7, 2.9},
        TrimCase{"BFramesAvi", Mpeg4Avi(), Code("MooV"), 0.9, 2.6}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

MarkedMovieOptions Rotated(int degrees) {
  MarkedMovieOptions o = Movie(1);
  o.width = 108;  // as shown: portrait
  o.height = 192;
  o.rotation = degrees;
  return o;
}

struct RotationCase {
  const char* name;
  int degrees;
  int box_width;  // 0: the movie box as it is
  int box_height;
};

class RotationTest : public RealMoviesTest, public ::testing::WithParamInterface<RotationCase> {};

// The movie box is the shown size; an export comes out upright, at the box's
// size, every frame readable, with no rotation left to apply.
TEST_P(RotationTest, ExportsUpright) {
  const RotationCase& c = GetParam();
  const MarkedMovieOptions o = Rotated(c.degrees);
  std::unique_ptr<media::Movie> movie = Open(Script({Segment{o}}));
  ASSERT_TRUE(movie);
  media::Rect box = m_.GetMovieBox(*movie);
  EXPECT_EQ(box.right - box.left, 108);
  EXPECT_EQ(box.bottom - box.top, 192);
  if (c.box_width) {
    box.right = int16_t(box.left + c.box_width);
    box.bottom = int16_t(box.top + c.box_height);
    m_.SetMovieBox(*movie, box);
  }
  const std::string out = dir_.File("upright.mp4");
  ASSERT_EQ(testing_support::ExportTo(m_, *movie, Code("mpg4"), out, nullptr, nullptr, true), 0)
      << testing_support::MediaLogText();
  const Marks m = ReadMarks(out);
  ASSERT_TRUE(m.ok) << m.error;
  EXPECT_EQ(m.width, c.box_width ? c.box_width : 108);
  EXPECT_EQ(m.height, c.box_height ? c.box_height : 192);
  EXPECT_FALSE(m.display_matrix);
  EXPECT_EQ(m.Indexes(), Marks::Range(0, 29));
}

INSTANTIATE_TEST_SUITE_P(Table, RotationTest,
                         ::testing::Values(RotationCase{"Quarter", 90, 0, 0}, RotationCase{"Half", 180, 0, 0},
                                           RotationCase{"ThreeQuarters", 270, 0, 0},
                                           RotationCase{"QuarterResized", 90, 54, 96}),
                         [](const auto& info) { return std::string(info.param.name); });

class FlattenRealTest : public RealMoviesTest {
 protected:
  media::Status Flatten(const std::string& script, const std::string& destination) {
    std::unique_ptr<media::Movie> movie = Open(script);
    if (!movie) return media::kParamErr;
    std::unique_ptr<media::DataRef> ref;
    media::FourCC type = 0;
    EXPECT_EQ(m_.NewDataRefFromPath(destination, 0, 0, &ref, &type), 0);
    std::unique_ptr<media::Movie> flat =
        m_.FlattenMovieToDataRef(*movie, 0x41, *ref, type, Code("RVLX"), -1, int32_t(0x90000000));
    return flat ? media::kNoErr : m_.GetMoviesError();
  }
};

// The display matrix is copied as it is: the flattened movie shows the same.
TEST_F(FlattenRealTest, KeepsTheRotation) {
  const std::string out = dir_.File("flat.mov");
  ASSERT_EQ(Flatten(Script({Segment{Rotated(90)}}), out), 0) << testing_support::MediaLogText();
  const Marks m = ReadMarks(out);
  ASSERT_TRUE(m.ok) << m.error;
  EXPECT_TRUE(m.display_matrix);
  EXPECT_EQ(m.rotation, ReadMarks(MarkedMovie(Rotated(90))).rotation);
  EXPECT_EQ(m.width, 192);  // stored as the source stores it
}

class FlattenBFramesTest : public FlattenRealTest,
                           public ::testing::WithParamInterface<MarkedMovieOptions> {};

// AVI gives decoding times only: the copy's pictures come out as the
// source's do, in order and at their times, which the copy keeps as
// composition offsets.
TEST_P(FlattenBFramesTest, ShowsThePicturesInOrder) {
  const std::string out = dir_.File("flat.mov");
  ASSERT_EQ(Flatten(Script({Segment{GetParam()}}), out), 0) << testing_support::MediaLogText();
  const Marks source = ReadMarks(MarkedMovie(GetParam()));
  ASSERT_TRUE(source.ok) << source.error;
  Expected e;
  Expect(source, 0, 1e9, 0, &e);
  CheckMarks(out, e);
  bool reordered = false;
  for (const testing_support::ProbedPacket& p : testing_support::ProbeMedia(out).packets)
    reordered = reordered || (p.stream == 'v' && p.pts_us != p.dts_us);
  EXPECT_TRUE(reordered);
}

INSTANTIATE_TEST_SUITE_P(Table, FlattenBFramesTest, ::testing::Values(XvidAvi(), Mpeg4Avi()),
                         [](const auto& info) { return info.index == 0 ? "PackedInAvi" : "InAvi"; });

// A movie that starts late (MPEG-TS) flattens to one that starts at 0, with
// every frame and all the sound in step.
TEST_F(FlattenRealTest, StartsAtZero) {
  const MarkedMovieOptions o = Movie(2, {"-c:v", "libx264", "-c:a", "aac"}, ".ts");
  const std::string out = dir_.File("flat.mov");
  ASSERT_EQ(Flatten(Script({Segment{o}}), out), 0) << testing_support::MediaLogText();
  const Marks source = ReadMarks(MarkedMovie(o));
  ASSERT_GT(source.start_s, 1);
  Expected e;
  Expect(source, 0, 1e9, 0, &e);
  CheckMarks(out, e);
  EXPECT_NEAR(ReadMarks(out).start_s, 0, 0.001);
  EXPECT_NEAR(testing_support::ProbeMedia(out).duration_s, 2, 0.1);
}

struct RefusedTrackCase {
  const char* name;
  MarkedMovieOptions movie;
  const char* words;  // what the log line says
};

class RefusedTrackTest : public FlattenRealTest, public ::testing::WithParamInterface<RefusedTrackCase> {};

// A track MOV cannot hold fails the flatten with the track named, and
// leaves nothing behind; no track is dropped silently.
TEST_P(RefusedTrackTest, FailsNamingTheTrack) {
  const RefusedTrackCase& c = GetParam();
  const std::string out = dir_.File("flat.mov");
  EXPECT_EQ(Flatten(Script({Segment{c.movie}}), out), media::kNothingToExport);
  EXPECT_NE(testing_support::MediaLogText().find(c.words), std::string::npos)
      << testing_support::MediaLogText();
  EXPECT_TRUE(testing_support::DirectoryEntries(dir_.path()).empty());
}

MarkedMovieOptions WithSubtitles() {
  MarkedMovieOptions o = Movie(1, {"-c:v", "libx264", "-c:a", "aac"}, ".mkv");
  o.subtitles = true;
  return o;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedTrackTest,
    ::testing::Values(
        RefusedTrackCase{"Subtitles", WithSubtitles(), "track 2 (subtitle, subrip)"},
        RefusedTrackCase{"Vp9", Movie(1, {"-c:v", "libvpx-vp9", "-c:a", "libopus"}, ".mkv"),
                         "track 0 (video, vp9)"},
        RefusedTrackCase{"Flac", Movie(1, {"-c:v", "libx264", "-c:a", "flac"}, ".mkv"),
                         "track 1 (audio, flac)"},
        RefusedTrackCase{"Av1", Movie(1, {"-c:v", "libaom-av1", "-cpu-used", "8", "-c:a", "aac"}, ".mkv"),
                         "track 0 (video, av1) cannot be copied: MOV cannot hold av1 (only MP4 can)"},
        RefusedTrackCase{"Opus", Movie(1, {"-c:v", "libx264", "-c:a", "libopus"}, ".mkv"),
                         "track 1 (audio, opus) cannot be copied: MOV cannot hold opus (only MP4 can)"},
        RefusedTrackCase{"TrueHd", Movie(1, {"-c:v", "libx264", "-c:a", "truehd", "-strict", "-2"}, ".mkv"),
                         "track 1 (audio, truehd)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Two segments of a reference, each starting between key frames.
MarkedMovieOptions Second(int sample_rate = 48000, int width = 192, int height = 108) {
  MarkedMovieOptions o = Movie(2);
  o.first_index = 100;
  o.sample_rate = sample_rate;
  o.width = width;
  o.height = height;
  return o;
}

struct SegmentsCase {
  const char* name;
  media::FourCC subtype;
  MarkedMovieOptions second;
};

class SegmentsTest : public RealMoviesTest, public ::testing::WithParamInterface<SegmentsCase> {};

// Each segment gives exactly the frames and the sound of its span, one
// after the other, in the first segment's size and sound format; nothing of
// the lead-in from the key frame before an in-point shows.
TEST_P(SegmentsTest, EachSegmentItsSpan) {
  const SegmentsCase& c = GetParam();
  const MarkedMovieOptions first = Movie(2);
  std::unique_ptr<media::Movie> movie = Open(Script({{first, 0.5, 1.5}, {c.second, 0.25, 1.25}}));
  ASSERT_TRUE(movie);
  const std::string out = dir_.File("joined");
  ASSERT_EQ(testing_support::ExportTo(m_, *movie, c.subtype, out, nullptr, nullptr, true), 0)
      << testing_support::MediaLogText();
  Expected e;
  Expect(ReadMarks(MarkedMovie(first)), 0.5, 1.5, 0, &e);
  Expect(ReadMarks(MarkedMovie(c.second)), 0.25, 1.25, 1.0, &e);
  CheckMarks(out, e, c.subtype != Code("WAVE"));
  const Marks m = ReadMarks(out);
  if (c.subtype != Code("WAVE")) {
    EXPECT_EQ(m.width, 192);
    EXPECT_EQ(m.height, 108);
  }
  EXPECT_EQ(m.sample_rate, c.subtype == Code("webm") ? 48000 : 48000);
}

INSTANTIATE_TEST_SUITE_P(Table, SegmentsTest,
                         ::testing::Values(SegmentsCase{"Mov", Code("MooV"), Second()},
                                           SegmentsCase{"Mp4", Code("mpg4"), Second()},
                                           SegmentsCase{"Webm", Code("webm"), Second()},
                                           SegmentsCase{"Wave", Code("WAVE"), Second()},
                                           SegmentsCase{"OtherRate", Code("MooV"), Second(44100)},
                                           SegmentsCase{"OtherSize", Code("mpg4"), Second(48000, 320, 180)}),
                         [](const auto& info) { return std::string(info.param.name); });

// Flatten copies and cannot convert: segments that differ fail, naming the
// difference.
TEST_F(FlattenRealTest, SegmentsThatDifferAreRefused) {
  const std::string out = dir_.File("flat.mov");
  EXPECT_NE(Flatten(Script({{Movie(2)}, {Second(44100)}}), out), 0);
  EXPECT_NE(testing_support::MediaLogText().find("44100"), std::string::npos)
      << testing_support::MediaLogText();
  EXPECT_TRUE(testing_support::DirectoryEntries(dir_.path()).empty());
}

MarkedMovieOptions BFrames(int first_index) {
  MarkedMovieOptions o = Movie(4, {"-c:v", "libx264", "-bf", "3", "-g", "30", "-c:a", "aac"});
  o.first_index = first_index;
  return o;
}

struct FlattenSegmentsCase {
  const char* name;
  std::vector<Segment> segments;  // in-points between key frames
};

class FlattenSegmentsTest : public FlattenRealTest,
                            public ::testing::WithParamInterface<FlattenSegmentsCase> {};

// Each segment is copied from the key frame before its in-point, and the
// tracks' edits hide the lead-in: decoded by the ffmpeg command (which
// honours edit lists), exactly the frames of [in, out) of every segment come
// out, in order and on time, and the sound of the same spans, in step with
// them.
TEST_P(FlattenSegmentsTest, EditsShowExactlyEachSpan) {
  const FlattenSegmentsCase& c = GetParam();
  const std::string out = dir_.File("flat.mov");
  ASSERT_EQ(Flatten(Script(c.segments), out), 0) << testing_support::MediaLogText();
  EXPECT_TRUE(testing_support::ProbeMedia(out).moov_before_mdat);
  const std::string decoded = dir_.File("decoded.mkv");
  std::string log;
  ASSERT_TRUE(testing_support::RunFfmpeg(
      {"-v", "error", "-i", out, "-map", "0", "-c:v", "ffv1", "-c:a", "pcm_s16le", decoded}, &log))
      << log;

  Expected e;
  std::vector<double> lengths;
  for (const Segment& s : c.segments) {
    const Marks source = ReadMarks(MarkedMovie(s.movie));
    const double to = s.out_s.value_or(source.frames.back().time_s + 1 / 30.0);
    double at = 0;
    for (double l : lengths) at += l;
    Expect(source, *s.in_s, to, at, &e);
    lengths.push_back(to - *s.in_s);
  }
  const Marks m = ReadMarks(decoded);
  ASSERT_TRUE(m.ok) << m.error;
  EXPECT_EQ(m.Indexes(), e.indexes);
  const double frame = 1 / 30.0;
  // An in-point between two frames puts the segment's frames between the
  // command's 1/30 s steps: it rounds them to one, to the millisecond.
  for (size_t i = 0; i < std::min(m.frames.size(), e.indexes.size()); ++i) {
    if (m.frames[i].index == e.indexes[i] &&
        std::fabs(m.frames[i].time_s - e.frame_times[i]) < frame / 2 + 0.002)
      continue;
    ADD_FAILURE() << "frame " << m.frames[i].index << " at " << m.frames[i].time_s << " s, not "
                  << e.indexes[i] << " at " << e.frame_times[i];
    break;
  }
  EXPECT_NEAR(double(m.audio_samples) / m.sample_rate, e.audio_s, 0.03);
  ASSERT_EQ(m.beeps.size(), e.beeps.size());
  for (size_t i = 0; i < m.beeps.size(); ++i) EXPECT_NEAR(m.beeps[i], e.beeps[i], frame) << "beep " << i;

  // One edit per segment in each track: the picture's as long as the
  // segment, the sound's within a packet of it, each further into the media
  // than the last; the first starts past the lead-in it hides.
  const testing_support::MovieEditLists lists = testing_support::ReadEditLists(out);
  ASSERT_TRUE(lists.ok);
  ASSERT_EQ(lists.tracks.size(), 2u);
  for (const testing_support::TrackEditList& t : lists.tracks) {
    ASSERT_EQ(t.entries.size(), c.segments.size()) << t.handler;
    for (size_t k = 0; k < t.entries.size(); ++k) {
      const double seconds = double(t.entries[k].duration) / lists.movie_timescale;
      const bool open_end = k + 1 == t.entries.size() && !c.segments[k].out_s;
      EXPECT_NEAR(seconds, lengths[k], t.handler == "vide" ? (open_end ? frame : 0.0011) : 0.0225)
          << t.handler << " edit " << k;
      if (k > 0) {
        EXPECT_GT(t.entries[k].media_time, t.entries[k - 1].media_time) << t.handler << " edit " << k;
      }
    }
    if (t.handler == "vide") {
      EXPECT_GE(t.entries[0].media_time, int64_t(*c.segments[0].in_s * t.timescale)) << "the lead-in hidden";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FlattenSegmentsTest,
    ::testing::Values(FlattenSegmentsCase{"TwoSegments", {{Movie(2), 0.5, 1.5}, {Second(), 0.25, 1.25}}},
                      FlattenSegmentsCase{
                          "ThreeSegmentsMidGop",
                          {{BFrames(0), 0.7, 1.6}, {BFrames(100), 1.1, 1.9}, {BFrames(0), 2.35, 3.2}}},
                      FlattenSegmentsCase{"LastToItsEnd", {{Movie(2), 0.5, 1.5}, {Second(), 0.25}}},
                      // AVI times its pictures by decoding alone.
                      FlattenSegmentsCase{"PackedBFramesAvi", {{XvidAvi(), 0.5, 1.5}, {XvidAvi(), 2.0, 2.5}}},
                      FlattenSegmentsCase{"BFramesAvi", {{Mpeg4Avi(), 0.5, 1.5}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A MOV whose edits show its media in two runs, with a gap between them,
// flattens to a movie that shows the same: decoded (by the ffmpeg command,
// which honours edit lists), the same frames at the same times and the
// same sound, and none of the frames the edits hide, which the second run
// needs for decoding. Times strictly increase: two pictures a few
// microseconds apart would be one frame to a player at the track's rate.
TEST_F(FlattenRealTest, KeepsTheEditsOfAMovieWithAGap) {
  const std::string gap = dir_.File("gap.mov");
  ASSERT_EQ(Flatten(Script({{Movie(3), 0.0, 1.0}, {Movie(3), 1.5, 2.5}}), gap), 0)
      << testing_support::MediaLogText();
  const std::string out = dir_.File("flat.mov");
  ASSERT_EQ(Flatten(Script({}) + "file '" + gap + "'\n", out), 0) << testing_support::MediaLogText();
  EXPECT_TRUE(testing_support::ProbeMedia(out).moov_before_mdat);
  auto decode = [this](const std::string& movie, const std::string& name) {
    const std::string decoded = dir_.File(name);
    std::string log;
    EXPECT_TRUE(testing_support::RunFfmpeg(
        {"-v", "error", "-i", movie, "-map", "0", "-c:v", "ffv1", "-c:a", "pcm_s16le", decoded}, &log))
        << log;
    return ReadMarks(decoded);
  };
  const Marks source = decode(gap, "gap.mkv");
  const Marks m = decode(out, "flat.mkv");
  ASSERT_TRUE(source.ok) << source.error;
  ASSERT_TRUE(m.ok) << m.error;
  std::vector<int> shown = Marks::Range(0, 29);
  for (int i : Marks::Range(45, 74)) shown.push_back(i);
  ASSERT_EQ(source.Indexes(), shown);
  EXPECT_EQ(m.Indexes(), shown);
  for (size_t i = 0; i < std::min(m.frames.size(), source.frames.size()); ++i) {
    EXPECT_NEAR(m.frames[i].time_s, source.frames[i].time_s, 0.002) << "frame " << m.frames[i].index;
    if (i > 0) {
      EXPECT_GT(m.frames[i].time_s, m.frames[i - 1].time_s + 1 / 60.0) << "frame " << m.frames[i].index;
    }
  }
  EXPECT_EQ(m.audio_samples, source.audio_samples);
  ASSERT_EQ(m.beeps.size(), source.beeps.size());
  for (size_t i = 0; i < m.beeps.size(); ++i) EXPECT_NEAR(m.beeps[i], source.beeps[i], 0.001) << "beep " << i;
}

// A file cut short (its header promises more than its data holds) fails
// the export and the flatten, and leaves nothing.
TEST_F(RealMoviesTest, TruncatedInputFails) {
  MarkedMovieOptions o = Movie(2, {"-c:v", "libx264", "-c:a", "aac", "-movflags", "+faststart"});
  const std::string whole = testing_support::ReadFileOrEmpty(MarkedMovie(o));
  ASSERT_FALSE(whole.empty());
  const std::string cut = dir_.File("cut.mov");
  ASSERT_TRUE(testing_support::WriteFile(cut, whole.substr(0, whole.size() * 45 / 100)));
  testing_support::TempDir outputs;
  std::unique_ptr<media::Movie> movie = Open(Script({}) + "file '" + cut + "'\n");
  ASSERT_TRUE(movie);
  EXPECT_EQ(
      testing_support::ExportTo(m_, *movie, Code("mpg4"), outputs.File("out.mp4"), nullptr, nullptr, true),
      media::kIoErr);
  EXPECT_NE(testing_support::MediaLogText().find("the input ends at"), std::string::npos)
      << testing_support::MediaLogText();
  EXPECT_TRUE(testing_support::DirectoryEntries(outputs.path()).empty());
}

// The same file flattened fails as its export does, with the same words.
TEST_F(RealMoviesTest, TruncatedInputFailsTheFlattenToo) {
  MarkedMovieOptions o = Movie(2, {"-c:v", "libx264", "-c:a", "aac", "-movflags", "+faststart"}, ".mp4");
  o.width = 640;  // enough data that the cut lands inside the media
  o.height = 360;
  const std::string whole = testing_support::ReadFileOrEmpty(MarkedMovie(o));
  ASSERT_FALSE(whole.empty());
  const std::string cut = dir_.File("cut.mp4");
  ASSERT_TRUE(testing_support::WriteFile(cut, whole.substr(0, whole.size() / 2)));
  testing_support::TempDir outputs;
  std::unique_ptr<media::Movie> movie = Open(Script({}) + "file '" + cut + "'\n");
  ASSERT_TRUE(movie);
  auto last_line = [] {
    const std::string log = testing_support::MediaLogText();
    const size_t at = log.rfind("the input ends at");
    return at == std::string::npos ? log : log.substr(at, log.find('\n', at) - at);
  };
  ASSERT_EQ(
      testing_support::ExportTo(m_, *movie, Code("mpg4"), outputs.File("out.mp4"), nullptr, nullptr, true),
      media::kIoErr);
  const std::string exported = last_line();
  std::unique_ptr<media::DataRef> ref;
  media::FourCC type = 0;
  ASSERT_EQ(m_.NewDataRefFromPath(outputs.File("flat.mov"), 0, 0, &ref, &type), 0);
  EXPECT_FALSE(m_.FlattenMovieToDataRef(*movie, 0x41, *ref, type, Code("RVLX"), -1, int32_t(0x90000000)));
  EXPECT_EQ(m_.GetMoviesError(), media::kIoErr);
  EXPECT_EQ(last_line(), exported);
  EXPECT_NE(exported.find(" of 0:02.00"), std::string::npos) << exported;
  // The helper that explains the failure reads the file as far as they did.
  int64_t read_us = 0, expected_us = 0;
  ASSERT_EQ(media::MeasureMovieFile(cut, &read_us, &expected_us), 0);
  EXPECT_EQ(exported,
            "the input ends at " + media::ClockText(read_us) + " of " + media::ClockText(expected_us));
  EXPECT_TRUE(testing_support::DirectoryEntries(outputs.path()).empty());
}

// A trim of a recording whose timestamps wrap: the frames and sound of the
// span, before and after the wrap, in step.
TEST_F(RealMoviesTest, TrimAcrossWrappingTimestamps) {
  const Marks in = ReadMarks(MarkedMovie(Wrapping()));
  ASSERT_TRUE(in.ok) << in.error;
  ASSERT_EQ(in.frames.size(), 90u);  // every frame, on one time line
  std::unique_ptr<media::Movie> movie = Open(Script({{Wrapping()}}));
  ASSERT_TRUE(movie);
  EXPECT_NEAR(double(m_.GetMovieDuration(*movie)) / media::kTimeValuesPerSecond, 3.02, 0.05);
  for (media::FourCC subtype : {Code("webm"), Code("MooV")}) {
    const std::string out = dir_.File(subtype == Code("webm") ? "trim.webm" : "trim.mov");
    ASSERT_EQ(testing_support::ExportTo(m_, *movie, subtype, out, nullptr, nullptr, true,
                                        media::kTimeValuesPerSecond / 2, 2 * media::kTimeValuesPerSecond),
              0)
        << testing_support::MediaLogText();
    Expected e;
    Expect(in, 0.5, 2.5, 0, &e);
    CheckMarks(out, e);
  }
}

MarkedMovieOptions LateSound() {
  MarkedMovieOptions o = Movie(3);
  o.audio_delay_s = 0.5;
  return o;
}

class LateSoundTest : public RealMoviesTest, public ::testing::WithParamInterface<media::FourCC> {};

// Sound that starts after the picture keeps its place: formats without
// timestamps (WAV, AIFF) get silence for the delay, from the movie's start.
TEST_P(LateSoundTest, KeepsItsDelay) {
  std::unique_ptr<media::Movie> movie = Open(Script({{LateSound()}}));
  ASSERT_TRUE(movie);
  const std::string out = dir_.File("late");
  ASSERT_EQ(testing_support::ExportTo(m_, *movie, GetParam(), out, nullptr, nullptr, true), 0)
      << testing_support::MediaLogText();
  const Marks m = ReadMarks(out);
  ASSERT_TRUE(m.ok) << m.error;
  EXPECT_NEAR(m.audio_start_s, 0, 0.001);
  EXPECT_NEAR(double(m.audio_samples) / m.sample_rate, 3.5, 0.03);
  ASSERT_EQ(m.beeps.size(), 3u);
  for (size_t i = 0; i < m.beeps.size(); ++i)
    EXPECT_NEAR(m.beeps[i], 0.5 + double(i), 1 / 30.0) << "beep " << i;
  if (GetParam() == Code("mpg4")) {
    EXPECT_EQ(m.Indexes(), Marks::Range(0, 89));
  }
}

std::string SubtypeName(const ::testing::TestParamInfo<media::FourCC>& info) {
  std::string name;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = char(info.param >> shift);
    if (isalnum(static_cast<unsigned char>(c))) name += c;
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Table, LateSoundTest, ::testing::Values(Code("WAVE"), Code("AIFF"), Code("mpg4")),
                         SubtypeName);

// Sound that stops before the picture is no cut-short file: the export
// keeps what there is, to every format. (From Matroska, whose frames carry
// no durations of their own into MP4: the last picture is kept.)
TEST_F(RealMoviesTest, ShortSoundIsNoTruncation) {
  const MarkedMovieOptions o = Movie(2, {"-c:v", "libx264", "-c:a", "aac", "-af", "atrim=end=1"}, ".mkv");
  for (media::FourCC subtype : {Code("mpg4"), Code("WAVE")}) {
    std::unique_ptr<media::Movie> movie = Open(Script({{o}}));
    ASSERT_TRUE(movie);
    const std::string out = dir_.File(subtype == Code("WAVE") ? "short.wav" : "short.mp4");
    ASSERT_EQ(testing_support::ExportTo(m_, *movie, subtype, out, nullptr, nullptr, true), 0)
        << testing_support::MediaLogText();
    const Marks m = ReadMarks(out);
    EXPECT_NEAR(double(m.audio_samples) / m.sample_rate, 1.0, 0.03);
    if (subtype != Code("WAVE")) {
      EXPECT_EQ(m.Indexes(), ReadMarks(MarkedMovie(o)).Indexes());  // the last picture too
    }
  }
}

// An encoder that refuses to open gives -8960 and leaves nothing.
TEST_F(RealMoviesTest, EncoderThatCannotOpen) {
  std::unique_ptr<media::Movie> movie = Open(Script({{Movie(1)}}));
  ASSERT_TRUE(movie);
  media::Rect box = m_.GetMovieBox(*movie);
  box.right = 20000;
  box.bottom = 20000;
  m_.SetMovieBox(*movie, box);
  testing_support::TempDir outputs;
  EXPECT_EQ(
      testing_support::ExportTo(m_, *movie, Code("webm"), outputs.File("out.webm"), nullptr, nullptr, true),
      media::kEncoderFailed);
  EXPECT_TRUE(testing_support::DirectoryEntries(outputs.path()).empty());
}

struct ChannelsCase {
  const char* name;
  const char* layout;
  int channels;  // in the output
};

class OpusChannelsTest : public RealMoviesTest, public ::testing::WithParamInterface<ChannelsCase> {};

// Layouts Opus has no mapping for become ones it has with as many channels.
TEST_P(OpusChannelsTest, Exports) {
  MarkedMovieOptions o = Movie(1);
  o.channel_layout = GetParam().layout;
  std::unique_ptr<media::Movie> movie = Open(Script({{o}}));
  ASSERT_TRUE(movie);
  const std::string out = dir_.File("out.webm");
  ASSERT_EQ(testing_support::ExportTo(m_, *movie, Code("webm"), out, nullptr, nullptr, true), 0)
      << testing_support::MediaLogText();
  const Marks m = ReadMarks(out);
  EXPECT_EQ(m.channels, GetParam().channels);
  EXPECT_EQ(m.beeps.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, OpusChannelsTest,
                         ::testing::Values(ChannelsCase{"TwoPointOne", "2.1", 3},
                                           ChannelsCase{"FourPointZero", "4.0", 4}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RateCase {
  const char* name;
  double source_s;
  double rate;
  media::Status status;
  int frames;  // in the output, when it succeeds
};

class RateTest : public RealMoviesTest, public ::testing::WithParamInterface<RateCase> {};

// A rate change keeps the movie's length in frames of the new rate (as the
// ffmpeg command counts them); a rate that gives less than one frame still
// writes the first; an absurd rate is refused.
TEST_P(RateTest, FrameCount) {
  const RateCase& c = GetParam();
  MarkedMovieOptions o = Movie(c.source_s);
  o.width = 64;
  o.height = 48;
  std::unique_ptr<media::Movie> movie = Open(Script({{o}}));
  ASSERT_TRUE(movie);
  testing_support::SettingsValues v;
  v.temporal = true;
  v.frame_rate = c.rate;
  std::unique_ptr<media::MemoryBlock> settings = testing_support::MakeExportSettings(v);
  testing_support::TempDir outputs;
  const std::string out = outputs.File("out.mp4");
  ASSERT_EQ(testing_support::ExportTo(m_, *movie, Code("mpg4"), out, settings.get(), nullptr, true), c.status)
      << testing_support::MediaLogText();
  if (c.status != 0) {
    EXPECT_TRUE(testing_support::DirectoryEntries(outputs.path()).empty());
    return;
  }
  const Marks m = ReadMarks(out);
  EXPECT_EQ(int(m.frames.size()), c.frames);
  EXPECT_EQ(m.frames.front().index, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, RateTest,
                         ::testing::Values(RateCase{"ThirtyToTwentyFive", 30, 25, 0, 750},
                                           RateCase{"LessThanOneFrame", 2, 0.0001, 0, 1},
                                           RateCase{"Absurd", 1, 40000, media::kParamErr, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

using testing_support::FfmpegMovie;

struct AspectCase {
  const char* name;
  const char* extension;
  const char* aspect;  // the display aspect the container alone says
  int display_width;
};

class FlattenAspectTest : public FlattenRealTest, public ::testing::WithParamInterface<AspectCase> {};

// The pixel aspect that only the container keeps (a MOV's 'pasp', the
// display size of Matroska) is the flattened track's: shown as wide.
TEST_P(FlattenAspectTest, KeepsTheContainersAspect) {
  MarkedMovieOptions o = Movie(1);
  o.width = 720;
  o.height = 576;
  const std::string source =
      FfmpegMovie({"-i", MarkedMovie(o), "-c", "copy", "-aspect", GetParam().aspect}, GetParam().extension);
  ASSERT_FALSE(source.empty());
  const std::string out = dir_.File("flat.mov");
  ASSERT_EQ(Flatten(Script({}) + "file '" + source + "'\n", out), 0) << testing_support::MediaLogText();
  std::unique_ptr<media::MovieInput> flat;
  ASSERT_EQ(media::MovieInput::Open(media::MovieSource::FromFile(out), true, &flat), 0);
  EXPECT_EQ(flat->info().display_width, GetParam().display_width);
  EXPECT_EQ(flat->info().display_height, 576);
  EXPECT_EQ(ReadMarks(out).Indexes(), Marks::Range(0, 29));
}

INSTANTIATE_TEST_SUITE_P(Table, FlattenAspectTest,
                         ::testing::Values(AspectCase{"MovPixelAspect", ".mov", "4:3", 768},
                                           AspectCase{"MatroskaDisplaySize", ".mkv", "16:9", 1024}),
                         [](const auto& info) { return std::string(info.param.name); });

// A movie with three chapters, made by the ffmpeg command from a chapter list.
std::string WithChapters() {
  static testing_support::TempDir* dir = new testing_support::TempDir();
  const std::string list = dir->File("chapters.txt");
  std::string text = ";FFMETADATA1\n";
  const char* titles[] = {"One", "Two", "Three"};
  for (int i = 0; i < 3; ++i) {
    text += "[CHAPTER]\nTIMEBASE=1/1000\nSTART=" + std::to_string(i * 1000) +
            "\nEND=" + std::to_string(i * 1000 + 1000) + "\ntitle=" + titles[i] + "\n";
  }
  if (!testing_support::WriteFile(list, text)) return "";
  return FfmpegMovie(
      {"-i", MarkedMovie(Movie(3)), "-i", list, "-map", "0", "-map_chapters", "1", "-c", "copy"}, ".mov");
}

// Tracks besides picture and sound are kept: chapters (the muxer writes
// them again as a chapter track), a data track with its samples, cover art
// with its bytes.
TEST_F(FlattenRealTest, KeepsChaptersDataAndCover) {
  const std::string chapters = WithChapters();
  const std::string data = FfmpegMovie({"-i", chapters, "-map", "0:0", "-map", "0:1", "-map", "0:2", "-c",
                                        "copy", "-tag:2", "gpmd", "-map_chapters", "-1"},
                                       ".mp4");
  const std::string cover =
      FfmpegMovie({"-i", MarkedMovie(Movie(1)), "-f", "lavfi", "-i", "testsrc2=s=64x48:d=0.04", "-map", "0",
                   "-map", "1", "-c", "copy", "-c:v:1", "png", "-disposition:v:1", "attached_pic"},
                  ".mp4");
  ASSERT_FALSE(chapters.empty() || data.empty() || cover.empty());
  struct Kept {
    std::vector<std::string> chapter_titles;
    std::vector<std::string> data_tags;
    int data_packets = 0;
    std::string cover;  // the picture's bytes
  };
  auto read = [](const std::string& path) {
    Kept k;
    std::string error;
    media::InputContextPtr in = testing_support::OpenInputWithStreams(path, &error);
    EXPECT_TRUE(in) << error;
    if (!in) return k;
    for (unsigned i = 0; i < in->nb_chapters; ++i) {
      const AVDictionaryEntry* title = av_dict_get(in->chapters[i]->metadata, "title", nullptr, 0);
      k.chapter_titles.push_back(title ? title->value : "");
    }
    for (unsigned i = 0; i < in->nb_streams; ++i) {
      const AVStream* st = in->streams[i];
      if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) {
        k.cover.assign(reinterpret_cast<const char*>(st->attached_pic.data), size_t(st->attached_pic.size));
      }
      if (st->codecpar->codec_type == AVMEDIA_TYPE_DATA &&
          st->codecpar->codec_tag == MKTAG('g', 'p', 'm', 'd'))
        k.data_tags.push_back("gpmd");
    }
    media::PacketPtr packet(av_packet_alloc());
    while (av_read_frame(in.get(), packet.get()) >= 0) {
      if (in->streams[packet->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_DATA) ++k.data_packets;
      av_packet_unref(packet.get());
    }
    return k;
  };
  int n = 0;
  for (const std::string& source : {chapters, data, cover}) {
    const std::string out = dir_.File("flat" + std::to_string(n++) + ".mov");
    ASSERT_EQ(Flatten(Script({}) + "file '" + source + "'\n", out), 0) << testing_support::MediaLogText();
    const Kept want = read(source);
    const Kept got = read(out);
    EXPECT_EQ(got.chapter_titles, want.chapter_titles) << source;
    EXPECT_EQ(got.data_tags, want.data_tags) << source;
    if (!want.data_tags.empty()) {
      EXPECT_EQ(got.data_packets, want.data_packets);
    }
    EXPECT_EQ(got.cover, want.cover) << source;
    EXPECT_EQ(ReadMarks(out).Indexes(), ReadMarks(source).Indexes());
  }
  EXPECT_EQ(read(chapters).chapter_titles, (std::vector<std::string>{"One", "Two", "Three"}));
  EXPECT_FALSE(read(cover).cover.empty());
}

// A WebM export's frames each carry how long they last, the last one to
// the movie's end (readers that take the blocks' times end there).
TEST_F(RealMoviesTest, WebmFramesCarryTheirDurations) {
  MarkedMovieOptions o = Movie(2, {}, ".gif");
  o.frame_rate = "10";
  o.audio = false;
  std::unique_ptr<media::Movie> movie = Open(Script({{o}}));
  ASSERT_TRUE(movie);
  const std::string out = dir_.File("anim.webm");
  ASSERT_EQ(testing_support::ExportTo(m_, *movie, Code("webm"), out), 0) << testing_support::MediaLogText();
  const Marks m = ReadMarks(out);
  ASSERT_TRUE(m.ok) << m.error;
  ASSERT_EQ(m.frames.size(), 20u);
  for (const testing_support::MarkedFrame& f : m.frames) EXPECT_NEAR(f.duration_s, 0.1, 0.001) << f.index;
  EXPECT_NEAR(m.frames.back().time_s + m.frames.back().duration_s, 2.0, 0.001);
}

}  // namespace

namespace {

// Two recordings joined end to end as `cat` joins them: the second one's
// timestamps start over where the first one's end.
struct Joined {
  MarkedMovieOptions first = Movie(2, {"-c:v", "libx264", "-c:a", "aac"}, ".ts");
  MarkedMovieOptions second = [] {
    MarkedMovieOptions o = Movie(2, {"-c:v", "libx264", "-c:a", "aac"}, ".ts");
    o.first_index = 100;
    return o;
  }();
  std::string Write(const std::string& path) const {
    const std::string a = testing_support::ReadFileOrEmpty(MarkedMovie(first));
    const std::string b = testing_support::ReadFileOrEmpty(MarkedMovie(second));
    return !a.empty() && !b.empty() && testing_support::WriteFile(path, a + b) ? path : "";
  }
  // How long the first recording plays: from its start to the end of its
  // picture or sound, whichever is later.
  static double Length(const Marks& m) {
    const double picture = m.frames.back().time_s + 1 / 30.0;
    const double sound = m.audio_start_s + double(m.audio_samples) / m.sample_rate;
    return std::max(picture, sound) - m.start_s;
  }
};

struct JoinedCase {
  const char* name;
  media::FourCC subtype;  // 0: a flatten
  double from_s = 0;
  double to_s = -1;  // -1: to the end
};

class JoinedRecordingsTest : public FlattenRealTest, public ::testing::WithParamInterface<JoinedCase> {};

// The second recording follows the first, both in full and in order, and
// the movie's length counts both; a trim reaches into the second.
TEST_P(JoinedRecordingsTest, PlayOneAfterTheOther) {
  const JoinedCase& c = GetParam();
  const Joined joined;
  const std::string source = joined.Write(dir_.File("joined.ts"));
  ASSERT_FALSE(source.empty());
  const Marks a = ReadMarks(MarkedMovie(joined.first));
  const Marks b = ReadMarks(MarkedMovie(joined.second));
  const double a_length = Joined::Length(a);
  const std::string script = Script({}) + "file '" + source + "'\n";
  std::unique_ptr<media::Movie> movie = Open(script);
  ASSERT_TRUE(movie);
  const double length = a_length + Joined::Length(b);
  EXPECT_NEAR(double(m_.GetMovieDuration(*movie)) / media::kTimeValuesPerSecond, length, 0.03);
  const double to = c.to_s < 0 ? length : c.to_s;
  std::string out = dir_.File("out");
  if (c.subtype) {
    ASSERT_EQ(testing_support::ExportTo(
                  m_, *movie, c.subtype, out, nullptr, nullptr, true,
                  media::TimeValue(c.from_s * media::kTimeValuesPerSecond),
                  c.to_s < 0 ? -1 : media::TimeValue((to - c.from_s) * media::kTimeValuesPerSecond)),
              0)
        << testing_support::MediaLogText();
  } else {
    out = dir_.File("flat.mov");
    ASSERT_EQ(Flatten(script, out), 0) << testing_support::MediaLogText();
  }
  // Every track of an export has its times strictly increase: no two
  // blocks at one time. (A flatten's are shown through its edits.)
  std::map<int, int64_t> last_dts;
  for (const testing_support::ProbedPacket& p :
       c.subtype ? testing_support::ProbeMedia(out).packets : std::vector<testing_support::ProbedPacket>{}) {
    if (last_dts.count(p.stream)) {
      EXPECT_LT(last_dts[p.stream], p.dts_us) << char(p.stream);
    }
    last_dts[p.stream] = p.dts_us;
  }
  Expected e;
  if (c.from_s < a_length) Expect(a, c.from_s, std::min(to, a_length), 0, &e);
  if (to > a_length)
    Expect(b, std::max(c.from_s - a_length, 0.0), to - a_length, std::max(a_length - c.from_s, 0.0), &e);
  CheckMarks(out, e);
}

INSTANTIATE_TEST_SUITE_P(Table, JoinedRecordingsTest,
                         ::testing::Values(JoinedCase{"Mp4", Code("mpg4")}, JoinedCase{"Mov", Code("MooV")},
                                           JoinedCase{"Webm", Code("webm")},
                                           JoinedCase{"TrimIntoTheSecond", Code("mpg4"), 1.5, 3.5},
                                           JoinedCase{"TrimInTheSecond", Code("MooV"), 2.2, 3.4},
                                           JoinedCase{"Flatten", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

struct WholeCase {
  const char* name;
  std::function<std::string()> path;
};

void PrintTo(const WholeCase& c, std::ostream* os) { *os << c.name; }

std::function<std::string()> Marked(MarkedMovieOptions o) {
  return [o] { return MarkedMovie(o); };
}

class WholeMovieTest : public FlattenRealTest, public ::testing::WithParamInterface<WholeCase> {};

// No movie these tests read as valid is taken for one cut short: the
// check that explains a failure reads it to its end, and an export and a
// flatten (where MOV holds its tracks) go through.
TEST_P(WholeMovieTest, IsNotCalledTruncated) {
  const std::string path = GetParam().path();
  ASSERT_FALSE(path.empty());
  int64_t read_us = 0, expected_us = 0;
  ASSERT_EQ(media::MeasureMovieFile(path, &read_us, &expected_us), 0);
  EXPECT_EQ(read_us, expected_us);
  const std::string script = Script({}) + "file '" + path + "'\n";
  std::unique_ptr<media::Movie> movie = Open(script);
  ASSERT_TRUE(movie);
  media::Rect box{0, 0, 36, 64};  // small: the check, not the encoding, is tested
  m_.SetMovieBox(*movie, box);
  EXPECT_EQ(testing_support::ExportTo(m_, *movie, Code("MooV"), dir_.File("out.mov")), 0)
      << testing_support::MediaLogText();
  std::unique_ptr<media::MovieInput> input;
  ASSERT_EQ(media::MovieInput::Open(media::MovieSource::FromFile(path), true, &input), 0);
  if (media::FlattenRefusal(*input).empty()) {
    EXPECT_EQ(Flatten(script, dir_.File("flat.mov")), 0) << testing_support::MediaLogText();
  }
}

// The valid movies of every kind these tests read.
std::vector<WholeCase> WholeCases() {
  return {
      WholeCase{"Generated", [] { return testing_support::TestMovie(testing_support::SmallMovieOptions()); }},
      WholeCase{"GeneratedMatroska",
                [] { return testing_support::TestMovie(testing_support::SmallMovieOptions(), ".mkv"); }},
      WholeCase{"Mov", Marked(Movie(2))},
      WholeCase{"HeaderFirstMp4",
                Marked(Movie(2, {"-c:v", "libx264", "-c:a", "aac", "-movflags", "+faststart"}, ".mp4"))},
      WholeCase{"Hevc", Marked(Movie(2, {"-c:v", "libx265", "-x265-params", "log-level=error", "-c:a", "aac"},
                                     ".mp4"))},
      WholeCase{"BFrames", Marked(BFrames(0))},
      WholeCase{"TransportStream", Marked(Movie(2, {}, ".ts"))},
      WholeCase{"WrappingTransportStream", Marked(Wrapping())},
      WholeCase{"LateVideo", Marked(LateVideo())},
      WholeCase{"LateSound", Marked(LateSound())},
      WholeCase{"Vfr", Marked(Vfr())},
      WholeCase{"VfrMatroska", Marked(Vfr(".mkv"))},
      WholeCase{"Rotated", Marked(Rotated(90))},
      WholeCase{"Subtitles", Marked(WithSubtitles())},
      WholeCase{"Webm", Marked(Movie(2, {"-c:v", "libvpx-vp9", "-c:a", "libopus"}, ".webm"))},
      WholeCase{"Flac", Marked(Movie(2, {"-c:v", "libx264", "-c:a", "flac"}, ".mkv"))},
      WholeCase{"ShortSound",
                Marked(Movie(2, {"-c:v", "libx264", "-c:a", "aac", "-af", "atrim=end=1"}, ".mkv"))},
      WholeCase{"OtherRate", Marked(Second(44100))},
      WholeCase{"Flv", Marked(Movie(2, {"-c:v", "libx264", "-c:a", "aac"}, ".flv"))},
      WholeCase{"Wmv", Marked(Movie(2, {"-c:v", "wmv2", "-c:a", "wmav2"}, ".wmv"))},
      WholeCase{"Avi", Marked(Movie(2, {"-c:v", "libxvid", "-bf", "2", "-c:a", "libmp3lame"}, ".avi"))},
      WholeCase{"PictureOnly", Marked([] {
                  MarkedMovieOptions o = Movie(2);
                  o.audio = false;
                  return o;
                }())},
      WholeCase{"SoundOnly", Marked([] {
                  MarkedMovieOptions o = Movie(2, {"-c:a", "aac"}, ".m4a");
                  o.video = false;
                  return o;
                }())}};
}

INSTANTIATE_TEST_SUITE_P(Table, WholeMovieTest, ::testing::ValuesIn(WholeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// What a sound-only job reads of a movie, opened the way a process whose
// jobs read no picture opens it.
struct SoundRead {
  media::MovieInfo info;
  std::string sound;             // the first sound track's parameters, in words
  bool pictures_probed = false;  // the first video track's pixel format is known
};

SoundRead ReadForSound(const std::string& path, bool pictures_read) {
  media::SetPicturesRead(pictures_read);
  SoundRead r;
  media::MovieSource resolved;
  std::unique_ptr<media::MovieInput> input;
  EXPECT_EQ(media::ResolveMovie(media::MovieSource::FromFile(path), true, &resolved, &r.info, &input), 0)
      << testing_support::MediaLogText();
  media::SetPicturesRead(true);
  if (!input) return r;
  const AVFormatContext* ctx = input->format();
  if (r.info.video_stream >= 0) r.pictures_probed = ctx->streams[r.info.video_stream]->codecpar->format >= 0;
  if (r.info.audio_stream < 0) return r;
  const AVStream* st = ctx->streams[r.info.audio_stream];
  const AVCodecParameters* par = st->codecpar;
  AVChannelLayout layout{};
  char layout_name[128] = "";
  if (media::CopyNamedLayout(par->ch_layout, &layout))
    av_channel_layout_describe(&layout, layout_name, sizeof layout_name);
  av_channel_layout_uninit(&layout);
  r.sound = std::string(avcodec_get_name(par->codec_id)) + " " + std::to_string(par->sample_rate) + " Hz " +
            layout_name + ", time base " + std::to_string(st->time_base.num) + "/" +
            std::to_string(st->time_base.den) + ", from " + std::to_string(st->start_time) + " for " +
            std::to_string(st->duration) + ", " + std::to_string(par->extradata_size) + " bytes of setup";
  return r;
}

class SoundOnlyOpenTest : public FlattenRealTest, public ::testing::WithParamInterface<WholeCase> {
 protected:
  void TearDown() override { media::SetPicturesRead(true); }

  std::string ExportSound(const std::string& path, bool pictures_read, bool keep_format,
                          const std::string& out) {
    media::SetPicturesRead(pictures_read);
    std::unique_ptr<media::Movie> movie = Open(Script({}) + "file '" + path + "'\n");
    media::SetPicturesRead(true);
    if (!movie) return "";
    EXPECT_EQ(testing_support::ExportTo(m_, *movie, Code("WAVE"), out, nullptr, nullptr, keep_format), 0)
        << testing_support::MediaLogText();
    return testing_support::ReadFileOrEmpty(out);
  }
};

// A movie opened for its sound alone has the tracks, times and sound
// parameters of one probed whole, and exports the same sound byte for byte;
// where its header describes every track (the ISO family's), no picture was
// decoded for it.
TEST_P(SoundOnlyOpenTest, ReadsWhatAProbedOpenReads) {
  const std::string path = GetParam().path();
  ASSERT_FALSE(path.empty());
  const SoundRead probed = ReadForSound(path, true);
  const SoundRead sound_only = ReadForSound(path, false);
  EXPECT_EQ(sound_only.info.video_stream, probed.info.video_stream);
  EXPECT_EQ(sound_only.info.audio_stream, probed.info.audio_stream);
  EXPECT_EQ(sound_only.info.start_us, probed.info.start_us);
  EXPECT_EQ(sound_only.info.duration_us, probed.info.duration_us);
  ASSERT_EQ(sound_only.info.pieces.size(), probed.info.pieces.size());
  for (size_t i = 0; i < probed.info.pieces.size(); ++i) {
    EXPECT_EQ(sound_only.info.pieces[i].in_us, probed.info.pieces[i].in_us) << "piece " << i;
    EXPECT_EQ(sound_only.info.pieces[i].length_us, probed.info.pieces[i].length_us) << "piece " << i;
  }
  EXPECT_EQ(sound_only.sound, probed.sound);
  const bool iso = path.ends_with(".mov") || path.ends_with(".mp4") || path.ends_with(".m4a");
  if (iso && probed.info.video_stream >= 0 && probed.info.audio_stream >= 0) {
    EXPECT_TRUE(probed.pictures_probed);
    // A fragmented file's header lists no samples: it is probed.
    const bool fragmented = std::string(GetParam().name) == "FragmentedMp4";
    EXPECT_EQ(sound_only.pictures_probed, fragmented) << "whether the pictures were decoded";
  }
  if (probed.info.audio_stream < 0) return;
  for (const bool keep_format : {false, true}) {
    SCOPED_TRACE(keep_format ? "the source's rate and channels" : "48 kHz stereo");
    const std::string a = ExportSound(path, true, keep_format, dir_.File("probed.wav"));
    const std::string b = ExportSound(path, false, keep_format, dir_.File("sound-only.wav"));
    EXPECT_FALSE(a.empty());
    EXPECT_TRUE(a == b) << "the sound differs: " << a.size() << " bytes probed, " << b.size() << " not";
  }
}

std::vector<WholeCase> SoundOnlyCases() {
  std::vector<WholeCase> cases = WholeCases();
  cases.push_back(WholeCase{"Chapters", WithChapters});
  cases.push_back(WholeCase{
      "FragmentedMp4",
      Marked(Movie(2, {"-c:v", "libx264", "-c:a", "aac", "-movflags", "frag_keyframe+empty_moov"}, ".mp4"))});
  cases.push_back(WholeCase{"TwoSoundTracks", [] {
                              return FfmpegMovie(
                                  {"-i", MarkedMovie(Movie(2)), "-map", "0:v", "-map", "0:a", "-map", "0:a",
                                   "-c:v", "copy", "-c:a:1", "libmp3lame", "-c:a:0", "copy"},
                                  ".mp4");
                            }});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, SoundOnlyOpenTest, ::testing::ValuesIn(SoundOnlyCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
