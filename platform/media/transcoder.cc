#include "platform/media/transcoder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "platform/media/audio_worker.h"
#include "platform/media/av_handles.h"
#include "platform/media/channel_layout.h"
#include "platform/media/errors.h"
#include "platform/media/media_log.h"
#include "platform/media/muxer.h"
#include "platform/media/pipeline.h"

namespace media {
namespace {

constexpr AVPixelFormat kVideoPixelFormat = AV_PIX_FMT_YUV420P;
constexpr int kDefaultSampleRate = 48000;

// 16.16 frames per second as a rational; the NTSC rates, which 16.16
// cannot hold exactly, snap to their exact values.
AVRational FrameRateFromFixed(Fixed fixed) {
  const double fps = fixed / 65536.0;
  for (AVRational ntsc : {AVRational{24000, 1001}, AVRational{30000, 1001}, AVRational{60000, 1001}}) {
    if (std::fabs(fps - av_q2d(ntsc)) < 0.0005) return ntsc;
  }
  AVRational r;
  av_reduce(&r.num, &r.den, fixed, 65536, INT32_MAX);
  return r;
}

// Temporal quality 0..1024 (512 = normal) onto an encoder's constant
// quality scale, worst..best, with normal at the encoder's usual default.
double QualityToScale(int32_t quality, double worst, double normal, double best) {
  if (quality <= 512) return worst + (normal - worst) * quality / 512.0;
  return normal + (best - normal) * (quality - 512) / 512.0;
}

int ClosestSampleRate(const AVCodec* codec, int wanted) {
  if (!codec->supported_samplerates) return wanted;
  int best = 0;
  for (const int* r = codec->supported_samplerates; *r; ++r) {
    if (*r == wanted) return wanted;
    if (!best || std::abs(*r - wanted) < std::abs(best - wanted)) best = *r;
  }
  return best ? best : wanted;
}

// The layout the encoder will take for `wanted`: wanted itself, else one of
// its layouts with as many channels, else stereo, else its first.
bool ChooseLayout(const AVCodec* codec, const AVChannelLayout& wanted, AVChannelLayout* out) {
  if (!codec->ch_layouts) return av_channel_layout_copy(out, &wanted) >= 0;
  const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  const AVChannelLayout* same_count = nullptr;
  const AVChannelLayout* has_stereo = nullptr;
  for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; ++l) {
    if (!av_channel_layout_compare(l, &wanted)) return av_channel_layout_copy(out, l) >= 0;
    if (!same_count && l->nb_channels == wanted.nb_channels) same_count = l;
    if (!has_stereo && !av_channel_layout_compare(l, &stereo)) has_stereo = l;
  }
  const AVChannelLayout* pick = same_count ? same_count : has_stereo ? has_stereo : codec->ch_layouts;
  return av_channel_layout_copy(out, pick) >= 0;
}

class Transcoder {
 public:
  Transcoder(MovieInput& input, const TranscodeRequest& request, ProgressReporter& progress)
      : input_(input), request_(request), progress_(progress) {}
  ~Transcoder() { worker_.reset(); }  // before the pipelines it works on

  Status Run(const std::string& output_path);

 private:
  Status SetUpVideo(Pipeline& p);
  Status SetUpAudio(Pipeline& p);
  Status OpenEncoder(Pipeline& p, AVDictionary** options);
  // Rescales an encoded packet to its output stream and keeps its decoding
  // time increasing; safe on the worker's thread.
  void Prepare(Pipeline& p, AVPacket* packet);
  Status Mux(Pipeline& p, AVPacket* packet);
  Status DrainWorker(std::chrono::milliseconds wait, bool* finished);
  Status Tick();

  MovieInput& input_;
  const TranscodeRequest& request_;
  ProgressReporter& progress_;
  OutputContextPtr output_;
  std::vector<Pipeline> pipelines_;
  std::unique_ptr<AudioWorker> worker_;
  Pipeline* worker_pipeline_ = nullptr;
  int64_t range_us_ = 0;
};

Status Transcoder::OpenEncoder(Pipeline& p, AVDictionary** options) {
  AVCodecContext* enc = p.encoder.get();
  if (output_->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  enc->thread_count = 0;
  int r = avcodec_open2(enc, enc->codec, options);
  if (r < 0) {
    LogFailedCall("avcodec_open2", r, enc->codec->name);
    return StatusFromEncoderError(r);
  }
  p.out = avformat_new_stream(output_.get(), nullptr);
  if (!p.out) return kMemFullErr;
  r = avcodec_parameters_from_context(p.out->codecpar, enc);
  if (r < 0) {
    LogFailedCall("avcodec_parameters_from_context", r, enc->codec->name);
    return kMemFullErr;
  }
  p.out->time_base = enc->time_base;  // a hint; the muxer may change it
  if (p.type == AVMEDIA_TYPE_VIDEO) {
    p.out->avg_frame_rate = enc->framerate;
    p.out->sample_aspect_ratio = enc->sample_aspect_ratio;
  }
  return kNoErr;
}

Status Transcoder::SetUpVideo(Pipeline& p) {
  if (Status s = OpenDecoder(p); s != kNoErr) return s;
  const ExporterKind& kind = *request_.kind;
  const ExportSettings& settings = request_.settings;
  const AVCodec* codec = avcodec_find_encoder_by_name(kind.video_encoder);
  if (!codec) {
    LogMediaError(std::string("no encoder ") + kind.video_encoder);
    return kEncoderFailed;
  }

  int width = p.in->codecpar->width;
  int height = p.in->codecpar->height;
  AVRational sar = av_guess_sample_aspect_ratio(input_.format(), p.in, nullptr);
  bool resized = false;
  if (request_.box_width > 0 && request_.box_height > 0) {
    width = request_.box_width;
    height = request_.box_height;
    resized = true;
  } else if (settings.width > 0 && settings.height > 0) {
    width = settings.width;
    height = settings.height;
    resized = true;
  }
  if (resized || sar.num <= 0 || sar.den <= 0) sar = AVRational{1, 1};
  // 4:2:0 needs even dimensions.
  width = std::max(2, width & ~1);
  height = std::max(2, height & ~1);

  AVRational frame_rate = p.in->avg_frame_rate;
  if (frame_rate.num <= 0 || frame_rate.den <= 0) frame_rate = p.in->r_frame_rate;
  AVRational time_base = p.in->time_base;
  char fps_filter[64] = "";
  if (settings.frame_rate > 0) {
    frame_rate = FrameRateFromFixed(settings.frame_rate);
    time_base = av_inv_q(frame_rate);
    snprintf(fps_filter, sizeof fps_filter, "fps=fps=%d/%d,", frame_rate.num, frame_rate.den);
  }
  // Frame selection before scaling: the same frames, fewer to scale.
  char chain[256];
  snprintf(chain, sizeof chain, "%sscale=w=%d:h=%d%s,format=pix_fmts=%s", fps_filter, width, height,
           resized ? ",setsar=1" : "", av_get_pix_fmt_name(kVideoPixelFormat));
  p.chain = chain;

  p.encoder.reset(avcodec_alloc_context3(codec));
  if (!p.encoder) return kMemFullErr;
  AVCodecContext* enc = p.encoder.get();
  enc->width = width;
  enc->height = height;
  enc->pix_fmt = kVideoPixelFormat;
  enc->sample_aspect_ratio = sar;
  enc->time_base = time_base;
  if (frame_rate.num > 0 && frame_rate.den > 0) enc->framerate = frame_rate;
  if (settings.key_frame_rate > 0) enc->gop_size = settings.key_frame_rate;
  const bool x264 = std::string(kind.video_encoder) == "libx264";
  if (settings.data_rate > 0) {
    enc->bit_rate = int64_t(settings.data_rate) * 8;
  } else if (settings.has_quality) {
    const double q = x264 ? QualityToScale(settings.temporal_quality, 51, 23, 0)
                          : QualityToScale(settings.temporal_quality, 63, 32, 0);
    av_opt_set_double(enc->priv_data, "crf", q, 0);
  }
  if (kind.video_profile) av_opt_set(enc->priv_data, "profile", kind.video_profile, 0);
  if (!x264) {
    // libvpx's own default speed is far slower than the H.264 exporters.
    av_opt_set(enc->priv_data, "deadline", "good", 0);
    av_opt_set_int(enc->priv_data, "cpu-used", 4, 0);
    av_opt_set_int(enc->priv_data, "row-mt", 1, 0);
  }
  return OpenEncoder(p, nullptr);
}

Status Transcoder::SetUpAudio(Pipeline& p) {
  if (Status s = OpenDecoder(p); s != kNoErr) return s;
  const ExporterKind& kind = *request_.kind;
  const AVCodec* codec = avcodec_find_encoder_by_name(kind.audio_encoder);
  if (!codec) {
    LogMediaError(std::string("no encoder ") + kind.audio_encoder);
    return kEncoderFailed;
  }
  p.encoder.reset(avcodec_alloc_context3(codec));
  if (!p.encoder) return kMemFullErr;
  AVCodecContext* enc = p.encoder.get();

  AVChannelLayout wanted = AV_CHANNEL_LAYOUT_STEREO;
  int rate = kDefaultSampleRate;
  if (request_.keep_audio_format) {
    if (!CopyNamedLayout(p.in->codecpar->ch_layout, &wanted)) return kMemFullErr;
    rate = p.in->codecpar->sample_rate;
  }
  const bool chosen = ChooseLayout(codec, wanted, &enc->ch_layout);
  av_channel_layout_uninit(&wanted);
  if (!chosen) return kMemFullErr;
  enc->sample_rate = ClosestSampleRate(codec, rate);
  enc->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
  enc->time_base = AVRational{1, enc->sample_rate};

  char chain[512];
  snprintf(chain, sizeof chain, "aformat=sample_fmts=%s:sample_rates=%d:channel_layouts=%s",
           av_get_sample_fmt_name(enc->sample_fmt), enc->sample_rate, LayoutName(enc->ch_layout).c_str());
  p.chain = chain;
  return OpenEncoder(p, nullptr);
}

void Transcoder::Prepare(Pipeline& p, AVPacket* packet) {
  av_packet_rescale_ts(packet, p.encoder->time_base, p.out->time_base);
  packet->stream_index = p.out->index;
  KeepDtsIncreasing(output_.get(), packet, &p.last_dts);
}

Status Transcoder::Mux(Pipeline& p, AVPacket* packet) {
  if (packet->pts != AV_NOPTS_VALUE) {
    const int64_t end = packet->pts + std::max<int64_t>(packet->duration, 0);
    p.written_us = std::max(p.written_us, av_rescale_q(end, p.out->time_base, AV_TIME_BASE_Q));
  }
  const int r = av_interleaved_write_frame(output_.get(), packet);
  if (r < 0) {
    LogFailedCall("av_interleaved_write_frame", r);
    return StatusFromWriteError(r);
  }
  return kNoErr;
}

// The fraction done is that of the pipeline furthest behind, by the frames
// it has taken in (encoders hold back their first packets for a while, so
// what was written would stand still at the start). The worker's pipeline
// counts by what of it has been muxed: its own position belongs to its
// thread.
Status Transcoder::Tick() {
  int64_t done = INT64_MAX;
  for (const Pipeline& p : pipelines_) {
    if (!p.complete) done = std::min(done, &p == worker_pipeline_ ? p.written_us : p.taken_us);
  }
  if (done == INT64_MAX) done = range_us_;
  return progress_.Update(range_us_ > 0 ? double(done) / double(range_us_) : 0.0) ? kNoErr : kUserCanceled;
}

Status Transcoder::DrainWorker(std::chrono::milliseconds wait, bool* finished) {
  *finished = true;
  if (!worker_) return kNoErr;
  std::vector<PacketPtr> packets;
  worker_->Take(&packets, wait, finished);
  for (PacketPtr& packet : packets) {
    if (Status s = Mux(*worker_pipeline_, packet.get()); s != kNoErr) return s;
  }
  if (*finished) {
    worker_pipeline_->complete = true;
    return worker_->status();
  }
  return kNoErr;
}

Status Transcoder::Run(const std::string& output_path) {
  if (!progress_.Open()) return kUserCanceled;
  const ExporterKind& kind = *request_.kind;
  const MovieInfo& info = input_.info();
  AVFormatContext* in = input_.format();

  if (Status s = NewOutputContext(kind.muxer, output_path, output_path, &output_); s != kNoErr) return s;

  if (kind.video_encoder && info.video_stream >= 0) {
    Pipeline p;
    p.type = AVMEDIA_TYPE_VIDEO;
    p.in = in->streams[info.video_stream];
    pipelines_.push_back(std::move(p));
  }
  if (kind.audio_encoder && info.audio_stream >= 0) {
    Pipeline p;
    p.type = AVMEDIA_TYPE_AUDIO;
    p.in = in->streams[info.audio_stream];
    pipelines_.push_back(std::move(p));
  }
  if (pipelines_.empty()) {
    LogMediaError("export: the exporter writes none of the movie's tracks");
    return kNothingToExport;
  }

  // The movie's own start is the output's 0 (a stream may start later than
  // 0, e.g. MPEG-TS; negative starts are codec priming and are not moved).
  const int64_t movie_start = in->start_time != AV_NOPTS_VALUE ? std::max<int64_t>(in->start_time, 0) : 0;
  const int64_t offset_us = movie_start + request_.start_us;
  range_us_ = request_.duration_us >= 0 ? request_.duration_us : info.duration_us - request_.start_us;
  for (Pipeline& p : pipelines_) {
    p.offset = av_rescale_q(offset_us, AV_TIME_BASE_Q, p.in->time_base);
    if (request_.duration_us >= 0)
      p.end = av_rescale_q(request_.duration_us, AV_TIME_BASE_Q, p.in->time_base);
    const Status s = p.type == AVMEDIA_TYPE_VIDEO ? SetUpVideo(p) : SetUpAudio(p);
    if (s != kNoErr) return s;
  }
  if (Status s = OpenAndWriteHeader(output_.get(), kind.faststart); s != kNoErr) return s;

  // With both tracks and a source to open again, audio runs beside video.
  std::vector<Pipeline*> here;
  for (Pipeline& p : pipelines_) here.push_back(&p);
  if (pipelines_.size() == 2 && request_.source) {
    worker_pipeline_ = &pipelines_[1];
    worker_ = std::make_unique<AudioWorker>(*request_.source, input_.local_only(), *worker_pipeline_,
                                            request_.start_us > 0 ? offset_us : 0,
                                            [this](Pipeline& p, AVPacket* packet) { Prepare(p, packet); });
    if (worker_->Start()) {
      here.pop_back();
    } else {
      worker_.reset();
      worker_pipeline_ = nullptr;
    }
  }
  for (unsigned i = 0; i < in->nb_streams; ++i) in->streams[i]->discard = AVDISCARD_ALL;
  for (Pipeline* p : here) p->in->discard = AVDISCARD_DEFAULT;
  if (request_.start_us > 0) {
    const int r = avformat_seek_file(in, -1, INT64_MIN, offset_us, offset_us, 0);
    if (r < 0) LogFailedCall("avformat_seek_file", r);  // decoding from the start drops the same frames
  }

  // Checked after every packet in and every packet out, so that the
  // callback keeps its pace also while encoders drain.
  auto check = [this] {
    bool finished;
    if (Status s = DrainWorker(std::chrono::milliseconds(0), &finished); s != kNoErr) return s;
    return Tick();
  };
  Lane lane(
      input_, here,
      [this, check](Pipeline& p, AVPacket* packet) {
        Prepare(p, packet);
        if (Status s = Mux(p, packet); s != kNoErr) return s;
        return check();
      },
      check);
  if (Status s = lane.Run(); s != kNoErr) return s;
  for (Pipeline* p : here) p->complete = true;
  for (bool finished = !worker_; !finished;) {
    // Waits in steps short enough to keep the callback's pace.
    if (Status s = DrainWorker(std::chrono::milliseconds(20), &finished); s != kNoErr) return s;
    if (Status s = Tick(); s != kNoErr) return s;
  }
  worker_.reset();
  if (Status s = WriteTrailer(output_.get()); s != kNoErr) return s;
  return progress_.Close() ? kNoErr : kUserCanceled;
}

}  // namespace

Status Transcode(MovieInput& input, const TranscodeRequest& request, const std::string& output_path,
                 ProgressReporter& progress) {
  InstallMediaLog();
  if (!request.kind) return kParamErr;
  Transcoder transcoder(input, request, progress);
  return transcoder.Run(output_path);
}

}  // namespace media
