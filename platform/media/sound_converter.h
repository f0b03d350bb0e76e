// The sound of an export on its way to the encoder: converted to the
// encoder's sample format, rate and channel layout by the resampler alone,
// and cut into frames of the encoder's size. A filter graph would do the
// same through libavfilter, whose loading costs more than the whole of a
// sound-only export.
#ifndef PLATFORM_MEDIA_SOUND_CONVERTER_H_
#define PLATFORM_MEDIA_SOUND_CONVERTER_H_

#include <cstdint>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

#include "platform/media/media.h"

namespace media {

class SoundConverter {
 public:
  /// A converter for frames like `first` (its sample format, rate and
  /// layout; a layout of unspecified order is taken as the default one of
  /// as many channels) into frames for `encoder`, which is open. The
  /// output's first sample is at first's pts (in samples at its rate)
  /// rescaled to the encoder's rate; the samples follow on without a gap.
  static Status Make(const AVFrame& first, const AVCodecContext& encoder,
                     std::unique_ptr<SoundConverter>* out);
  ~SoundConverter();
  SoundConverter(const SoundConverter&) = delete;
  SoundConverter& operator=(const SoundConverter&) = delete;

  /// Takes the samples of a frame in the first one's format; null: the end
  /// of the sound (what the resampler holds comes out). 0 or an AVERROR
  /// (EINVAL for a frame of another format, rate or layout).
  int Push(const AVFrame* frame);

  /// Moves the next frame for the encoder into *frame (unreferenced by the
  /// caller): the encoder's frame size when it takes no other, else what is
  /// there; after the end, what is left. 0, AVERROR(EAGAIN) when more must
  /// be pushed first, AVERROR_EOF after the end when nothing is left.
  int Pull(AVFrame* frame);

  /// The time base of the pts of the frames pulled: 1/the encoder's rate.
  AVRational time_base() const { return AVRational{1, out_rate_}; }

 private:
  SoundConverter() = default;

  SwrContext* swr_ = nullptr;
  AVAudioFifo* fifo_ = nullptr;
  // What every pushed frame must be.
  AVSampleFormat in_format_ = AV_SAMPLE_FMT_NONE;
  int in_rate_ = 0;
  AVChannelLayout in_layout_{};
  AVChannelLayout first_layout_{};  // as the first frame had it
  // What comes out.
  AVSampleFormat out_format_ = AV_SAMPLE_FMT_NONE;
  int out_rate_ = 0;
  AVChannelLayout out_layout_{};
  int frame_size_ = 0;  // 0: any
  // Converted samples before they go to the fifo.
  uint8_t** buffer_ = nullptr;
  int buffer_samples_ = 0;
  int64_t next_pts_ = AV_NOPTS_VALUE;  // of the next sample pulled
  bool ended_ = false;
};

}  // namespace media

#endif  // PLATFORM_MEDIA_SOUND_CONVERTER_H_
