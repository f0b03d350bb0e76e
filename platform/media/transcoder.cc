#include "platform/media/transcoder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "platform/media/audio_worker.h"
#include "platform/media/av_handles.h"
#include "platform/media/channel_layout.h"
#include "platform/media/codec_closer.h"
#include "platform/media/codec_tuning.h"
#include "platform/media/errors.h"
#include "platform/media/media_log.h"
#include "platform/media/media_time.h"
#include "platform/media/muxer.h"
#include "platform/media/pipeline.h"

namespace media {
namespace {

constexpr AVPixelFormat kVideoPixelFormat = AV_PIX_FMT_YUV420P;
constexpr int kDefaultSampleRate = 48000;

// 16.16 frames per second as a rational; the NTSC rates, which 16.16
// cannot hold exactly, snap to their exact values.
AVRational FrameRateFromFixed(Fixed fixed) {
  const double fps = FixedToDouble(fixed);
  for (AVRational ntsc : {AVRational{24000, 1001}, AVRational{30000, 1001}, AVRational{60000, 1001}}) {
    if (std::fabs(fps - av_q2d(ntsc)) < 0.0005) return ntsc;
  }
  AVRational r;
  av_reduce(&r.num, &r.den, fixed, kFixedOne, INT32_MAX);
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

// The layouts of Opus's own channel mapping, by channel count (1 to 8):
// libopus lists none but refuses any other.
constexpr uint64_t kOpusLayouts[] = {
    AV_CH_LAYOUT_MONO,         AV_CH_LAYOUT_STEREO,       AV_CH_LAYOUT_SURROUND, AV_CH_LAYOUT_QUAD,
    AV_CH_LAYOUT_5POINT0_BACK, AV_CH_LAYOUT_5POINT1_BACK, AV_CH_LAYOUT_6POINT1,  AV_CH_LAYOUT_7POINT1,
};

// The layout the encoder will take for `wanted`: wanted itself, else one of
// its layouts with as many channels, else stereo, else its first. The
// filters remix into it.
bool ChooseLayout(const AVCodec* codec, const AVChannelLayout& wanted, AVChannelLayout* out) {
  if (!codec->ch_layouts && std::string(codec->name) == "libopus") {
    const int n = wanted.nb_channels;
    return av_channel_layout_from_mask(out, n >= 1 && n <= 8 ? kOpusLayouts[n - 1] : AV_CH_LAYOUT_STEREO) >=
           0;
  }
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

// Whether a video stream's frames come at one rate: its average is the
// rate its time stamps step at (a VFR stream's is lower).
bool ComesAtConstantRate(const AVStream* st) {
  const AVRational avg = st->avg_frame_rate;
  const AVRational step = st->r_frame_rate;
  if (avg.num <= 0 || avg.den <= 0 || step.num <= 0 || step.den <= 0) return false;
  return std::fabs(av_q2d(avg) / av_q2d(step) - 1) < 0.001;
}

class Transcoder {
 public:
  Transcoder(std::unique_ptr<MovieInput> input, const TranscodeRequest& request, ProgressReporter& progress)
      : input_(std::move(input)), request_(request), progress_(progress) {}
  ~Transcoder() { worker_.reset(); }  // before the pipelines it works on

  Status Run(const std::string& output_path);
  /// After a cancel: stops the worker and leaves the encoders to the
  /// closer, with the frames they hold.
  void LetGoOfEncoders();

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

  std::unique_ptr<MovieInput> input_;  // of the first span, until the lane takes it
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
  enc->thread_count = p.codec_threads;  // 0: automatic, as without a budget
  // A failed open clears enc->codec: the name is taken first.
  const char* name = enc->codec->name;
  int r = avcodec_open2(enc, enc->codec, options);
  if (r < 0) {
    LogFailedCall("avcodec_open2", r, name);
    return StatusFromEncoderError(r);
  }
  p.out = avformat_new_stream(output_.get(), nullptr);
  if (!p.out) return kMemFullErr;
  r = avcodec_parameters_from_context(p.out->codecpar, enc);
  if (r < 0) {
    LogFailedCall("avcodec_parameters_from_context", r, name);
    return kMemFullErr;
  }
  p.out->time_base = enc->time_base;  // a hint; the muxer may change it
  if (p.type == AVMEDIA_TYPE_VIDEO) {
    // A rate is declared (Matroska writes it as every frame's duration, the
    // only one its blocks carry, which readers take for the last frame's)
    // when the frames come at it: made to it, or a source's at a constant
    // rate. Frames of a VFR source keep their own times, which the average
    // rate would contradict.
    if (p.video.frame_rate.num > 0 || ComesAtConstantRate(p.in)) p.out->avg_frame_rate = enc->framerate;
    p.out->sample_aspect_ratio = enc->sample_aspect_ratio;
  }
  return kNoErr;
}

Status Transcoder::SetUpVideo(Pipeline& p) {
  const ExporterKind& kind = *request_.kind;
  const ExportSettings& settings = request_.settings;
  const AVCodec* codec = avcodec_find_encoder_by_name(kind.video_encoder);
  if (!codec) {
    LogMediaError(std::string("no encoder ") + kind.video_encoder);
    return kEncoderFailed;
  }

  // The picture as it is shown: a display rotation of a quarter turn
  // swaps its sides (and the pixel aspect with them).
  const bool turned = DisplayRotation(p.in) % 180 != 0;
  int width = turned ? p.in->codecpar->height : p.in->codecpar->width;
  int height = turned ? p.in->codecpar->width : p.in->codecpar->height;
  AVRational sar = av_guess_sample_aspect_ratio(input_->format(), p.in, nullptr);
  if (turned && sar.num > 0 && sar.den > 0) sar = av_inv_q(sar);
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

  // The rate the encoder is told of, as the FFmpeg command guesses it (the
  // average of a VFR source is no rate of its frames); frames keep their
  // own times unless a rate is asked for.
  AVRational frame_rate = av_guess_frame_rate(input_->format(), p.in, nullptr);
  AVRational time_base = p.in->time_base;
  p.video = VideoFilterSpec();
  if (settings.frame_rate > 0) {
    frame_rate = FrameRateFromFixed(settings.frame_rate);
    time_base = av_inv_q(frame_rate);
    p.video.frame_rate = frame_rate;
  }
  p.video.width = width;
  p.video.height = height;
  p.video.square_pixels = resized;
  p.video.pixel_format = kVideoPixelFormat;
  // The labels come from the first span's stream; the chain, planned on
  // each span's first frame, converts to what they say.
  VideoFilterSpec target = p.video;
  target.rotation = DisplayRotation(p.in);
  const VideoFilterPlan plan = PlanVideoFilters(VideoFilterSourceOf(*p.in->codecpar), target);

  p.encoder.reset(avcodec_alloc_context3(codec));
  if (!p.encoder) return kMemFullErr;
  AVCodecContext* enc = p.encoder.get();
  enc->width = width;
  enc->height = height;
  enc->pix_fmt = kVideoPixelFormat;
  enc->sample_aspect_ratio = sar;
  enc->time_base = time_base;
  enc->field_order = AV_FIELD_PROGRESSIVE;
  enc->color_primaries = plan.colour.primaries;
  enc->color_trc = plan.colour.transfer;
  enc->colorspace = plan.colour.matrix;
  enc->color_range = plan.colour.range;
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
  enc->sample_fmt = EncoderSampleFormat(codec);
  enc->time_base = AVRational{1, enc->sample_rate};
  return OpenEncoder(p, nullptr);
}

void Transcoder::Prepare(Pipeline& p, AVPacket* packet) {
  // The video encoders leave packets without a duration; the ISO muxers
  // take the last sample's from its packet (else from a declared rate), and
  // one of 0 puts the last frame past the end of the track.
  const AVRational rate = p.encoder->framerate;
  if (p.type == AVMEDIA_TYPE_VIDEO && packet->duration <= 0 && rate.num > 0 && rate.den > 0)
    packet->duration = std::max<int64_t>(FrameDuration(rate, p.encoder->time_base), 1);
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
    return StatusFromMuxError(r, kEncoderFailed);  // the packets are the encoders'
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

void Transcoder::LetGoOfEncoders() {
  worker_.reset();
  for (Pipeline& p : pipelines_) CloseLater(std::move(p.encoder));
}

Status Transcoder::Run(const std::string& output_path) {
  if (!progress_.Open()) return kUserCanceled;
  const ExporterKind& kind = *request_.kind;
  if (request_.settings.frame_rate > (kMaxFrameRate << 16)) {
    LogMediaError("export: a frame rate of " + std::to_string(request_.settings.frame_rate / kFixedOne) +
                  " per second is more than " + std::to_string(kMaxFrameRate));
    return kParamErr;
  }
  const std::vector<Span> spans = SpansOf(*request_.pieces, request_.start_us, request_.duration_us);
  if (spans.empty()) {
    LogMediaError("export: the range holds nothing of the movie");
    return kParamErr;
  }
  if (!input_) {
    if (Status s = MovieInput::Open(spans.front().piece->source, request_.local_only, &input_); s != kNoErr)
      return s;
  }
  const MovieInfo& info = input_->info();
  AVFormatContext* in = input_->format();

  if (Status s = NewOutputContext(kind.muxer, output_path, output_path, &output_); s != kNoErr) return s;

  // A decoder takes the codecs' count unless it was given one of its own.
  const int decoder_threads =
      request_.decoder_threads > 0 ? request_.decoder_threads : request_.codec_threads;
  if (kind.video_encoder && info.video_stream >= 0) {
    Pipeline p;
    p.type = AVMEDIA_TYPE_VIDEO;
    p.codec_threads = request_.codec_threads;
    p.decoder_threads = decoder_threads;
    p.in = in->streams[info.video_stream];
    pipelines_.push_back(std::move(p));
  }
  if (kind.audio_encoder && info.audio_stream >= 0) {
    Pipeline p;
    p.type = AVMEDIA_TYPE_AUDIO;
    p.codec_threads = request_.codec_threads;
    p.decoder_threads = decoder_threads;
    p.in = in->streams[info.audio_stream];
    pipelines_.push_back(std::move(p));
  }
  if (pipelines_.empty()) {
    LogMediaError("export: the exporter writes none of the movie's tracks");
    return kNothingToExport;
  }
  range_us_ = 0;
  for (const Span& span : spans) range_us_ += span.expected_end_us - span.in_us;
  // Encoders take the first span's formats; later spans are converted.
  for (Pipeline& p : pipelines_) {
    const Status s = p.type == AVMEDIA_TYPE_VIDEO ? SetUpVideo(p) : SetUpAudio(p);
    if (s != kNoErr) return s;
  }
  if (Status s = OpenAndWriteHeader(output_.get(), kind.faststart); s != kNoErr) return s;

  // With both tracks, audio runs beside video on demuxers of its own.
  std::vector<Pipeline*> here;
  for (Pipeline& p : pipelines_) here.push_back(&p);
  if (pipelines_.size() == 2 && request_.audio_thread) {
    worker_pipeline_ = &pipelines_[1];
    worker_ = std::make_unique<AudioWorker>(spans, request_.local_only, *worker_pipeline_,
                                            [this](Pipeline& p, AVPacket* packet) { Prepare(p, packet); });
    if (worker_->Start()) {
      here.pop_back();
    } else {
      worker_.reset();
      worker_pipeline_ = nullptr;
    }
  }

  // Checked after every packet in and every packet out, so that the
  // callback keeps its pace also while encoders drain.
  auto check = [this] {
    bool finished;
    if (Status s = DrainWorker(std::chrono::milliseconds(0), &finished); s != kNoErr) return s;
    return Tick();
  };
  Lane lane(
      spans, request_.local_only, std::move(input_), here,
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

Status Transcode(std::unique_ptr<MovieInput> first_input, const TranscodeRequest& request,
                 const std::string& output_path, ProgressReporter& progress) {
  InstallMediaLog();
  if (!request.kind || !request.pieces) return kParamErr;
  Transcoder transcoder(std::move(first_input), request, progress);
  const Status s = transcoder.Run(output_path);
  if (s == kUserCanceled) transcoder.LetGoOfEncoders();
  return s;
}

}  // namespace media
