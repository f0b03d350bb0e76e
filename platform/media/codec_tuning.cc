/*
 * Scans the encoder's own format list up to its AV_SAMPLE_FMT_NONE terminator, so its order
 * decides between packed and planar float.
 */
#include "platform/media/codec_tuning.h"

namespace media {

AVSampleFormat EncoderSampleFormat(const AVCodec* codec) {
  if (!codec->sample_fmts) return AV_SAMPLE_FMT_FLTP;
  for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f) {
    if (*f == AV_SAMPLE_FMT_FLT || *f == AV_SAMPLE_FMT_FLTP) return *f;
  }
  return codec->sample_fmts[0];
}

}  // namespace media
