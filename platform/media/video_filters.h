// The filters an exported picture goes through, as one filter-graph
// description: the one place that decides what happens to the picture
// between the decoder and the encoder, and in which order.
#ifndef PLATFORM_MEDIA_VIDEO_FILTERS_H_
#define PLATFORM_MEDIA_VIDEO_FILTERS_H_

#include <string>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

namespace media {

struct VideoFilterSpec {
  AVRational frame_rate{0, 1};  // num > 0: frames are selected to this rate
  int rotation = 0;             // degrees clockwise the source is shown turned
  int width = 0;                // of the output, as shown
  int height = 0;
  bool square_pixels = false;  // the output's pixels are square
  AVPixelFormat pixel_format = AV_PIX_FMT_YUV420P;
};

/// The chain for a filter graph between a buffer source and a sink: frame
/// selection first (fewer frames to work on), then the display rotation
/// applied (the output is upright and carries none), then scaling to the
/// output size and the encoder's pixel format.
std::string VideoFilterChain(const VideoFilterSpec& spec);

}  // namespace media

#endif  // PLATFORM_MEDIA_VIDEO_FILTERS_H_
