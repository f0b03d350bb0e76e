#include "platform/media/flattener.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/av_handles.h"
#include "platform/media/errors.h"
#include "platform/media/media_log.h"
#include "platform/media/muxer.h"

namespace media {
namespace {

// Codecs the MOV muxer has a tag for but takes only in MP4 files (AV1
// also in AVIF): its header would fail with no more than "invalid
// argument".
bool OnlyInMp4(AVCodecID id) {
  return id == AV_CODEC_ID_VP9 || id == AV_CODEC_ID_AV1 || id == AV_CODEC_ID_FLAC || id == AV_CODEC_ID_OPUS ||
         id == AV_CODEC_ID_TRUEHD;
}

std::string TrackName(unsigned index, const AVCodecParameters* par) {
  const char* type = av_get_media_type_string(par->codec_type);
  return "track " + std::to_string(index) + " (" + (type ? type : "unknown") + ", " +
         avcodec_get_name(par->codec_id) + ")";
}

bool ShownTrack(const AVCodecParameters* par) {
  return par->codec_type == AVMEDIA_TYPE_VIDEO || par->codec_type == AVMEDIA_TYPE_AUDIO ||
         par->codec_type == AVMEDIA_TYPE_SUBTITLE;
}

bool MovHolds(const AVOutputFormat* mov, const AVCodecParameters* par) {
  return par->codec_id != AV_CODEC_ID_NONE && !OnlyInMp4(par->codec_id) &&
         avformat_query_codec(mov, par->codec_id, FF_COMPLIANCE_NORMAL) == 1;
}

// A reference's segments are copied as they are, one after the other: they
// must be alike. Names the first difference.
Status CheckSegmentsAlike(const std::vector<MoviePiece>& pieces, bool local_only) {
  if (pieces.size() < 2) return kNoErr;
  struct Look {
    AVCodecID video = AV_CODEC_ID_NONE, audio = AV_CODEC_ID_NONE;
    int width = 0, height = 0, rate = 0, channels = 0;
  };
  std::vector<Look> looks;
  for (const MoviePiece& piece : pieces) {
    std::unique_ptr<MovieInput> input;
    if (Status s = MovieInput::Open(piece.source, local_only, &input); s != kNoErr) return s;
    const MovieInfo& info = input->info();
    Look look;
    if (info.video_stream >= 0) {
      const AVCodecParameters* v = input->format()->streams[info.video_stream]->codecpar;
      look.video = v->codec_id;
      look.width = v->width;
      look.height = v->height;
    }
    if (info.audio_stream >= 0) {
      const AVCodecParameters* a = input->format()->streams[info.audio_stream]->codecpar;
      look.audio = a->codec_id;
      look.rate = a->sample_rate;
      look.channels = a->ch_layout.nb_channels;
    }
    looks.push_back(look);
  }
  const Look& first = looks.front();
  for (size_t i = 1; i < looks.size(); ++i) {
    const Look& l = looks[i];
    std::string difference;
    if (l.video != first.video || l.audio != first.audio) {
      difference = "other codecs";
    } else if (l.width != first.width || l.height != first.height) {
      difference = "pictures of " + std::to_string(l.width) + "x" + std::to_string(l.height) + ", not " +
                   std::to_string(first.width) + "x" + std::to_string(first.height);
    } else if (l.rate != first.rate || l.channels != first.channels) {
      difference = "sound of " + std::to_string(l.rate) + " Hz, " + std::to_string(l.channels) +
                   " channels, not " + std::to_string(first.rate) + " Hz, " + std::to_string(first.channels);
    }
    if (!difference.empty()) {
      LogMediaError("flatten: segment " + std::to_string(i + 1) + " (" + pieces[i].source.path + ") has " +
                    difference + ": a flatten copies and cannot convert (an export can)");
      return kParamErr;
    }
  }
  return kNoErr;
}

}  // namespace

std::string FlattenRefusal(const MovieInput& input) {
  const AVOutputFormat* mov = av_guess_format("mov", nullptr, nullptr);
  AVFormatContext* in = input.format();
  for (unsigned i = 0; mov && i < in->nb_streams; ++i) {
    const AVCodecParameters* par = in->streams[i]->codecpar;
    if (!ShownTrack(par) || MovHolds(mov, par)) continue;
    return TrackName(i, par) + " cannot be copied: MOV cannot hold " + avcodec_get_name(par->codec_id) +
           (OnlyInMp4(par->codec_id) ? " (only MP4 can)" : "") + "; export the movie instead";
  }
  return std::string();
}

Status Flatten(MovieInput& input, const std::vector<MoviePiece>& pieces, const std::string& output_path,
               ProgressReporter& progress, MovieInfo* written) {
  InstallMediaLog();
  if (!progress.Open()) return kUserCanceled;
  AVFormatContext* in = input.format();
  OutputContextPtr out;
  if (Status s = NewOutputContext("mov", output_path, output_path, &out); s != kNoErr) return s;

  if (Status s = CheckSegmentsAlike(pieces, input.local_only()); s != kNoErr) return s;
  std::vector<AVStream*> map(in->nb_streams, nullptr);
  std::vector<int64_t> last_dts;
  bool any = false;
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    AVStream* st = in->streams[i];
    const AVCodecParameters* par = st->codecpar;
    if (!ShownTrack(par)) {
      // Attachments and data (fonts, timecodes) are no track a player shows.
      st->discard = AVDISCARD_ALL;
      continue;
    }
    if (!MovHolds(out->oformat, par)) {
      LogMediaError("flatten: " + FlattenRefusal(input));
      return kNothingToExport;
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
    // The display matrix (a rotation) and the rest of the stream's side
    // data go with it unchanged.
    for (int k = 0; k < st->nb_side_data; ++k) {
      const AVPacketSideData& side = st->side_data[k];
      uint8_t* copy = av_stream_new_side_data(os, side.type, side.size);
      if (!copy) return kMemFullErr;
      memcpy(copy, side.data, side.size);
    }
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
  // The copy starts at 0 as an export does: a late start (MPEG-TS) would
  // be empty time at the start of the movie. Negative starts are codec
  // priming and stay.
  const int64_t start_us = input.info().start_us;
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
    const int64_t shift = av_rescale_q(start_us, AV_TIME_BASE_Q, in_tb);
    if (packet->pts != AV_NOPTS_VALUE) packet->pts -= shift;
    if (packet->dts != AV_NOPTS_VALUE) packet->dts -= shift;
    av_packet_rescale_ts(packet.get(), in_tb, os->time_base);
    packet->stream_index = os->index;
    packet->pos = -1;
    KeepDtsIncreasing(out.get(), packet.get(), &last_dts[size_t(os->index)]);
    r = av_interleaved_write_frame(out.get(), packet.get());
    if (r < 0) {
      LogFailedCall("av_interleaved_write_frame", r);
      return StatusFromMuxError(r, kNotAMovie);  // the packets are the source's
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
