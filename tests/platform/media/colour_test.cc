// Fields and colour through real exports and flattens of sources the ffmpeg
// command makes: interlaced sources come out deinterlaced, PQ and HLG
// sources tone-mapped for the 8-bit exporters, every export labelled with
// the colour description of what it encodes, and a flatten keeps field
// order and labels as they are.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/media/ffmpeg_framework.h"
#include "tests/support/ffmpeg_command.h"
#include "tests/support/media_probe.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_movies.h"

namespace {

using media::Code;
using testing_support::ColourLabels;
using testing_support::FfmpegMovie;
using testing_support::MediaProbe;
using testing_support::ProbeMedia;

// 2 s of testsrc2 at 50 frames per second woven into 50 interlaced frames
// at 25 per second: each field shows a moment of its own.
std::string InterlacedSource(const std::string& codec, bool top_first, const std::string& extension) {
  const std::string weave = top_first ? "tinterlace=mode=interleave_top,setfield=tff"
                                      : "tinterlace=mode=interleave_bottom,setfield=bff";
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=50:d=2", "-vf", weave};
  if (codec == "mpeg2") {
    args.insert(args.end(), {"-c:v", "mpeg2video", "-flags", "+ilme+ildct", "-b:v", "3M"});
    args.insert(args.end(), {"-top", top_first ? "1" : "0"});
  } else {
    args.insert(args.end(),
                {"-c:v", "libx264", "-flags", "+ilme+ildct", "-x264-params", top_first ? "tff=1" : "bff=1"});
  }
  return FfmpegMovie(args, extension);
}

// 1 s of testsrc2 carried into PQ or HLG with BT.2020 primaries, as 10-bit
// HEVC labelled so in the bitstream and the container.
std::string HdrSource(const std::string& transfer) {
  return FfmpegMovie(
      {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=1", "-vf",
       "format=gbrpf32le,zscale=tin=iec61966-2-1:pin=bt709:min=gbr:rin=full:t=linear:p=bt709:m=gbr:"
       "r=full:npl=100,zscale=t=" +
           transfer + ":p=bt2020:m=bt2020nc:r=tv:npl=100,format=yuv420p10le",
       "-c:v", "libx265", "-x265-params",
       "log-level=error:colorprim=bt2020:transfer=" + transfer + ":colormatrix=bt2020nc", "-color_primaries",
       "bt2020", "-color_trc", transfer, "-colorspace", "bt2020nc", "-color_range", "tv"},
      ".mkv");
}

// The ffmpeg command's own tone mapping of an HDR source, losslessly kept.
std::string ReferenceToneMapping(const std::string& source) {
  return FfmpegMovie({"-i", source, "-vf",
                      "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,"
                      "zscale=t=bt709:m=bt709:r=tv,format=yuv420p",
                      "-c:v", "ffv1"},
                     ".mkv");
}

const ColourLabels kBt709 = {"bt709", "bt709", "bt709", "tv"};

class ColourTest : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::EnterLocalOnly(m_); }

  std::unique_ptr<media::Movie> Open(const std::string& path) {
    blocks_.push_back(testing_support::ReadMemoryBlock(path));
    std::unique_ptr<media::Movie> movie;
    if (!blocks_.back() || testing_support::OpenMovieFromBlock(m_, *blocks_.back(), &movie) != 0) {
      ADD_FAILURE() << "cannot open " << path << ": " << testing_support::MediaLogText();
    }
    return movie;
  }
  // The path of source exported through the exporter of subtype, or "".
  std::string Export(const std::string& source, media::FourCC subtype, const std::string& name) {
    std::unique_ptr<media::Movie> movie = Open(source);
    if (!movie) return "";
    const std::string out = dir_.File(name);
    const media::Status s = testing_support::ExportTo(m_, *movie, subtype, out);
    if (s != 0) {
      ADD_FAILURE() << "export of " << source << ": " << s << "\n" << testing_support::MediaLogText();
      return "";
    }
    return out;
  }
  std::string Flatten(const std::string& source, const std::string& name) {
    std::unique_ptr<media::Movie> movie = Open(source);
    if (!movie) return "";
    const std::string out = dir_.File(name);
    std::unique_ptr<media::DataRef> ref;
    media::FourCC type = 0;
    EXPECT_EQ(m_.NewDataRefFromPath(out, 0, 0, &ref, &type), 0);
    if (!m_.FlattenMovieToDataRef(*movie, 0x41, *ref, type, Code("RVLX"), -1, int32_t(0x90000000))) {
      ADD_FAILURE() << "flatten of " << source << ": " << m_.GetMoviesError() << "\n"
                    << testing_support::MediaLogText();
      return "";
    }
    return out;
  }

  media::FfmpegMedia m_;
  testing_support::TempDir dir_;
  std::vector<std::unique_ptr<media::MemoryBlock>> blocks_;
};

struct InterlacedCase {
  const char* name;
  const char* codec;
  bool top_first;
  const char* extension;
  media::FourCC exporter;
};

class DeinterlaceTest : public ColourTest, public ::testing::WithParamInterface<InterlacedCase> {};

// The source shows combing on nearly every frame; the export shows it on
// next to none, with one frame per frame and a progressive label.
TEST_P(DeinterlaceTest, ExportHasNoCombing) {
  const InterlacedCase& c = GetParam();
  const std::string source = InterlacedSource(c.codec, c.top_first, c.extension);
  ASSERT_FALSE(source.empty());
  const testing_support::FieldCounts before = testing_support::DetectFields(source);
  ASSERT_TRUE(before.ok);
  ASSERT_GE(before.interlaced(), 45) << "the source must look interlaced";

  const std::string out = Export(source, c.exporter, std::string("out-") + c.name);
  ASSERT_FALSE(out.empty());
  const testing_support::FieldCounts after = testing_support::DetectFields(out);
  ASSERT_TRUE(after.ok);
  EXPECT_LE(after.interlaced(), 5) << after.top_first << " TFF, " << after.bottom_first << " BFF";
  EXPECT_GE(after.progressive, 40);
  const MediaProbe p = ProbeMedia(out);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.video_frames, 50);
  EXPECT_NEAR(p.frame_rate, 25, 0.01);
  EXPECT_EQ(p.field_order, "progressive");
}

INSTANTIATE_TEST_SUITE_P(
    Sources, DeinterlaceTest,
    ::testing::Values(InterlacedCase{"mpeg2_tff_mov", "mpeg2", true, ".mpg", Code("MooV")},
                      InterlacedCase{"h264_tff_mp4", "h264", true, ".mp4", Code("mpg4")},
                      InterlacedCase{"h264_bff_webm", "h264", false, ".mkv", Code("webm")}),
    [](const auto& info) { return std::string(info.param.name); });

struct HdrCase {
  const char* name;
  const char* transfer;
  media::FourCC exporter;
};

class ToneMapTest : public ColourTest, public ::testing::WithParamInterface<HdrCase> {};

// An 8-bit export of PQ or HLG is tone-mapped to BT.709 and labelled so:
// close to the ffmpeg command's own tone mapping, far from the code values
// copied as they are.
TEST_P(ToneMapTest, EightBitExportIsToneMappedToBt709) {
  const HdrCase& c = GetParam();
  const std::string source = HdrSource(c.transfer);
  ASSERT_FALSE(source.empty());
  const std::string reference = ReferenceToneMapping(source);
  ASSERT_FALSE(reference.empty());
  const std::string out = Export(source, c.exporter, std::string("sdr-") + c.name);
  ASSERT_FALSE(out.empty());

  const MediaProbe p = ProbeMedia(out);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.colour, kBt709);
  EXPECT_EQ(p.frame_colour.matrix, "bt709");
  EXPECT_EQ(p.frame_colour.range, "tv");
  EXPECT_EQ(p.video_frames, 25);
  EXPECT_GE(testing_support::LumaPsnr(out, reference), 35.0);
  // The floor tells the two apart: the code values as they are fall far below it.
  const std::string plain = FfmpegMovie({"-i", source, "-vf", "format=yuv420p", "-c:v", "ffv1"}, ".mkv");
  EXPECT_LT(testing_support::LumaPsnr(plain, reference), 30.0);
}

INSTANTIATE_TEST_SUITE_P(Sources, ToneMapTest,
                         ::testing::Values(HdrCase{"pq_mov", "smpte2084", Code("MooV")},
                                           HdrCase{"hlg_mp4", "arib-std-b67", Code("mpg4")},
                                           HdrCase{"pq_webm", "smpte2084", Code("webm")}),
                         [](const auto& info) { return std::string(info.param.name); });

struct LabelCase {
  const char* name;
  std::vector<std::string> args;  // of the ffmpeg command that makes the source
  const char* extension;
  media::FourCC exporter;
  ColourLabels want;
};

class LabelTest : public ColourTest, public ::testing::WithParamInterface<LabelCase> {};

// Every export says what it encodes: the source's labels when the pixels
// keep their meaning, what a player assumes of an unlabelled source, and
// the limited range the encoders are given.
TEST_P(LabelTest, ExportWritesTheColourItEncodes) {
  const LabelCase& c = GetParam();
  const std::string source = FfmpegMovie(c.args, c.extension);
  ASSERT_FALSE(source.empty());
  const std::string out = Export(source, c.exporter, std::string("labelled-") + c.name);
  ASSERT_FALSE(out.empty());
  const MediaProbe p = ProbeMedia(out);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.colour, c.want);
  EXPECT_EQ(p.frame_colour.matrix, c.want.matrix);
  EXPECT_EQ(p.frame_colour.range, c.want.range);
  EXPECT_EQ(p.video_frames, ProbeMedia(source).video_frames) << "every frame, the last one too";
}

std::vector<std::string> Pattern(const std::string& size, std::vector<std::string> more) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=s=" + size + ":r=10:d=1"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

INSTANTIATE_TEST_SUITE_P(
    Sources, LabelTest,
    ::testing::Values(
        LabelCase{"bt709_labelled",
                  Pattern("320x240", {"-pix_fmt", "yuv420p", "-c:v", "libx264", "-color_primaries", "bt709",
                                      "-color_trc", "bt709", "-colorspace", "bt709"}),
                  ".mp4", Code("MooV"), kBt709},
        LabelCase{"bt601_labelled",
                  Pattern("320x240", {"-pix_fmt", "yuv420p", "-c:v", "libx264", "-color_primaries",
                                      "smpte170m", "-color_trc", "smpte170m", "-colorspace", "smpte170m"}),
                  ".mov",
                  Code("webm"),
                  {"smpte170m", "smpte170m", "smpte170m", "tv"}},
        LabelCase{"unlabelled_sd",
                  Pattern("320x240", {"-pix_fmt", "yuv420p", "-c:v", "libx264"}),
                  ".mp4",
                  Code("MooV"),
                  {"bt709", "bt709", "smpte170m", "tv"}},
        LabelCase{"unlabelled_pal",
                  Pattern("720x576", {"-pix_fmt", "yuv420p", "-c:v", "libx264"}),
                  ".mkv",
                  Code("MooV"),
                  {"bt470bg", "bt709", "bt470bg", "tv"}},
        LabelCase{"unlabelled_hd", Pattern("1280x720", {"-pix_fmt", "yuv420p", "-c:v", "libx264"}), ".mp4",
                  Code("mpg4"), kBt709},
        LabelCase{"full_range_mjpeg",
                  Pattern("320x240", {"-pix_fmt", "yuvj422p", "-c:v", "mjpeg"}),
                  ".avi",
                  Code("MooV"),
                  {"bt709", "bt709", "bt470bg", "tv"}},
        LabelCase{"bt2020_sdr_10bit",
                  Pattern("320x240", {"-pix_fmt", "yuv420p10le", "-c:v", "libx265", "-x265-params",
                                      "log-level=error", "-color_primaries", "bt2020", "-color_trc",
                                      "bt2020-10", "-colorspace", "bt2020nc"}),
                  ".mkv",
                  Code("MooV"),
                  {"bt2020", "bt2020-10", "bt2020nc", "tv"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A flatten copies: interlaced and HDR sources keep their field order and
// colour labels, and every frame. (MOV holds the field order of H.264 in
// the bitstream alone, which is copied as it is.)
TEST_F(ColourTest, FlattenKeepsFieldOrderAndLabels) {
  const std::vector<std::string> sources = {InterlacedSource("mpeg2", true, ".mpg"),
                                            InterlacedSource("h264", false, ".mkv"), HdrSource("smpte2084"),
                                            HdrSource("arib-std-b67")};
  int n = 0;
  for (const std::string& source : sources) {
    ASSERT_FALSE(source.empty());
    const std::string out = Flatten(source, "flat-" + std::to_string(n++) + ".mov");
    ASSERT_FALSE(out.empty());
    const MediaProbe in = ProbeMedia(source);
    const MediaProbe p = ProbeMedia(out);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.frame_fields, in.frame_fields) << source;
    if (in.video_codec != "h264") {
      EXPECT_EQ(p.field_order, in.field_order) << source;
    }
    EXPECT_EQ(p.colour, in.colour) << source;
    EXPECT_EQ(p.frame_colour, in.frame_colour) << source;
    EXPECT_EQ(p.video_frames, in.video_frames) << source;
    EXPECT_EQ(testing_support::DetectFields(out).interlaced(),
              testing_support::DetectFields(source).interlaced())
        << source;
  }
}

}  // namespace
