// What the media layer chooses for each codec it opens beyond what the job
// asks: the sample format an audio encoder is fed.
#ifndef PLATFORM_MEDIA_CODEC_TUNING_H_
#define PLATFORM_MEDIA_CODEC_TUNING_H_

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace media {

/// A float format when the encoder takes one (decoders hand us float, and an
/// encoder that lists 16-bit first, as libopus does, works in float inside
/// and would only lose precision to the conversion), else its first; planar
/// float when it lists none.
AVSampleFormat EncoderSampleFormat(const AVCodec* codec);

}  // namespace media

#endif  // PLATFORM_MEDIA_CODEC_TUNING_H_
