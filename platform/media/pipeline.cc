#include "platform/media/pipeline.h"

#include <algorithm>
#include <cstdio>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/samplefmt.h>
}

#include "platform/media/codec_closer.h"
#include "platform/media/codec_tuning.h"
#include "platform/media/errors.h"
#include "platform/media/media_log.h"
#include "platform/media/media_time.h"

namespace media {
namespace {

// Keeps samples [skip, skip + keep) of an audio frame: its data pointers
// move past the first ones (the buffers are shared, nothing is copied).
void KeepSamples(AVFrame* frame, int skip, int keep) {
  if (skip > 0) {
    const int bytes = av_get_bytes_per_sample(AVSampleFormat(frame->format));
    const bool planar = av_sample_fmt_is_planar(AVSampleFormat(frame->format));
    const int channels = frame->ch_layout.nb_channels;
    const int planes = planar ? channels : 1;
    const ptrdiff_t step = ptrdiff_t(skip) * bytes * (planar ? 1 : channels);
    for (int i = 0; i < planes; ++i) frame->extended_data[i] += step;
    for (int i = 0; i < std::min(planes, AV_NUM_DATA_POINTERS); ++i) frame->data[i] = frame->extended_data[i];
  }
  frame->nb_samples = keep;
}

}  // namespace

std::vector<Span> SpansOf(const std::vector<MoviePiece>& pieces, int64_t start_us, int64_t duration_us) {
  std::vector<Span> spans;
  const int64_t stop_us = duration_us < 0 ? INT64_MAX : start_us + duration_us;
  int64_t piece_at = 0;  // the piece's start on the movie's time line
  for (const MoviePiece& piece : pieces) {
    const int64_t piece_end = piece_at + piece.length_us;
    const bool last = &piece == &pieces.back();
    // The last piece runs to the end of its media when the range does:
    // its length is what the headers say, which may be short of the media.
    if ((piece_end > start_us || (last && duration_us < 0)) && piece_at < stop_us) {
      Span span;
      span.piece = &piece;
      span.in_us = piece.in_us + std::max<int64_t>(start_us - piece_at, 0);
      span.out_us = piece.out_us;
      if (stop_us != INT64_MAX) span.out_us = std::min(span.out_us, piece.in_us + (stop_us - piece_at));
      if (!last || duration_us >= 0) span.out_us = std::min(span.out_us, piece.in_us + piece.length_us);
      span.expected_end_us = std::min(span.out_us, piece.in_us + piece.length_us);
      span.at_us = std::max<int64_t>(piece_at - start_us, 0);
      spans.push_back(span);
    }
    piece_at = piece_end;
  }
  return spans;
}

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
  // Automatic unless the parent gave a budget: one thread is several times
  // slower than the FFmpeg command line.
  p.decoder->thread_count = p.decoder_threads;
  r = avcodec_open2(p.decoder.get(), codec, nullptr);
  if (r < 0) {
    LogFailedCall("avcodec_open2", r, codec->name);
    return StatusFromReadError(r);
  }
  return kNoErr;
}

Lane::Lane(std::vector<Span> spans, bool local_only, std::unique_ptr<MovieInput> first,
           std::vector<Pipeline*> pipelines, Emit emit, Check check)
    : spans_(std::move(spans)),
      local_only_(local_only),
      first_(std::move(first)),
      pipelines_(std::move(pipelines)),
      emit_(std::move(emit)),
      check_(std::move(check)) {}

Status Lane::BuildGraph(Pipeline& p, const AVFrame* first) {
  if (p.type == AVMEDIA_TYPE_AUDIO) {
    if (Status s = SoundConverter::Make(*first, *p.encoder, &p.sound); s != kNoErr) return s;
    p.filtered_time_base = p.sound->time_base();
    return kNoErr;
  }
  p.graph.reset(avfilter_graph_alloc());
  if (!p.graph) return kMemFullErr;
  char args[512];
  const AVRational sar = first->sample_aspect_ratio.num > 0 ? first->sample_aspect_ratio : AVRational{1, 1};
  snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", first->width,
           first->height, first->format, p.in->time_base.num, p.in->time_base.den, sar.num, sar.den);
  // The same scaler flags as the FFmpeg command line.
  p.graph->scale_sws_opts = av_strdup("flags=bicubic");
  VideoFilterSpec target = p.video;
  target.rotation = DisplayRotation(p.in);
  if (p.without_rate) target.frame_rate = AVRational{0, 1};
  // The span's stream, completed by what its first frame shows.
  VideoFilterSource source = VideoFilterSourceOf(*p.in->codecpar);
  source.width = first->width;
  source.height = first->height;
  source.format = AVPixelFormat(first->format);
  source.interlaced_frame = first->interlaced_frame;
  const std::string chain = PlanVideoFilters(source, target).chain;
  int r = avfilter_graph_create_filter(&p.source, avfilter_get_by_name("buffer"), "in", args, nullptr,
                                       p.graph.get());
  if (r < 0) {
    LogFailedCall("avfilter_graph_create_filter", r, args);
    return StatusFromEncoderError(r);
  }
  r = avfilter_graph_create_filter(&p.sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                   p.graph.get());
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
  r = avfilter_graph_parse_ptr(p.graph.get(), chain.c_str(), &in_list, &out_list, nullptr);
  avfilter_inout_free(&in_list);
  avfilter_inout_free(&out_list);
  if (r < 0) {
    LogFailedCall("avfilter_graph_parse_ptr", r, chain);
    return StatusFromEncoderError(r);
  }
  r = avfilter_graph_config(p.graph.get(), nullptr);
  if (r < 0) {
    LogFailedCall("avfilter_graph_config", r, chain);
    return StatusFromEncoderError(r);
  }
  p.filtered_time_base = av_buffersink_get_time_base(p.sink);
  return kNoErr;
}

Status Lane::Encode(Pipeline& p, AVFrame* frame) {
  AVCodecContext* enc = p.encoder.get();
  const bool video = p.type == AVMEDIA_TYPE_VIDEO;
  if (frame) {
    const AVRational tb = p.filtered_time_base;
    frame->pts = av_rescale_q(frame->pts, tb, enc->time_base);
    frame->pict_type = AV_PICTURE_TYPE_NONE;
    ++p.frames_out;
    if (video) {
      // A picture lasts until the next one: its packet's duration (which
      // video encoders leave unset, and without which MOV hides the last
      // picture) comes from the frames' own times; the last one keeps its
      // own duration.
      if (p.last_sent_pts != AV_NOPTS_VALUE && frame->pts > p.last_sent_pts)
        p.durations[p.last_sent_pts] = frame->pts - p.last_sent_pts;
      // Frames selected to a rate keep their source's duration, in the
      // source's time base: each lasts one frame at the rate instead.
      int64_t own = frame->pkt_duration > 0 ? av_rescale_q(frame->pkt_duration, tb, enc->time_base) : 0;
      if (p.video.frame_rate.num > 0 && !p.without_rate)
        own = FrameDuration(p.video.frame_rate, enc->time_base);
      if (own <= 0) own = FrameDuration(enc->framerate, enc->time_base);
      p.durations[frame->pts] = std::max<int64_t>(own, 1);
      p.last_sent_pts = frame->pts;
    }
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
    if (video && encoded_->pts != AV_NOPTS_VALUE) {
      const auto it = p.durations.find(encoded_->pts);
      if (it != p.durations.end()) {
        if (encoded_->duration <= 0) encoded_->duration = it->second;
        p.durations.erase(it);
      }
    }
    if (Status s = emit_(p, encoded_.get()); s != kNoErr) return s;
  }
}

Status Lane::Drain(Pipeline& p) {
  for (;;) {
    const int r = p.sound ? p.sound->Pull(filtered_.get()) : av_buffersink_get_frame(p.sink, filtered_.get());
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return kNoErr;
    if (r < 0) {
      LogFailedCall(p.sound ? "sound conversion" : "av_buffersink_get_frame", r);
      return StatusFromEncoderError(r);
    }
    const Status s = Encode(p, filtered_.get());
    av_frame_unref(filtered_.get());
    if (s != kNoErr) return s;
  }
}

Status Lane::Filter(Pipeline& p, AVFrame* frame) {
  if (!p.graph && !p.sound) {
    if (Status s = BuildGraph(p, frame); s != kNoErr) return s;
  }
  if (p.type == AVMEDIA_TYPE_VIDEO && !p.first) p.first.reset(av_frame_clone(frame));
  const int r = p.sound ? p.sound->Push(frame) : av_buffersrc_add_frame_flags(p.source, frame, 0);
  if (r < 0) {
    LogFailedCall(p.sound ? "sound conversion" : "av_buffersrc_add_frame_flags", r);
    return StatusFromEncoderError(r);
  }
  return Drain(p);
}

// Ends the span's graph at the end of its last frame, so that a rate
// change fills the span to its end, and encodes what comes out. When the
// whole export gave no picture (a rate so low that no frame time falls in
// the movie), the first frame goes out alone.
Status Lane::EndGraph(Pipeline& p, bool last_span) {
  if (p.sound) {
    const int r = p.sound->Push(nullptr);
    if (r < 0) LogFailedCall("sound conversion", r);
    if (Status s = Drain(p); s != kNoErr) return s;
    p.sound.reset();
  } else if (p.graph) {
    const int r = av_buffersrc_close(p.source, p.graph_end, AV_BUFFERSRC_FLAG_PUSH);
    if (r < 0) LogFailedCall("av_buffersrc_close", r);
    if (Status s = Drain(p); s != kNoErr) return s;
    p.graph.reset();
  }
  if (last_span && p.type == AVMEDIA_TYPE_VIDEO && p.frames_out == 0 && p.first && p.in && !p.without_rate) {
    p.without_rate = true;
    FramePtr first = std::move(p.first);
    first->pts = 0;
    p.graph_end = 1;
    if (Status s = Filter(p, first.get()); s != kNoErr) return s;
    return EndGraph(p, false);
  }
  return kNoErr;
}

// Filters silence from the end of the sound so far to `until` (samples),
// in the format of `like`, a second at a time.
Status Lane::FillSilence(Pipeline& p, const AVFrame& like, int64_t until) {
  constexpr int kMostSamples = 1 << 16;
  while (p.sound_end < until) {
    FramePtr silence(av_frame_alloc());
    if (!silence) return kMemFullErr;
    silence->format = like.format;
    silence->sample_rate = like.sample_rate;
    silence->nb_samples =
        int(std::min<int64_t>(until - p.sound_end, std::min(kMostSamples, like.sample_rate)));
    if (av_channel_layout_copy(&silence->ch_layout, &like.ch_layout) < 0 ||
        av_frame_get_buffer(silence.get(), 0) < 0)
      return kMemFullErr;
    av_samples_set_silence(silence->extended_data, 0, silence->nb_samples, like.ch_layout.nb_channels,
                           AVSampleFormat(like.format));
    silence->pts = p.sound_end;
    p.sound_end += silence->nb_samples;
    if (Status s = Filter(p, silence.get()); s != kNoErr) return s;
  }
  return kNoErr;
}

// Places a decoded frame on the output's time line and filters it, or
// drops it (or the part of its samples) that lies outside the span.
Status Lane::TakeFrame(Pipeline& p, AVFrame* frame) {
  const AVRational tb = p.in->time_base;
  int64_t ts = frame->best_effort_timestamp;
  if (ts == AV_NOPTS_VALUE) ts = p.next_pts != AV_NOPTS_VALUE ? p.next_pts : p.offset;
  int64_t duration;
  if (p.type == AVMEDIA_TYPE_AUDIO) {
    duration = av_rescale_q(frame->nb_samples, AVRational{1, frame->sample_rate}, tb);
  } else {
    duration = frame->pkt_duration;
    if (duration <= 0) duration = FrameDuration(p.in->avg_frame_rate, tb);
    duration = std::max<int64_t>(duration, 1);
  }
  p.next_pts = ts + duration;
  const int64_t t = ts - p.offset;
  if (t >= p.end) {
    p.done = true;
    return kNoErr;
  }
  if (p.type == AVMEDIA_TYPE_VIDEO) {
    // Frames come out of the decoder in presentation order: the span is cut
    // by what is shown when, not by what is decoded when.
    if (t < 0) return kNoErr;
    frame->pts = p.at + t;
    p.graph_end = std::min(p.at + t + duration, p.end == INT64_MAX ? INT64_MAX : p.at + p.end);
  } else {
    // Sample-exact: the samples before the in-point and from the out-point
    // on are cut from the frames that straddle them.
    const AVRational samples{1, frame->sample_rate};
    const int64_t first = av_rescale_q(t, tb, samples);
    const int64_t end = p.end == INT64_MAX ? INT64_MAX : av_rescale_q(p.end, tb, samples);
    int64_t skip = std::max<int64_t>(-first, 0);
    // Open-ended (no out-point): end - first would overflow for a frame
    // before the in-point.
    const int64_t left = end == INT64_MAX ? INT64_MAX : end - first;
    int64_t keep = std::min<int64_t>(frame->nb_samples, left) - skip;
    if (keep <= 0) return kNoErr;
    int64_t pts = av_rescale_q(p.at, tb, samples) + first + skip;
    // The sound runs on without a break or a repeat: a frame that starts
    // later than the sound so far ends (a track that starts after the
    // picture, a gap between recordings) follows silence; the samples of one
    // that starts earlier (overlapping frames where recordings were joined)
    // are left out; a few milliseconds either way are the source's rounding,
    // and the frame follows on.
    if (p.sound_rate != frame->sample_rate) {
      p.sound_end = av_rescale(p.sound_end, frame->sample_rate, p.sound_rate);
      p.sound_rate = frame->sample_rate;
    }
    const int64_t slack = frame->sample_rate / 100;
    const int64_t late = pts - p.sound_end;
    if (late < -slack) {
      const int64_t overlap = std::min(-late, keep);
      skip += overlap;
      keep -= overlap;
      pts += overlap;
      if (keep <= 0) return kNoErr;
    } else if (late > slack) {
      if (Status s = FillSilence(p, *frame, pts); s != kNoErr) return s;
    } else {
      pts = p.sound_end;
    }
    KeepSamples(frame, int(skip), int(keep));
    frame->pts = pts;
    p.sound_end = pts + keep;
    p.graph_end = frame->pts + keep;
  }
  p.taken_us = av_rescale_q(p.at + std::max<int64_t>(t, 0), tb, AV_TIME_BASE_Q);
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

Status Lane::RunSpan(const Span& span, MovieInput& input) {
  AVFormatContext* in = input.format();
  const MovieInfo& info = input.info();
  std::vector<Pipeline*> active;
  for (Pipeline* p : pipelines_) {
    const int index = p->type == AVMEDIA_TYPE_VIDEO ? info.video_stream : info.audio_stream;
    p->in = index >= 0 ? in->streams[index] : nullptr;
    if (p->in) active.push_back(p);
  }
  // The judged track held against the movie's length (it has none of its
  // own) is held against the longest track: every track is read then, the
  // others only for where they end.
  const int judged = JudgedStream(info);
  const bool reads_all =
      judged >= 0 && std::any_of(active.begin(), active.end(), [&](const Pipeline* p) {
        return p->in->index == judged && (p->in->duration <= 0 || p->in->start_time == AV_NOPTS_VALUE);
      });
  for (unsigned i = 0; i < in->nb_streams; ++i)
    in->streams[i]->discard = reads_all ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  int64_t longest_end_us = INT64_MIN;
  if (active.empty()) return kNoErr;
  int key_stream = -1;
  for (Pipeline* p : active) {
    p->in->discard = AVDISCARD_DEFAULT;
    if (p->type == AVMEDIA_TYPE_VIDEO) key_stream = p->in->index;
    const AVRational tb = p->in->time_base;
    p->offset = av_rescale_q(span.in_us, AV_TIME_BASE_Q, tb);
    p->end =
        span.out_us == INT64_MAX ? INT64_MAX : av_rescale_q(span.out_us - span.in_us, AV_TIME_BASE_Q, tb);
    if (p->type == AVMEDIA_TYPE_VIDEO) {
      // A picture is kept when its time lies in [in, out): in a time base
      // coarser than the points (AVI counts frames), each stands for the
      // first tick at or after it (within a microsecond), never the nearest.
      auto tick = [&tb](int64_t us) { return av_rescale_q_rnd(us - 1, AV_TIME_BASE_Q, tb, AV_ROUND_UP); };
      p->offset = tick(span.in_us);
      if (span.out_us != INT64_MAX) p->end = tick(span.out_us) - p->offset;
    }
    p->at = av_rescale_q(span.at_us, AV_TIME_BASE_Q, tb);
    p->next_pts = AV_NOPTS_VALUE;
    p->read_end_us = INT64_MIN;
    if (p->type == AVMEDIA_TYPE_AUDIO && p->sound_rate == 0) {
      // The sound starts where the first span is placed: the output's start.
      p->sound_rate = p->in->codecpar->sample_rate > 0 ? p->in->codecpar->sample_rate : 48000;
      p->sound_end = av_rescale(span.at_us, p->sound_rate, AV_TIME_BASE);
    }
    p->done = false;
    if (Status s = OpenDecoder(*p); s != kNoErr) return s;
  }
  input.SeekInPiece(*span.piece, span.in_us, key_stream);
  // A joined recording ends, for each stream, at its first packet of the
  // next one.
  std::vector<bool> past_piece(in->nb_streams, false);

  int read_error = 0;
  for (;;) {
    const int r = av_read_frame(in, packet_.get());
    if (r < 0) {
      if (r != AVERROR_EOF) {
        LogFailedCall("av_read_frame", r);
        read_error = r;
      }
      break;
    }
    Pipeline* p = nullptr;
    for (Pipeline* candidate : active) {
      if (candidate->in->index == packet_->stream_index) p = candidate;
    }
    if (!span.piece->Holds(packet_->pos)) {
      if (packet_->pos >= span.piece->byte_end) past_piece[size_t(packet_->stream_index)] = true;
      av_packet_unref(packet_.get());
      if (std::all_of(active.begin(), active.end(),
                      [&](const Pipeline* q) { return q->done || past_piece[size_t(q->in->index)]; }))
        break;
      continue;
    }
    Status s = kNoErr;
    const int64_t packet_end = PacketEndUs(in->streams[packet_->stream_index], packet_.get());
    longest_end_us = std::max(longest_end_us, packet_end);
    if (p) p->read_end_us = std::max(p->read_end_us, packet_end);
    if (p && !p->done) s = Decode(*p, packet_.get());
    av_packet_unref(packet_.get());
    if (s != kNoErr) return s;
    if (Status t = check_(); t != kNoErr) return t;
    if (std::all_of(active.begin(), active.end(), [](const Pipeline* q) { return q->done; })) break;
  }
  if (input.refused()) return kCannotResolveDataRef;
  const bool last_span = &span == &spans_.back();
  for (Pipeline* p : active) {
    if (Status s = Decode(*p, nullptr); s != kNoErr) return s;
  }
  // Media that ends before the headers say: the file was cut short. The
  // movie's picture is judged (its sound may stop early), and only by the
  // lane that reads it; a movie without picture by its sound.
  for (const Pipeline* p : active) {
    if (p->in->index != judged || p->done) continue;
    const TrackExtent e = JudgeTrackExtent(in, p->in, p->read_end_us, longest_end_us, span.expected_end_us);
    if (e.cut_short) {
      LogMediaError(CutShortText(e, span.in_us - span.at_us));
      return kIoErr;
    }
  }
  for (Pipeline* p : active) {
    if (Status s = EndGraph(*p, last_span); s != kNoErr) return s;
    if (Status s = check_(); s != kNoErr) return s;
  }
  if (read_error < 0) return StatusFromReadError(read_error);
  return kNoErr;
}

Status Lane::Run() {
  if (!frame_ || !filtered_ || !packet_ || !encoded_) return kMemFullErr;
  for (const Span& span : spans_) {
    std::unique_ptr<MovieInput> input = std::move(first_);
    if (!input) {
      if (Status s = MovieInput::Open(span.piece->source, local_only_, &input); s != kNoErr) return s;
    }
    const Status s = RunSpan(span, *input);
    for (Pipeline* p : pipelines_) {
      p->in = nullptr;  // its demuxer goes
      // Cancelled: what the decoder's threads still decode is not wanted.
      if (s == kUserCanceled) {
        CloseLater(std::move(p->decoder));
      } else {
        p->decoder.reset();
      }
    }
    if (s != kNoErr) return s;
  }
  // Drain in order: decoder, filter source, filter sink (done span by
  // span), then the encoders.
  for (Pipeline* p : pipelines_) {
    if (Status s = Encode(*p, nullptr); s != kNoErr) return s;
    if (Status s = check_(); s != kNoErr) return s;
  }
  return kNoErr;
}

}  // namespace media
