/*
 * Picks the sample format to feed an encoder and turns a thread budget's text into a count, with 0
 * for text that is not wholly a number in range.
 */
#include "platform/media/codec_tuning.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "protocol/environment.h"

namespace media {

AVSampleFormat EncoderSampleFormat(const AVCodec* codec) {
  if (!codec->sample_fmts) return AV_SAMPLE_FMT_FLTP;
  for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f) {
    if (*f == AV_SAMPLE_FMT_FLT || *f == AV_SAMPLE_FMT_FLTP) return *f;
  }
  return codec->sample_fmts[0];
}

int CodecThreadCount(const char* value) {
  if (!value || !*value) return 0;
  const char* end = value + strlen(value);
  int threads = 0;
  auto [ptr, ec] = std::from_chars(value, end, threads);
  // from_chars stops at the first character it cannot use, so "8x" leaves ptr short of end and
  // gives 0; a leading space or plus sign fails outright.
  if (ec != std::errc() || ptr != end || threads < 1 || threads > 1024) return 0;
  return threads;
}

int CodecThreadCount() {
  // Read once: the environment does not change under a running job.
  static const int threads = CodecThreadCount(getenv(protocol::kThreadBudgetVariable));
  return threads;
}

}  // namespace media
