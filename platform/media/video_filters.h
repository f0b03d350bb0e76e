// The filters an exported picture goes through, as one filter-graph
// description, and the colour description of what the export encodes: the
// one place that decides what happens to the picture between the decoder
// and the encoder, and in which order. Chain and labels come from one plan
// so that the labels the encoder writes describe the pixels it is handed.
//
// The chain, in order:
//   1. deinterlace (yadif, one frame per frame) when the stream's field
//      order or the first frame says the source is interlaced; parity from
//      the stream's field order, else from each frame;
//   2. the frame rate (fps) when one is asked for: fewer frames to work on;
//   3. the display rotation applied (the output is upright and carries none);
//   4. tone mapping of PQ or HLG to BT.709 SDR (zscale + tonemap) when the
//      exporter writes 8 bits; without zscale or tonemap the conversion
//      below is plain and the source's labels are kept;
//   5. the size and the pixel format (scale, setsar, format), exactly as a
//      progressive SDR source has always been converted.
//
// The colour description written: BT.709 after tone mapping; otherwise
// the source's primaries, transfer and matrix (swscale converts YUV to YUV
// without changing the matrix; RGB sources become BT.601 YUV), with what a
// player would assume for an unlabelled source (BT.709 from 1280 wide or
// more than 576 lines, else BT.601) filled in; the range is limited, what
// the 4:2:0 encoders are given.
#ifndef PLATFORM_MEDIA_VIDEO_FILTERS_H_
#define PLATFORM_MEDIA_VIDEO_FILTERS_H_

#include <string>

extern "C" {
#include <libavcodec/codec_par.h>
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

namespace media {

struct ColourDescription {
  AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
  AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
  AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
  bool operator==(const ColourDescription&) const = default;
};

/// What the stream's parameters (and, once decoding started, its first
/// frame) say of the source.
struct VideoFilterSource {
  int width = 0;
  int height = 0;
  AVPixelFormat format = AV_PIX_FMT_NONE;  // decoded
  AVFieldOrder field_order = AV_FIELD_UNKNOWN;
  bool interlaced_frame = false;  // the first decoded frame is flagged interlaced
  ColourDescription colour;
};

/// What the encoder takes, and the turn the picture is shown with.
struct VideoFilterSpec {
  AVRational frame_rate{0, 1};  // num > 0: frames are selected to this rate
  int rotation = 0;             // degrees clockwise the source is shown turned
  int width = 0;                // of the output, as shown
  int height = 0;
  bool square_pixels = false;                       // the output's pixels are square
  AVPixelFormat pixel_format = AV_PIX_FMT_YUV420P;  // 8-bit formats get SDR
};

struct VideoFilterPlan {
  std::string chain;  // between the buffer source and the sink
  ColourDescription colour;
  bool deinterlace = false;
  bool tone_map = false;
};

/// Whether this FFmpeg has a filter of that name; the planner asks it for
/// zscale and tonemap (a test passes its own to plan without them).
using FilterAvailable = bool (*)(const char* name);
bool FilterInFfmpeg(const char* name);

/// The source as a stream's parameters describe it (before any frame).
VideoFilterSource VideoFilterSourceOf(const AVCodecParameters& stream);

VideoFilterPlan PlanVideoFilters(const VideoFilterSource& source, const VideoFilterSpec& target,
                                 FilterAvailable available = FilterInFfmpeg);

}  // namespace media

#endif  // PLATFORM_MEDIA_VIDEO_FILTERS_H_
