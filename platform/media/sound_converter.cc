/*
 * Resamples decoded sound into the encoder's format and cuts it into frames it accepts. Make sets
 * up the resampler and a FIFO; Push converts a frame through a scratch buffer into the FIFO, and
 * Pull takes frames out of it. Push(nullptr) marks the end, which drains the resampler and lets
 * Pull hand out a short last frame. Callers alternate the two, pulling until EAGAIN before pushing
 * more.
 */
#include "platform/media/sound_converter.h"

#include <algorithm>

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
}

#include "platform/media/channel_layout.h"
#include "platform/media/media_log.h"

namespace media {

// Sets *out only on success; on an early return the destructor frees whatever was already
// allocated.
Status SoundConverter::Make(const AVFrame& first, const AVCodecContext& encoder,
                            std::unique_ptr<SoundConverter>* out) {
  std::unique_ptr<SoundConverter> c(new SoundConverter);
  c->in_format_ = AVSampleFormat(first.format);
  c->in_rate_ = first.sample_rate;
  c->out_format_ = encoder.sample_fmt;
  c->out_rate_ = encoder.sample_rate;
  if (c->in_rate_ <= 0 || c->out_rate_ <= 0) return kParamErr;
  // Two copies of the input layout: in_layout_ is what the resampler is given, first_layout_ is
  // the unaltered one that Push compares later frames with.
  if (!CopyNamedLayout(first.ch_layout, &c->in_layout_) ||
      av_channel_layout_copy(&c->first_layout_, &first.ch_layout) < 0 ||
      av_channel_layout_copy(&c->out_layout_, &encoder.ch_layout) < 0)
    return kMemFullErr;
  // Stays 0 for encoders that take any size, and Pull then empties the FIFO in one frame.
  if (!(encoder.codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) && encoder.frame_size > 0)
    c->frame_size_ = encoder.frame_size;
  int r = swr_alloc_set_opts2(&c->swr_, &c->out_layout_, c->out_format_, c->out_rate_, &c->in_layout_,
                              c->in_format_, c->in_rate_, 0, nullptr);
  if (r >= 0) r = swr_init(c->swr_);
  if (r < 0) {
    LogFailedCall("swr_init", r, LayoutName(c->in_layout_) + " to " + LayoutName(c->out_layout_));
    return r == AVERROR(ENOMEM) ? kMemFullErr : kParamErr;
  }
  c->fifo_ = av_audio_fifo_alloc(c->out_format_, c->out_layout_.nb_channels, std::max(c->frame_size_, 1024));
  if (!c->fifo_) return kMemFullErr;
  *out = std::move(c);
  return kNoErr;
}

SoundConverter::~SoundConverter() {
  // The samples of all planes are one block at buffer_[0]; the pointer array is a separate
  // allocation.
  if (buffer_) av_freep(&buffer_[0]);
  av_freep(&buffer_);
  if (fifo_) av_audio_fifo_free(fifo_);
  swr_free(&swr_);
  av_channel_layout_uninit(&in_layout_);
  av_channel_layout_uninit(&first_layout_);
  av_channel_layout_uninit(&out_layout_);
}

int SoundConverter::Push(const AVFrame* frame) {
  if (ended_) return AVERROR_EOF;
  if (frame) {
    if (frame->format != in_format_ || frame->sample_rate != in_rate_ ||
        av_channel_layout_compare(&frame->ch_layout, &first_layout_) != 0) {
      LogMediaError("sound: the format changed within the movie");
      return AVERROR(EINVAL);
    }
    // Only the first frame sets the clock: pts 44100 at 44100 Hz becomes 48000 at 48000 Hz. Later
    // pts are ignored, since Pull counts samples.
    if (next_pts_ == AV_NOPTS_VALUE)
      next_pts_ = frame->pts == AV_NOPTS_VALUE ? 0 : av_rescale(frame->pts, out_rate_, in_rate_);
  } else {
    ended_ = true;
  }
  const int in_samples = frame ? frame->nb_samples : 0;
  // An upper bound that includes what the resampler holds back, so the buffer fits the whole
  // result.
  const int most = swr_get_out_samples(swr_, in_samples);
  if (most < 0) return most;
  if (most == 0) return 0;
  if (most > buffer_samples_) {
    if (buffer_) av_freep(&buffer_[0]);
    av_freep(&buffer_);
    buffer_samples_ = 0;
    const int r =
        av_samples_alloc_array_and_samples(&buffer_, nullptr, out_layout_.nb_channels, most, out_format_, 0);
    if (r < 0) return r;
    buffer_samples_ = most;
  }
  const int n = swr_convert(swr_, buffer_, most,
                            frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr, in_samples);
  if (n < 0) {
    LogFailedCall("swr_convert", n);
    return n;
  }
  if (n > 0 && av_audio_fifo_write(fifo_, reinterpret_cast<void**>(buffer_), n) < n) return AVERROR(ENOMEM);
  return 0;
}

int SoundConverter::Pull(AVFrame* frame) {
  const int held = av_audio_fifo_size(fifo_);
  if (held == 0) return ended_ ? AVERROR_EOF : AVERROR(EAGAIN);
  // With a frame size of 1024 and 2500 samples held, two pulls give 1024 each; the remaining 452
  // wait for more input or for the end.
  if (frame_size_ > 0 && held < frame_size_ && !ended_) return AVERROR(EAGAIN);
  const int n = frame_size_ > 0 ? std::min(held, frame_size_) : held;
  frame->format = out_format_;
  frame->sample_rate = out_rate_;
  frame->nb_samples = n;
  int r = av_channel_layout_copy(&frame->ch_layout, &out_layout_);
  if (r >= 0) r = av_frame_get_buffer(frame, 0);
  if (r < 0) {
    av_frame_unref(frame);
    return r;
  }
  if (av_audio_fifo_read(fifo_, reinterpret_cast<void**>(frame->extended_data), n) < n) {
    av_frame_unref(frame);
    return AVERROR(EIO);
  }
  frame->pts = next_pts_;
  frame->time_base = time_base();
  next_pts_ += n;
  return 0;
}

}  // namespace media
