// One track's way through an export: decoder, filter graph, encoder and
// the output stream they feed, and the lane that drives the pipelines fed
// from one demuxer.
#ifndef PLATFORM_MEDIA_PIPELINE_H_
#define PLATFORM_MEDIA_PIPELINE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/media/av_handles.h"
#include "platform/media/media.h"
#include "platform/media/movie_input.h"

namespace media {

/// One track from its input stream to its output stream. A pipeline is
/// driven by one thread at a time; the fields marked below belong to the
/// muxing thread.
struct Pipeline {
  AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
  AVStream* in = nullptr;  // of the demuxer that feeds this pipeline
  CodecContextPtr decoder;
  FilterGraphPtr graph;  // built on the first decoded frame
  AVFilterContext* source = nullptr;
  AVFilterContext* sink = nullptr;
  std::string chain;  // the filters between source and sink
  CodecContextPtr encoder;
  AVStream* out = nullptr;
  int64_t offset = 0;       // subtracted from input timestamps (input time base)
  int64_t end = INT64_MAX;  // first excluded relative timestamp (input time base)
  int64_t next_pts = AV_NOPTS_VALUE;
  int64_t last_dts = AV_NOPTS_VALUE;  // output time base
  bool done = false;                  // past the end of the range
  int64_t taken_us = 0;               // the last frame filtered, on the output's time line
  // Kept by the muxing thread only.
  int64_t written_us = 0;
  bool complete = false;
};

/// Opens p's decoder for p.in with automatic threads.
Status OpenDecoder(Pipeline& p);

/// Builds p's filter graph (p.chain between a buffer source that takes
/// frames like first and a sink) once the first frame shows the decoded
/// format.
Status BuildGraph(Pipeline& p, const AVFrame* first);

/// One demuxer and the pipelines it feeds: decode, place on the output's
/// time line, filter, encode. Encoded packets go to emit; check runs between
/// packets and stops the lane with its status when non-zero.
class Lane {
 public:
  using Emit = std::function<Status(Pipeline&, AVPacket*)>;
  using Check = std::function<Status()>;
  Lane(MovieInput& input, std::vector<Pipeline*> pipelines, Emit emit, Check check)
      : input_(input), pipelines_(std::move(pipelines)), emit_(std::move(emit)), check_(std::move(check)) {}

  /// Reads everything up to the end of the input or of the range, then
  /// drains decoders, filters and encoders in that order.
  Status Run();

 private:
  Status Decode(Pipeline& p, const AVPacket* packet);
  Status TakeFrame(Pipeline& p, AVFrame* frame);
  Status Filter(Pipeline& p, AVFrame* frame);
  Status Encode(Pipeline& p, AVFrame* frame);

  MovieInput& input_;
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
