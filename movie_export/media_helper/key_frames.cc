/*
 * Finds the key frames on either side of each requested time by seeking before it and reading
 * packets forward, without decoding. One input and one packet serve all the times, and each search
 * begins with its own seek. Times arrive and leave as seconds from the movie's start; in between
 * they are compared as microseconds on the file's own time line.
 */
#include "movie_export/media_helper/key_frames.h"

#include <memory>

#include "platform/media/av_handles.h"
#include "platform/media/movie_input.h"

namespace movie_export {
namespace {

// Packets read past a time before giving up on finding the key frame after
// it: a few groups of pictures of any common encoding.
constexpr int kMaxPacketsAfter = 5000;

}  // namespace

std::optional<KeyFramesNear> MovieKeyFramesNear(const std::string& absolute_path,
                                                const std::vector<double>& times_s) {
  std::unique_ptr<media::MovieInput> input;
  if (media::MovieInput::Open(media::MovieSource::FromFile(absolute_path), true, &input) != 0)
    return std::nullopt;
  const media::MovieInfo& info = input->info();
  if (info.video_stream < 0) return std::nullopt;
  AVFormatContext* ctx = input->format();
  AVStream* video = ctx->streams[info.video_stream];
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    if (int(i) != info.video_stream) ctx->streams[i]->discard = AVDISCARD_ALL;
  }
  KeyFramesNear near;
  const AVRational rate = av_guess_frame_rate(ctx, video, nullptr);
  // The inverse of the rate is one frame's length: 30000/1001 gives 0.033367 s.
  if (rate.num > 0 && rate.den > 0) near.frame_s = av_q2d(av_inv_q(rate));
  near.sound = info.audio_stream >= 0;
  media::PacketPtr packet(av_packet_alloc());
  if (!packet) return std::nullopt;
  for (double t : times_s) {
    // With a start of 1400000 us, a time of 2.5 s becomes 3900000.
    const int64_t target_us = info.start_us + int64_t(t * 1e6);
    input->SeekBefore(target_us, info.video_stream);
    double before = -1, after = -1;
    for (int past = 0; past < kMaxPacketsAfter && av_read_frame(ctx, packet.get()) >= 0;) {
      const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      const bool key = packet->stream_index == info.video_stream && (packet->flags & AV_PKT_FLAG_KEY) &&
                       ts != AV_NOPTS_VALUE;
      const int64_t us = key ? av_rescale_q(ts, video->time_base, AV_TIME_BASE_Q) : 0;
      // Unref resets the packet's fields, so everything needed from it is taken out first.
      av_packet_unref(packet.get());
      if (!key) {
        // Counts towards the limit only once a key frame at or before the target is known.
        past += before >= 0;
        continue;
      }
      const double s = double(us - info.start_us) / 1e6;
      // Each later key frame replaces the one before, and one exactly on the target counts as
      // before it.
      if (us <= target_us) {
        before = s;
      } else {
        after = s;
        break;
      }
    }
    near.around.emplace_back(before, after);
  }
  return near;
}

}  // namespace movie_export
