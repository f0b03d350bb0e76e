// What the media layer chooses for each codec it opens beyond what the job
// asks: the sample format an audio encoder is fed, and how many threads a
// codec may start.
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

/// The thread_count for a codec: the budget in `value` (the variable's text,
/// may be null) when it is a number from 1 to 1024, else 0 (the codec's own
/// count, one thread per CPU of the affinity mask and then some).
int CodecThreadCount(const char* value);

/// CodecThreadCount of the parent's thread budget variable as this process's
/// environment has it.
int CodecThreadCount();

}  // namespace media

#endif  // PLATFORM_MEDIA_CODEC_TUNING_H_
