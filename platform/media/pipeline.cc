#include "platform/media/pipeline.h"

#include <algorithm>
#include <cstdio>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

#include "platform/media/channel_layout.h"
#include "platform/media/errors.h"
#include "platform/media/media_log.h"

namespace media {

Status OpenDecoder(Pipeline& p) {
  const AVCodec* codec = avcodec_find_decoder(p.in->codecpar->codec_id);
  if (!codec) return kNotAMovie;
  p.decoder.reset(avcodec_alloc_context3(codec));
  if (!p.decoder) return kMemFullErr;
  int r = avcodec_parameters_to_context(p.decoder.get(), p.in->codecpar);
  if (r < 0) {
    LogFailedCall("avcodec_parameters_to_context", r, codec->name);
    return StatusFromReadError(r);
  }
  p.decoder->pkt_timebase = p.in->time_base;
  p.decoder->thread_count = 0;  // automatic: one thread is several times slower
  r = avcodec_open2(p.decoder.get(), codec, nullptr);
  if (r < 0) {
    LogFailedCall("avcodec_open2", r, codec->name);
    return StatusFromReadError(r);
  }
  return kNoErr;
}

Status BuildGraph(Pipeline& p, const AVFrame* first) {
  p.graph.reset(avfilter_graph_alloc());
  if (!p.graph) return kMemFullErr;
  char args[512];
  const bool video = p.type == AVMEDIA_TYPE_VIDEO;
  if (video) {
    const AVRational sar = first->sample_aspect_ratio.num > 0 ? first->sample_aspect_ratio : AVRational{1, 1};
    snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d",
             first->width, first->height, first->format, p.in->time_base.num, p.in->time_base.den, sar.num,
             sar.den);
    // The same scaler flags as the FFmpeg command line.
    p.graph->scale_sws_opts = av_strdup("flags=bicubic");
  } else {
    AVChannelLayout layout;
    if (!CopyNamedLayout(first->ch_layout, &layout)) return kMemFullErr;
    snprintf(args, sizeof args, "time_base=1/%d:sample_rate=%d:sample_fmt=%s:channel_layout=%s",
             first->sample_rate, first->sample_rate, av_get_sample_fmt_name(AVSampleFormat(first->format)),
             LayoutName(layout).c_str());
    av_channel_layout_uninit(&layout);
  }
  int r = avfilter_graph_create_filter(&p.source, avfilter_get_by_name(video ? "buffer" : "abuffer"), "in",
                                       args, nullptr, p.graph.get());
  if (r < 0) {
    LogFailedCall("avfilter_graph_create_filter", r, args);
    return StatusFromEncoderError(r);
  }
  r = avfilter_graph_create_filter(&p.sink, avfilter_get_by_name(video ? "buffersink" : "abuffersink"), "out",
                                   nullptr, nullptr, p.graph.get());
  if (r < 0) {
    LogFailedCall("avfilter_graph_create_filter", r, "sink");
    return StatusFromEncoderError(r);
  }
  FilterInOutPtr outputs(avfilter_inout_alloc());
  FilterInOutPtr inputs(avfilter_inout_alloc());
  if (!outputs || !inputs) return kMemFullErr;
  outputs->name = av_strdup("in");
  outputs->filter_ctx = p.source;
  inputs->name = av_strdup("out");
  inputs->filter_ctx = p.sink;
  AVFilterInOut* in_list = inputs.release();
  AVFilterInOut* out_list = outputs.release();
  r = avfilter_graph_parse_ptr(p.graph.get(), p.chain.c_str(), &in_list, &out_list, nullptr);
  avfilter_inout_free(&in_list);
  avfilter_inout_free(&out_list);
  if (r < 0) {
    LogFailedCall("avfilter_graph_parse_ptr", r, p.chain);
    return StatusFromEncoderError(r);
  }
  r = avfilter_graph_config(p.graph.get(), nullptr);
  if (r < 0) {
    LogFailedCall("avfilter_graph_config", r, p.chain);
    return StatusFromEncoderError(r);
  }
  if (!video && !(p.encoder->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) &&
      p.encoder->frame_size > 0) {
    av_buffersink_set_frame_size(p.sink, unsigned(p.encoder->frame_size));
  }
  return kNoErr;
}

Status Lane::Encode(Pipeline& p, AVFrame* frame) {
  AVCodecContext* enc = p.encoder.get();
  if (frame) {
    const AVRational tb = av_buffersink_get_time_base(p.sink);
    frame->pts = av_rescale_q(frame->pts, tb, enc->time_base);
    frame->pict_type = AV_PICTURE_TYPE_NONE;
  }
  int r = avcodec_send_frame(enc, frame);
  if (r < 0 && r != AVERROR_EOF) {
    LogFailedCall("avcodec_send_frame", r, enc->codec->name);
    return StatusFromEncoderError(r);
  }
  for (;;) {
    r = avcodec_receive_packet(enc, encoded_.get());
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return kNoErr;
    if (r < 0) {
      LogFailedCall("avcodec_receive_packet", r, enc->codec->name);
      return StatusFromEncoderError(r);
    }
    if (Status s = emit_(p, encoded_.get()); s != kNoErr) return s;
  }
}

Status Lane::Filter(Pipeline& p, AVFrame* frame) {
  if (frame && !p.graph) {
    if (Status s = BuildGraph(p, frame); s != kNoErr) return s;
  }
  if (!p.graph) return kNoErr;  // the end, and no frame ever came
  int r = av_buffersrc_add_frame_flags(p.source, frame, 0);
  if (r < 0) {
    LogFailedCall("av_buffersrc_add_frame_flags", r, p.chain);
    return StatusFromEncoderError(r);
  }
  for (;;) {
    r = av_buffersink_get_frame(p.sink, filtered_.get());
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return kNoErr;
    if (r < 0) {
      LogFailedCall("av_buffersink_get_frame", r, p.chain);
      return StatusFromEncoderError(r);
    }
    const Status s = Encode(p, filtered_.get());
    av_frame_unref(filtered_.get());
    if (s != kNoErr) return s;
  }
}

// Places a decoded frame on the output's time line and filters it, or
// drops it when it lies outside the range.
Status Lane::TakeFrame(Pipeline& p, AVFrame* frame) {
  const AVRational tb = p.in->time_base;
  int64_t ts = frame->best_effort_timestamp;
  if (ts == AV_NOPTS_VALUE) ts = p.next_pts != AV_NOPTS_VALUE ? p.next_pts : p.offset;
  if (p.type == AVMEDIA_TYPE_AUDIO) {
    p.next_pts = ts + av_rescale_q(frame->nb_samples, AVRational{1, frame->sample_rate}, tb);
  } else {
    p.next_pts = ts + std::max<int64_t>(frame->pkt_duration, 1);
  }
  const int64_t t = ts - p.offset;
  if (t >= p.end) {
    p.done = true;
    return kNoErr;
  }
  if (t < 0) return kNoErr;
  p.taken_us = av_rescale_q(t, tb, AV_TIME_BASE_Q);
  frame->pts = p.type == AVMEDIA_TYPE_AUDIO ? av_rescale_q(t, tb, AVRational{1, frame->sample_rate}) : t;
  return Filter(p, frame);
}

Status Lane::Decode(Pipeline& p, const AVPacket* packet) {
  int r = avcodec_send_packet(p.decoder.get(), packet);
  if (r == AVERROR(ENOMEM)) return kMemFullErr;
  if (r < 0 && r != AVERROR_EOF) {
    // A damaged packet costs its frames, not the export.
    LogFailedCall("avcodec_send_packet", r, p.decoder->codec->name);
    return kNoErr;
  }
  for (;;) {
    r = avcodec_receive_frame(p.decoder.get(), frame_.get());
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return kNoErr;
    if (r == AVERROR(ENOMEM)) return kMemFullErr;
    if (r < 0) {
      LogFailedCall("avcodec_receive_frame", r, p.decoder->codec->name);
      if (!packet) return kNoErr;  // flushing: nothing more will come
      continue;
    }
    const Status s = p.done ? kNoErr : TakeFrame(p, frame_.get());
    av_frame_unref(frame_.get());
    if (s != kNoErr) return s;
  }
}

Status Lane::Run() {
  if (!frame_ || !filtered_ || !packet_ || !encoded_) return kMemFullErr;
  AVFormatContext* in = input_.format();
  for (;;) {
    int r = av_read_frame(in, packet_.get());
    if (r == AVERROR_EOF) break;
    if (r < 0) {
      LogFailedCall("av_read_frame", r);
      if (input_.refused()) return kCannotResolveDataRef;
      return StatusFromReadError(r);
    }
    Pipeline* p = nullptr;
    for (Pipeline* candidate : pipelines_) {
      if (candidate->in->index == packet_->stream_index) p = candidate;
    }
    Status s = kNoErr;
    if (p && !p->done) s = Decode(*p, packet_.get());
    av_packet_unref(packet_.get());
    if (s != kNoErr) return s;
    if (Status t = check_(); t != kNoErr) return t;
    if (std::all_of(pipelines_.begin(), pipelines_.end(), [](const Pipeline* q) { return q->done; })) break;
  }
  if (input_.refused()) return kCannotResolveDataRef;
  // Drain in order: decoder, filter source, filter sink, encoder.
  for (Pipeline* p : pipelines_) {
    if (Status s = Decode(*p, nullptr); s != kNoErr) return s;
    if (Status s = Filter(*p, nullptr); s != kNoErr) return s;
    if (Status s = Encode(*p, nullptr); s != kNoErr) return s;
    if (Status s = check_(); s != kNoErr) return s;
  }
  return kNoErr;
}

}  // namespace media
