#include "platform/media/flattener.h"

#include <algorithm>
#include <vector>

#include "platform/media/av_handles.h"
#include "platform/media/errors.h"
#include "platform/media/media_log.h"
#include "platform/media/muxer.h"

namespace media {

Status Flatten(MovieInput& input, const std::string& output_path, ProgressReporter& progress,
               MovieInfo* written) {
  InstallMediaLog();
  if (!progress.Open()) return kUserCanceled;
  AVFormatContext* in = input.format();
  OutputContextPtr out;
  if (Status s = NewOutputContext("mov", output_path, output_path, &out); s != kNoErr) return s;

  std::vector<AVStream*> map(in->nb_streams, nullptr);
  std::vector<int64_t> last_dts;
  bool any = false;
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    AVStream* st = in->streams[i];
    const AVCodecParameters* par = st->codecpar;
    const bool media = par->codec_type == AVMEDIA_TYPE_VIDEO || par->codec_type == AVMEDIA_TYPE_AUDIO ||
                       par->codec_type == AVMEDIA_TYPE_SUBTITLE;
    if (!media || par->codec_id == AV_CODEC_ID_NONE ||
        avformat_query_codec(out->oformat, par->codec_id, FF_COMPLIANCE_NORMAL) != 1) {
      st->discard = AVDISCARD_ALL;
      continue;
    }
    AVStream* os = avformat_new_stream(out.get(), nullptr);
    if (!os) return kMemFullErr;
    const int r = avcodec_parameters_copy(os->codecpar, par);
    if (r < 0) {
      LogFailedCall("avcodec_parameters_copy", r);
      return kMemFullErr;
    }
    os->codecpar->codec_tag = 0;  // the source container's tag may not be MOV's
    os->time_base = st->time_base;
    os->avg_frame_rate = st->avg_frame_rate;
    os->sample_aspect_ratio = st->sample_aspect_ratio;
    os->disposition = st->disposition;
    av_dict_copy(&os->metadata, st->metadata, 0);
    map[i] = os;
    last_dts.push_back(AV_NOPTS_VALUE);
    any = true;
  }
  if (!any) {
    LogMediaError("flatten: no track MOV can carry");
    return kNothingToExport;
  }
  av_dict_copy(&out->metadata, in->metadata, 0);
  if (Status s = OpenAndWriteHeader(out.get(), true); s != kNoErr) return s;

  const int64_t duration_us = input.info().duration_us;
  const int64_t start_us = in->start_time != AV_NOPTS_VALUE ? in->start_time : 0;
  int64_t position_us = 0;
  PacketPtr packet(av_packet_alloc());
  if (!packet) return kMemFullErr;
  for (;;) {
    int r = av_read_frame(in, packet.get());
    if (r == AVERROR_EOF) break;
    if (r < 0) {
      LogFailedCall("av_read_frame", r);
      return input.refused() ? kCannotResolveDataRef : StatusFromReadError(r);
    }
    const unsigned index = unsigned(packet->stream_index);
    AVStream* os = index < map.size() ? map[index] : nullptr;
    if (!os) {
      av_packet_unref(packet.get());
      continue;
    }
    const AVRational in_tb = in->streams[index]->time_base;
    if (packet->dts != AV_NOPTS_VALUE) {
      position_us = std::max(position_us, av_rescale_q(packet->dts, in_tb, AV_TIME_BASE_Q) - start_us);
    }
    av_packet_rescale_ts(packet.get(), in_tb, os->time_base);
    packet->stream_index = os->index;
    packet->pos = -1;
    KeepDtsIncreasing(out.get(), packet.get(), &last_dts[size_t(os->index)]);
    r = av_interleaved_write_frame(out.get(), packet.get());
    if (r < 0) {
      LogFailedCall("av_interleaved_write_frame", r);
      return StatusFromWriteError(r);
    }
    if (!progress.Update(duration_us > 0 ? double(position_us) / double(duration_us) : 0.0))
      return kUserCanceled;
  }
  if (input.refused()) return kCannotResolveDataRef;
  if (Status s = WriteTrailer(out.get()); s != kNoErr) return s;
  if (!progress.Close()) return kUserCanceled;
  // The same tracks, fewer perhaps, in the order they were added.
  const MovieInfo& source = input.info();
  *written = source;
  auto index_of = [&map](int stream) {
    return stream >= 0 && map[size_t(stream)] ? map[size_t(stream)]->index : -1;
  };
  written->video_stream = index_of(source.video_stream);
  written->audio_stream = index_of(source.audio_stream);
  if (written->video_stream < 0) written->display_width = written->display_height = 0;
  return kNoErr;
}

}  // namespace media
