// The video filter plan, case by case: which filters run and which colour
// description the export writes. The real exports behind these decisions
// are checked by decoding in colour_test.cc; this table holds what those
// cannot show on demand (an FFmpeg without zscale) and pins the chain of a
// progressive SDR source to what it has always been.
#include "platform/media/video_filters.h"

#include <gtest/gtest.h>

namespace {

using media::ColourDescription;
using media::PlanVideoFilters;
using media::VideoFilterPlan;
using media::VideoFilterSource;
using media::VideoFilterSpec;

// These two stand in for the query about which filters the FFmpeg build has, so a plan can be
// tested without regard to the build that runs the test.
bool AllFilters(const char*) { return true; }
// The std::string makes this a comparison of text; two const char pointers would be compared by
// address.
bool NoZscale(const char* name) { return std::string(name) != "zscale"; }

// field_order is what the stream declares and interlaced_frame what the frames carry. A flagged
// frame wins and gives parity=auto with deint=interlaced. Without the flag, the field shown first
// decides: TT and BT give tff, BB and TB give bff, both with deint=all. Progressive or unknown
// order without the flag adds no yadif.
VideoFilterSource Source(int width, int height, AVPixelFormat format, ColourDescription colour = {},
                         AVFieldOrder field_order = AV_FIELD_PROGRESSIVE, bool interlaced_frame = false) {
  VideoFilterSource s;
  s.width = width;
  s.height = height;
  s.format = format;
  s.field_order = field_order;
  s.interlaced_frame = interlaced_frame;
  s.colour = colour;
  return s;
}

// The defaults leave optional steps out of the chain: a rate of 0/1 adds no fps filter, a rotation
// of 0 no turn, and square = false no setsar. A rotation of 90 gives transpose=dir=clock and 180
// gives hflip,vflip. The width and height are those after the turn, so 1920x1080 turned by 90 is
// asked for as 1080x1920.
VideoFilterSpec Target(int width, int height, bool square = false, AVRational rate = {0, 1},
                       AVPixelFormat format = AV_PIX_FMT_YUV420P, int rotation = 0) {
  VideoFilterSpec t;
  t.width = width;
  t.height = height;
  t.square_pixels = square;
  t.frame_rate = rate;
  t.pixel_format = format;
  t.rotation = rotation;
  return t;
}

// With an 8-bit target and zscale present, this source is tone-mapped and labelled kBt709. With a
// 10-bit target, or without zscale, only scale and format run and the output keeps these labels,
// since its values still follow the PQ curve.
constexpr ColourDescription kPq = {AVCOL_PRI_BT2020, AVCOL_TRC_SMPTE2084, AVCOL_SPC_BT2020_NCL,
                                   AVCOL_RANGE_MPEG};
// The transfer alone marks a source as HLG: with primaries, matrix and range unspecified, the plan
// still tone-maps and names bt2020, bt2020nc and limited as the input.
constexpr ColourDescription kHlg = {AVCOL_PRI_BT2020, AVCOL_TRC_ARIB_STD_B67, AVCOL_SPC_BT2020_NCL,
                                    AVCOL_RANGE_MPEG};
// Besides being a source's own labels, this is the result for unlabelled 1920x1080 video and for
// tone-mapped HDR. A full-range BT.709 source also ends here: scale gets
// in_range=full:out_range=limited, so the label has to change to limited with the samples.
constexpr ColourDescription kBt709 = {AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG};
// The mix is intended: only the matrix is the BT.601 one, while primaries and transfer are BT.709.
// It is expected for small unlabelled pictures such as 160x120 and 320x240. Unlabelled 720x480 and
// 720x576 get the SMPTE 170M and BT.470BG primaries instead, which is why those cases spell out
// their own description.
constexpr ColourDescription kBt601 = {AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_SMPTE170M,
                                      AVCOL_RANGE_MPEG};

const char kToneMapToYuv420p[] =
    "tonemap=tonemap=hable:desat=0,zscale=t=bt709:m=bt709:r=limited,format=pix_fmts=yuv420p,";

// The table fills this by position, so a change in the order of the fields has to be made in each
// entry as well.
struct PlanCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  VideoFilterSource source;
  VideoFilterSpec target;
  media::FilterAvailable available;
  // Compared as one whole string, so the order of the filters and the spelling of their options
  // are fixed along with the choice of filters.
  std::string chain;
  // The labels expected on the output, which differ from the source's where the chain converts the
  // samples or the source leaves them unspecified.
  ColourDescription colour;
};

class PlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanTest, ChainAndColour) {
  const PlanCase& c = GetParam();
  const VideoFilterPlan plan = PlanVideoFilters(c.source, c.target, c.available);
  EXPECT_EQ(plan.chain, c.chain);
  // The fields are printed as numbers on failure, to be looked up among FFmpeg's AVCOL constants.
  EXPECT_EQ(plan.colour, c.colour) << plan.colour.primaries << " " << plan.colour.transfer << " "
                                   << plan.colour.matrix << " " << plan.colour.range;
}

// Across the table the steps keep one order: deinterlace, rate, turn, tone map, scale, setsar,
// format. Deinterlacing comes first because it needs both fields of each frame at their original
// lines, which a turn or a scale would mix. For interlaced_with_rate, 320x240 with order BT and a
// target of 160x120 at 10/1 gives yadif with tff, then fps=10/1, the scale, setsar=1 and yuv420p.
// The rgb case shows a matrix that must change: RGB cannot describe YUV output, so 640x480 is
// labelled SMPTE 170M, while its primaries and transfer stay.
INSTANTIATE_TEST_SUITE_P(
    Table, PlanTest,
    ::testing::Values(
        // Progressive SDR: the chain of every earlier release, only labelled now.
        PlanCase{"progressive_sdr", Source(160, 120, AV_PIX_FMT_YUV420P), Target(160, 120), AllFilters,
                 "scale=w=160:h=120,format=pix_fmts=yuv420p", kBt601},
        PlanCase{"progressive_sdr_rate_and_size", Source(1280, 720, AV_PIX_FMT_YUV420P, kBt709),
                 Target(96, 64, true, {15, 1}), AllFilters,
                 "fps=fps=15/1,scale=w=96:h=64,setsar=1,format=pix_fmts=yuv420p", kBt709},
        PlanCase{"progressive_unknown_field_order",
                 Source(1920, 1080, AV_PIX_FMT_YUV420P, {}, AV_FIELD_UNKNOWN), Target(1920, 1080), AllFilters,
                 "scale=w=1920:h=1080,format=pix_fmts=yuv420p", kBt709},
        // Interlaced: the frames' own order when they carry one, else the stream's.
        PlanCase{
            "flagged_frames",
            Source(720, 576, AV_PIX_FMT_YUV420P, {}, AV_FIELD_TT, true),
            Target(720, 576),
            AllFilters,
            "yadif=mode=send_frame:parity=auto:deint=interlaced,scale=w=720:h=576,format=pix_fmts=yuv420p",
            {AVCOL_PRI_BT470BG, AVCOL_TRC_BT709, AVCOL_SPC_BT470BG, AVCOL_RANGE_MPEG}},
        PlanCase{
            "flagged_frames_progressive_stream",
            Source(320, 240, AV_PIX_FMT_YUV420P, {}, AV_FIELD_UNKNOWN, true), Target(320, 240), AllFilters,
            "yadif=mode=send_frame:parity=auto:deint=interlaced,scale=w=320:h=240,format=pix_fmts=yuv420p",
            kBt601},
        PlanCase{"stream_top_first", Source(320, 240, AV_PIX_FMT_YUV420P, {}, AV_FIELD_TT), Target(320, 240),
                 AllFilters,
                 "yadif=mode=send_frame:parity=tff:deint=all,scale=w=320:h=240,format=pix_fmts=yuv420p",
                 kBt601},
        PlanCase{"stream_bottom_first", Source(320, 240, AV_PIX_FMT_YUV420P, {}, AV_FIELD_BB),
                 Target(320, 240), AllFilters,
                 "yadif=mode=send_frame:parity=bff:deint=all,scale=w=320:h=240,format=pix_fmts=yuv420p",
                 kBt601},
        PlanCase{"stream_bottom_shown_first", Source(320, 240, AV_PIX_FMT_YUV420P, {}, AV_FIELD_TB),
                 Target(320, 240), AllFilters,
                 "yadif=mode=send_frame:parity=bff:deint=all,scale=w=320:h=240,format=pix_fmts=yuv420p",
                 kBt601},
        PlanCase{"interlaced_with_rate", Source(320, 240, AV_PIX_FMT_YUV420P, {}, AV_FIELD_BT),
                 Target(160, 120, true, {10, 1}), AllFilters,
                 "yadif=mode=send_frame:parity=tff:deint=all,fps=fps=10/"
                 "1,scale=w=160:h=120,setsar=1,format=pix_fmts=yuv420p",
                 kBt601},
        // The turn applied after the rate, before any per-pixel conversion.
        PlanCase{"rotated", Source(1920, 1080, AV_PIX_FMT_YUV420P, kBt709),
                 Target(1080, 1920, false, {0, 1}, AV_PIX_FMT_YUV420P, 90), AllFilters,
                 "transpose=dir=clock,scale=w=1080:h=1920,format=pix_fmts=yuv420p", kBt709},
        PlanCase{"interlaced_upside_down",
                 Source(720, 576, AV_PIX_FMT_YUV420P, {}, AV_FIELD_TT, true),
                 Target(720, 576, false, {25, 1}, AV_PIX_FMT_YUV420P, 180),
                 AllFilters,
                 "yadif=mode=send_frame:parity=auto:deint=interlaced,fps=fps=25/"
                 "1,hflip,vflip,scale=w=720:h=576,format=pix_fmts=yuv420p",
                 {AVCOL_PRI_BT470BG, AVCOL_TRC_BT709, AVCOL_SPC_BT470BG, AVCOL_RANGE_MPEG}},
        // HDR into 8 bits: tone-mapped to BT.709 when zscale is there.
        PlanCase{"pq", Source(3840, 2160, AV_PIX_FMT_YUV420P10LE, kPq), Target(1920, 1080), AllFilters,
                 std::string("zscale=tin=smpte2084:pin=bt2020:min=bt2020nc:rin=limited:t=linear:npl=100,"
                             "format=gbrpf32le,zscale=p=bt709,") +
                     kToneMapToYuv420p + "scale=w=1920:h=1080,format=pix_fmts=yuv420p",
                 kBt709},
        PlanCase{"hlg_unlabelled_primaries",
                 Source(1920, 1080, AV_PIX_FMT_YUV420P10LE,
                        {AVCOL_PRI_UNSPECIFIED, AVCOL_TRC_ARIB_STD_B67, AVCOL_SPC_UNSPECIFIED,
                         AVCOL_RANGE_UNSPECIFIED}),
                 Target(1920, 1080), AllFilters,
                 std::string("zscale=tin=arib-std-b67:pin=bt2020:min=bt2020nc:rin=limited:t=linear:npl=100,"
                             "format=gbrpf32le,zscale=p=bt709,") +
                     kToneMapToYuv420p + "scale=w=1920:h=1080,format=pix_fmts=yuv420p",
                 kBt709},
        PlanCase{"interlaced_hlg", Source(1920, 1080, AV_PIX_FMT_YUV422P10LE, kHlg, AV_FIELD_TT, true),
                 Target(1920, 1080), AllFilters,
                 std::string("yadif=mode=send_frame:parity=auto:deint=interlaced,"
                             "zscale=tin=arib-std-b67:pin=bt2020:min=bt2020nc:rin=limited:t=linear:npl=100,"
                             "format=gbrpf32le,zscale=p=bt709,") +
                     kToneMapToYuv420p + "scale=w=1920:h=1080,format=pix_fmts=yuv420p",
                 kBt709},
        // Without zscale: a plain conversion that keeps the source's labels.
        PlanCase{"pq_without_zscale", Source(3840, 2160, AV_PIX_FMT_YUV420P10LE, kPq), Target(3840, 2160),
                 NoZscale, "scale=w=3840:h=2160,format=pix_fmts=yuv420p", kPq},
        // A 10-bit target keeps HDR as it is.
        PlanCase{"pq_to_ten_bits", Source(3840, 2160, AV_PIX_FMT_YUV420P10LE, kPq),
                 Target(3840, 2160, false, {0, 1}, AV_PIX_FMT_YUV420P10LE), AllFilters,
                 "scale=w=3840:h=2160,format=pix_fmts=yuv420p10le", kPq},
        // Ranges and matrices the conversion changes.
        PlanCase{"full_range_label",
                 Source(320, 240, AV_PIX_FMT_YUV420P,
                        {AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG}),
                 Target(320, 240), AllFilters,
                 "scale=w=320:h=240:in_range=full:out_range=limited,format=pix_fmts=yuv420p", kBt709},
        PlanCase{"jpeg_format",
                 Source(320, 240, AV_PIX_FMT_YUVJ422P,
                        {AVCOL_PRI_UNSPECIFIED, AVCOL_TRC_UNSPECIFIED, AVCOL_SPC_BT470BG, AVCOL_RANGE_JPEG}),
                 Target(320, 240),
                 AllFilters,
                 "scale=w=320:h=240:in_range=full:out_range=limited,format=pix_fmts=yuv420p",
                 {AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT470BG, AVCOL_RANGE_MPEG}},
        PlanCase{"rgb",
                 Source(640, 480, AV_PIX_FMT_RGB24,
                        {AVCOL_PRI_BT709, AVCOL_TRC_IEC61966_2_1, AVCOL_SPC_RGB, AVCOL_RANGE_JPEG}),
                 Target(640, 480),
                 AllFilters,
                 "scale=w=640:h=480,format=pix_fmts=yuv420p",
                 {AVCOL_PRI_BT709, AVCOL_TRC_IEC61966_2_1, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG}},
        PlanCase{"ntsc_unlabelled",
                 Source(720, 480, AV_PIX_FMT_YUV411P),
                 Target(720, 480),
                 AllFilters,
                 "scale=w=720:h=480,format=pix_fmts=yuv420p",
                 {AVCOL_PRI_SMPTE170M, AVCOL_TRC_BT709, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
