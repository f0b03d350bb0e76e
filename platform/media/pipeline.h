// One track's way through an export: decoder, filter graph (the picture's)
// or sound converter, encoder and the output stream they feed, and the lane that drives the pipelines fed
// from one demuxer after the other, one for each span of the movie.
#ifndef PLATFORM_MEDIA_PIPELINE_H_
#define PLATFORM_MEDIA_PIPELINE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/media/av_handles.h"
#include "platform/media/media.h"
#include "platform/media/movie_input.h"
#include "platform/media/sound_converter.h"
#include "platform/media/video_filters.h"

namespace media {

/// A part of a piece of the movie that an export plays, and where it goes
/// on the output's time line. Times in microseconds.
struct Span {
  const MoviePiece* piece = nullptr;
  int64_t in_us = 0;            // on the piece's source's time line
  int64_t out_us = INT64_MAX;   // first time left out, same time line
  int64_t expected_end_us = 0;  // where the headers say the span's media ends
  int64_t at_us = 0;            // the output time of in_us
};

/// The spans of [start_us, start_us + duration_us) of a movie made of
/// pieces (duration_us < 0: to the end), with start_us counted from the
/// movie's start.
std::vector<Span> SpansOf(const std::vector<MoviePiece>& pieces, int64_t start_us, int64_t duration_us);

/// One track from its input stream to its output stream. A pipeline is
/// driven by one thread at a time; the fields marked below belong to the
/// muxing thread.
struct Pipeline {
  AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
  AVStream* in = nullptr;  // of the demuxer of the current span; null: none there
  CodecContextPtr decoder;
  int codec_threads = 0;    // of the encoder (0: its own count)
  int decoder_threads = 0;  // of the decoder (0: its own count)
  // Built on the first decoded frame of a span: the picture's filter graph,
  // the sound's converter.
  FilterGraphPtr graph;
  AVFilterContext* source = nullptr;
  AVFilterContext* sink = nullptr;
  std::unique_ptr<SoundConverter> sound;
  AVRational filtered_time_base{0, 1};  // of the frames that come out of either
  VideoFilterSpec video;                // video: what the filters do (the rotation per span)
  CodecContextPtr encoder;
  AVStream* out = nullptr;
  // The current span, in the input stream's time base.
  int64_t offset = 0;       // subtracted from input timestamps
  int64_t end = INT64_MAX;  // first excluded relative timestamp
  int64_t at = 0;           // added after: the span's place on the output
  int64_t next_pts = AV_NOPTS_VALUE;
  int64_t read_end_us = INT64_MIN;     // the end of the last packet read (PacketEndUs)
  int64_t graph_end = AV_NOPTS_VALUE;  // the end of the last frame filtered, graph input time base
  bool done = false;                   // past the end of the span
  int64_t taken_us = 0;                // the last frame filtered, on the output's time line
  int64_t frames_out = 0;              // filtered frames encoded
  FramePtr first;                      // video: the first frame filtered, for a rate that keeps none
  bool without_rate = false;           // the graph leaves the rate alone
  int64_t last_dts = AV_NOPTS_VALUE;   // output time base
  // Audio: where the sound filtered so far ends, in samples at sound_rate
  // (0: nothing yet).
  int sound_rate = 0;
  int64_t sound_end = 0;
  // Video: the durations of the pictures in the encoder, by their pts
  // (encoder time base), and the pts of the last one sent.
  std::map<int64_t, int64_t> durations;
  int64_t last_sent_pts = AV_NOPTS_VALUE;
  // Kept by the muxing thread only.
  int64_t written_us = 0;
  bool complete = false;
};

/// Opens p's decoder for p.in with automatic threads.
Status OpenDecoder(Pipeline& p);

/// The demuxers and the pipelines they feed, span after span: decode, place
/// on the output's time line, filter, encode. Encoded packets go to emit;
/// check runs between packets and stops the lane with its status when
/// non-zero.
class Lane {
 public:
  using Emit = std::function<Status(Pipeline&, AVPacket*)>;
  using Check = std::function<Status()>;
  /// first (may be null) is the demuxer of the first span's piece, opened
  /// and unread; every other span's piece is opened as the lane reaches it.
  Lane(std::vector<Span> spans, bool local_only, std::unique_ptr<MovieInput> first,
       std::vector<Pipeline*> pipelines, Emit emit, Check check);

  /// Reads every span, then drains filters and encoders. -36 when a span's
  /// media (its longest track read; the picture, when the movie has one)
  /// ends more than a frame before its headers say (the log says where).
  Status Run();

 private:
  Status RunSpan(const Span& span, MovieInput& input);
  Status EndGraph(Pipeline& p, bool last_span);
  Status Decode(Pipeline& p, const AVPacket* packet);
  Status TakeFrame(Pipeline& p, AVFrame* frame);
  Status FillSilence(Pipeline& p, const AVFrame& like, int64_t until);
  Status BuildGraph(Pipeline& p, const AVFrame* first);
  Status Filter(Pipeline& p, AVFrame* frame);
  Status Drain(Pipeline& p);
  Status Encode(Pipeline& p, AVFrame* frame);

  std::vector<Span> spans_;
  bool local_only_;
  std::unique_ptr<MovieInput> first_;
  std::vector<Pipeline*> pipelines_;
  Emit emit_;
  Check check_;
  FramePtr frame_{av_frame_alloc()};
  FramePtr filtered_{av_frame_alloc()};
  PacketPtr packet_{av_packet_alloc()};
  PacketPtr encoded_{av_packet_alloc()};
};

}  // namespace media

#endif  // PLATFORM_MEDIA_PIPELINE_H_
