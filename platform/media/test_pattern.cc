/*
 * Generates a sample movie from FFmpeg's own source filters, without any input file. Each wanted
 * track is a filter graph feeding an encoder, and both encoders feed one muxer. Run sets up the
 * tracks, writes the header, then repeatedly pumps the track that is furthest behind until both
 * have ended and been flushed; the trailer and the commit of the output file come last. Every
 * failing step goes through Fail, which fills the caller's error text and the log.
 */
#include "platform/media/test_pattern.h"

#include <cstdio>
#include <memory>
#include <vector>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/pixdesc.h>
}

#include "platform/media/av_handles.h"
#include "platform/media/channel_layout.h"
#include "platform/media/media_log.h"
#include "platform/media/muxer.h"
#include "platform/media/output_file.h"

namespace media {
namespace {

std::string AvError(int r) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(r, text, sizeof text);
  return text;
}

// One generated track: a source filter chain ending in a sink, and its
// encoder.
struct Track {
  FilterGraphPtr graph;
  // Belongs to graph and goes with it, as stream belongs to the output context.
  AVFilterContext* sink = nullptr;
  CodecContextPtr encoder;
  AVStream* stream = nullptr;
  // Where the track's next frame should start; Run compares it across the tracks to choose which
  // one to pump.
  int64_t next_pts = 0;  // encoder time base
  bool done = false;
};

class Writer {
 public:
  // Keeps a reference and a pointer, so both arguments must outlive the writer, and error must not
  // be null.
  Writer(const TestPatternOptions& o, std::string* error) : o_(o), error_(error) {}
  bool Run(const std::string& path);

 private:
  // Returns false in both forms, so that callers can report and leave in one statement.
  bool Fail(const std::string& what, int r) {
    *error_ = what + ": " + AvError(r);
    LogFailedCall(what.c_str(), r);
    return false;
  }
  bool Fail(const std::string& what) {
    *error_ = what;
    LogMediaError(what);
    return false;
  }
  const AVCodec* PickEncoder(const std::string& name, AVCodecID preferred, AVCodecID fallback);
  bool MakeGraph(Track& t, const std::string& description, bool video);
  bool OpenEncoder(Track& t);
  bool Pump(Track& t);
  bool Drain(Track& t, const AVFrame* frame);

  const TestPatternOptions& o_;
  std::string* error_;
  OutputContextPtr out_;
  Track video_;
  Track audio_;
  FramePtr frame_{av_frame_alloc()};
  PacketPtr packet_{av_packet_alloc()};
};

// A name given in the options wins outright, and an unknown one yields null instead of a
// substitute. Otherwise the preferred codec is used if the container takes it and an encoder for
// it is built in, else the fallback.
const AVCodec* Writer::PickEncoder(const std::string& name, AVCodecID preferred, AVCodecID fallback) {
  if (!name.empty()) return avcodec_find_encoder_by_name(name.c_str());
  // Sound-only containers (WAV, AIFF) take their own codec: AAC in WAV
  // is legal but barely readable.
  const bool movie_container = out_->oformat->video_codec != AV_CODEC_ID_NONE;
  // The query returns a negative value when the muxer cannot tell, so only an exact 1 counts as
  // support.
  if (movie_container && avformat_query_codec(out_->oformat, preferred, FF_COMPLIANCE_NORMAL) == 1) {
    if (const AVCodec* c = avcodec_find_encoder(preferred)) return c;
  }
  return fallback == AV_CODEC_ID_NONE ? nullptr : avcodec_find_encoder(fallback);
}

// Builds description into a chain that ends in t.sink. The description leaves its last output
// unlabelled, which the parser treats as "out".
bool Writer::MakeGraph(Track& t, const std::string& description, bool video) {
  t.graph.reset(avfilter_graph_alloc());
  if (!t.graph) return Fail("avfilter_graph_alloc", AVERROR(ENOMEM));
  int r = avfilter_graph_create_filter(&t.sink, avfilter_get_by_name(video ? "buffersink" : "abuffersink"),
                                       "out", nullptr, nullptr, t.graph.get());
  if (r < 0) return Fail("avfilter_graph_create_filter", r);
  FilterInOutPtr inputs(avfilter_inout_alloc());
  if (!inputs) return Fail("avfilter_inout_alloc", AVERROR(ENOMEM));
  // Named from the parser's side: the sink's open input is what the chain's "out" gets linked to.
  // The list frees its names, hence the av_strdup.
  inputs->name = av_strdup("out");
  inputs->filter_ctx = t.sink;
  // The parser takes over the lists and hands back what it left unlinked, so both are freed here
  // whether it succeeds or not.
  AVFilterInOut* in_list = inputs.release();
  AVFilterInOut* out_list = nullptr;
  r = avfilter_graph_parse_ptr(t.graph.get(), description.c_str(), &in_list, &out_list, nullptr);
  avfilter_inout_free(&in_list);
  avfilter_inout_free(&out_list);
  if (r < 0) return Fail("avfilter_graph_parse_ptr(" + description + ")", r);
  // Negotiates formats and sets the link properties; the sink's time base, which Pump reads, is
  // valid only after this.
  r = avfilter_graph_config(t.graph.get(), nullptr);
  if (r < 0) return Fail("avfilter_graph_config(" + description + ")", r);
  return true;
}

// Opens the encoder that Run has configured and adds its stream to the output. Must run before the
// header is written, which needs all streams and their parameters.
bool Writer::OpenEncoder(Track& t) {
  AVCodecContext* enc = t.encoder.get();
  // Such containers keep the codec headers once, outside the packets; the encoder must know before
  // it is opened.
  if (out_->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  enc->thread_count = 0;
  // A failed open clears enc->codec.
  const AVCodec* codec = enc->codec;
  int r = avcodec_open2(enc, codec, nullptr);
  if (r < 0) return Fail(std::string("avcodec_open2(") + codec->name + ")", r);
  t.stream = avformat_new_stream(out_.get(), nullptr);
  if (!t.stream) return Fail("avformat_new_stream", AVERROR(ENOMEM));
  // Copied after the open, because opening fills in the codec headers and the frame size.
  r = avcodec_parameters_from_context(t.stream->codecpar, enc);
  if (r < 0) return Fail("avcodec_parameters_from_context", r);
  // Only a request: the muxer may choose another time base when the header is written, which is
  // why Drain rescales.
  t.stream->time_base = enc->time_base;
  if (enc->codec_type == AVMEDIA_TYPE_VIDEO) t.stream->avg_frame_rate = enc->framerate;
  return true;
}

// Sends one frame, or null to flush, then muxes every packet that is ready. Emptying the encoder
// on each call keeps the next send from being turned away with EAGAIN.
bool Writer::Drain(Track& t, const AVFrame* frame) {
  int r = avcodec_send_frame(t.encoder.get(), frame);
  if (r < 0 && r != AVERROR_EOF) return Fail("avcodec_send_frame", r);
  for (;;) {
    r = avcodec_receive_packet(t.encoder.get(), packet_.get());
    // Both are normal ends: the encoder wants another frame, or the flush is complete.
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) return Fail("avcodec_receive_packet", r);
    // With a 1/30 encoder and a stream at 1/15360, for instance, pts 1 becomes 512.
    av_packet_rescale_ts(packet_.get(), t.encoder->time_base, t.stream->time_base);
    packet_->stream_index = t.stream->index;
    // Takes over the packet's reference and leaves packet_ blank, ready for the next receive.
    r = av_interleaved_write_frame(out_.get(), packet_.get());
    if (r < 0) return Fail("av_interleaved_write_frame", r);
  }
}

// Moves one frame from the track's filters to its encoder, or flushes the
// encoder once the source has ended.
bool Writer::Pump(Track& t) {
  int r = av_buffersink_get_frame(t.sink, frame_.get());
  if (r == AVERROR_EOF) {
    t.done = true;
    return Drain(t, nullptr);
  }
  if (r < 0) return Fail("av_buffersink_get_frame", r);
  frame_->pts = av_rescale_q(frame_->pts, av_buffersink_get_time_base(t.sink), t.encoder->time_base);
  // Clears any picture type set by the filters, which the encoder could take as a demand for that
  // type.
  frame_->pict_type = AV_PICTURE_TYPE_NONE;
  // Audio ticks are samples and video ticks are frames: a sound frame at pts 1024 with 1024
  // samples leads to 2048, a picture at 5 to 6.
  t.next_pts = frame_->pts + (t.encoder->codec_type == AVMEDIA_TYPE_AUDIO ? frame_->nb_samples : 1);
  const bool ok = Drain(t, frame_.get());
  // The encoder holds its own reference if it needs the data; frame_ must be empty before the sink
  // fills it again.
  av_frame_unref(frame_.get());
  return ok;
}

bool Writer::Run(const std::string& path) {
  if (!frame_ || !packet_) return Fail("out of memory");
  if (o_.duration_s <= 0 || (!o_.video && !o_.audio)) return Fail("nothing to generate");
  std::unique_ptr<files::OutputFile> file;
  std::string why;
  if (Status s = CreateOutputFile(path, &file, &why); s != kNoErr)
    return Fail("cannot create " + path + (why.empty() ? " (" + std::to_string(s) + ")" : ": " + why));
  // Data goes to the temporary path, while the container is chosen by the extension of the final
  // one.
  if (NewOutputContext(nullptr, file->temp_path(), path, &out_) != kNoErr)
    return Fail("no container format for the name " + path + " (name it .mov, .mp4, .mkv, .webm, .wav, ...)");

  char description[512];
  if (o_.video) {
    const AVCodec* codec = PickEncoder(o_.video_encoder, AV_CODEC_ID_H264, out_->oformat->video_codec);
    // The type is checked too, since a name from the options may belong to an encoder of another
    // kind.
    if (!codec || codec->type != AVMEDIA_TYPE_VIDEO) return Fail("no video encoder for " + path);
    video_.encoder.reset(avcodec_alloc_context3(codec));
    if (!video_.encoder) return Fail("avcodec_alloc_context3", AVERROR(ENOMEM));
    AVCodecContext* enc = video_.encoder.get();
    const AVPixelFormat pix_fmt = codec->pix_fmts ? codec->pix_fmts[0] : AV_PIX_FMT_YUV420P;
    enc->pix_fmt = pix_fmt;
    // Prefers 4:2:0 wherever the encoder lists it; otherwise its first format stands.
    for (const AVPixelFormat* f = codec->pix_fmts; f && *f != AV_PIX_FMT_NONE; ++f) {
      if (*f == AV_PIX_FMT_YUV420P) enc->pix_fmt = AV_PIX_FMT_YUV420P;
    }
    enc->width = o_.width;
    enc->height = o_.height;
    enc->framerate = AVRational{o_.frame_rate_num, o_.frame_rate_den};
    // One tick per frame, which is what lets Pump add 1 for each picture.
    enc->time_base = av_inv_q(enc->framerate);
    enc->sample_aspect_ratio = AVRational{1, 1};
    if (o_.key_frame_interval > 0) enc->gop_size = o_.key_frame_interval;
    // The closing format filter delivers exactly the encoder's pixel format, as nothing converts
    // frames between sink and encoder.
    snprintf(description, sizeof description,
             "testsrc2=size=%dx%d:rate=%d/%d:duration=%.6f,format=pix_fmts=%s", o_.width, o_.height,
             o_.frame_rate_num, o_.frame_rate_den, o_.duration_s, av_get_pix_fmt_name(enc->pix_fmt));
    if (!MakeGraph(video_, description, true) || !OpenEncoder(video_)) return false;
  }
  if (o_.audio) {
    const AVCodec* codec = PickEncoder(o_.audio_encoder, AV_CODEC_ID_AAC, out_->oformat->audio_codec);
    if (!codec || codec->type != AVMEDIA_TYPE_AUDIO) return Fail("no audio encoder for " + path);
    audio_.encoder.reset(avcodec_alloc_context3(codec));
    if (!audio_.encoder) return Fail("avcodec_alloc_context3", AVERROR(ENOMEM));
    AVCodecContext* enc = audio_.encoder.get();
    enc->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
    enc->sample_rate = o_.sample_rate;
    av_channel_layout_default(&enc->ch_layout, o_.channels);
    enc->time_base = AVRational{1, o_.sample_rate};
    // A tone that beeps once a second, so that silence would show.
    snprintf(description, sizeof description,
             "sine=frequency=440:beep_factor=2:sample_rate=%d:duration=%.6f,"
             "aformat=sample_fmts=%s:sample_rates=%d:channel_layouts=%s",
             o_.sample_rate, o_.duration_s, av_get_sample_fmt_name(enc->sample_fmt), o_.sample_rate,
             LayoutName(enc->ch_layout).c_str());
    if (!MakeGraph(audio_, description, false) || !OpenEncoder(audio_)) return false;
    // Encoders with a fixed frame size need the sink to cut the sound to it. The size is known
    // only once the encoder is open, so this follows OpenEncoder.
    if (!(codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) && enc->frame_size > 0) {
      av_buffersink_set_frame_size(audio_.sink, unsigned(enc->frame_size));
    }
  }
  if (OpenAndWriteHeader(out_.get(), o_.faststart) != kNoErr)
    return Fail("cannot write the header of " + path);

  // Pumping the earliest track keeps the two interleaved: with video at 1 (of 1/30 s, 33 ms) and
  // sound at 2048 (of 1/48000 s, 43 ms), video goes next. On a tie video goes first.
  for (;;) {
    Track* next = nullptr;
    for (Track* t : {&video_, &audio_}) {
      // A track without an encoder was not asked for.
      if (!t->encoder || t->done) continue;
      if (!next ||
          av_compare_ts(t->next_pts, t->encoder->time_base, next->next_pts, next->encoder->time_base) < 0) {
        next = t;
      }
    }
    if (!next) break;
    if (!Pump(*next)) return false;
  }
  if (WriteTrailer(out_.get()) != kNoErr) return Fail("cannot finish " + path);
  // The muxer is let go before Commit, so that it no longer has the file when that is put in
  // place.
  out_.reset();
  if (file->Commit(&why) != 0) return Fail("cannot put the file at " + path + ": " + why);
  return true;
}

}  // namespace

bool WriteTestPatternMovie(const std::string& path, const TestPatternOptions& options, std::string* error) {
  InstallMediaLog();
  std::string ignored;
  // Fail writes through the pointer unconditionally, so a null error is replaced by a local
  // string.
  Writer writer(options, error ? error : &ignored);
  return writer.Run(path);
}

}  // namespace media
