#include "platform/media/codec_tuning.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace media {
namespace {

// The encoders the exporters use, as this FFmpeg build lists them.
TEST(CodecTuningTest, AudioEncodersAreFedFloatWhenTheyTakeIt) {
  struct Case {
    const char* encoder;
    AVSampleFormat format;
  };
  const std::vector<Case> cases = {
      {"libopus", AV_SAMPLE_FMT_FLT},  // lists 16-bit first
      {"aac", AV_SAMPLE_FMT_FLTP},
      {"pcm_s16le", AV_SAMPLE_FMT_S16},
      {"pcm_s16be", AV_SAMPLE_FMT_S16},
  };
  for (const Case& c : cases) {
    const AVCodec* codec = avcodec_find_encoder_by_name(c.encoder);
    ASSERT_NE(codec, nullptr) << c.encoder;
    // One side is a std::string so that the names are compared by content; two plain char pointers
    // would be compared by address.
    EXPECT_EQ(av_get_sample_fmt_name(c.format),
              std::string(av_get_sample_fmt_name(EncoderSampleFormat(codec))))
        << c.encoder;
  }
}

}  // namespace
}  // namespace media
