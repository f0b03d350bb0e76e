// Presentation times for the pictures of an MPEG-4 (Part 2) video track
// whose container gives only decoding times, as AVI does: a copy into a
// container that keeps both (MOV) needs them, or its B-frames play out of
// order.
//
// AVI times a picture by its chunk: a decoder shows one picture per chunk,
// one chunk late where pictures are reordered. A reference picture (I, P,
// S) is shown when the next one is decoded; a B-picture as it is decoded.
// So, in decoding order, a reference's presentation time is the decoding
// time of the next reference (the last one's: the end of the pictures
// after it), and a B-picture's is its own decoding time. These are the
// times a decoder of the AVI gives its pictures.
//
// "Packed" streams hold a B-picture in the chunk of the reference after
// it, followed by a placeholder chunk of a picture that is not coded; such
// packets are split first (FFmpeg's mpeg4_unpack_bframes, which gives the
// B-picture the placeholder's place and drops the placeholder), so that
// every packet is one picture.
#ifndef PLATFORM_MEDIA_PRESENTATION_TIMES_H_
#define PLATFORM_MEDIA_PRESENTATION_TIMES_H_

#include <deque>
#include <functional>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

#include "platform/media/av_handles.h"
#include "platform/media/media.h"

namespace media {

/// Whether the packets of st need their presentation times worked out:
/// an MPEG-4 Part 2 track with B-frames whose first packet (`first`) comes
/// without one.
bool NeedsPresentationTimes(const AVStream* st, const AVPacket* first);

/// The picture type of an MPEG-4 Part 2 packet's first picture ('I', 'P',
/// 'B', 'S'), or 0 when it holds none.
char Mpeg4PictureType(const AVPacket* packet);

/// Takes a track's packets in decoding order and gives them back in the
/// same order, split into one picture each, with presentation times.
class PresentationTimes {
 public:
  struct BsfDeleter {
    void operator()(AVBSFContext* c) const { av_bsf_free(&c); }
  };

  /// -108, or -2048 when the splitter cannot be set up for st.
  Status Open(const AVStream* st);
  /// Takes packet's reference (packet is left blank); nullptr: the track
  /// ends, every packet still held becomes ready. -108 or -2048.
  Status Send(AVPacket* packet);
  /// Moves the next ready packet into out; false when none is ready.
  bool Receive(AVPacket* out);

 private:
  void Place(PacketPtr packet);
  // The held reference is shown at pts; it and the B-pictures after it
  // become ready.
  void Release(int64_t pts);

  std::unique_ptr<AVBSFContext, BsfDeleter> bsf_;
  PacketPtr split_{av_packet_alloc()};
  // The last reference not yet timed (the front, when any) and the
  // B-pictures decoded after it.
  std::deque<PacketPtr> held_;
  bool reference_held_ = false;
  int64_t frame_duration_ = 1;  // the track's time base
  std::deque<PacketPtr> ready_;
};

/// The timing of every track of an input whose packets need it, as each
/// track's first packet read tells (NeedsPresentationTimes).
class InputTimings {
 public:
  /// Takes a packet of stream `stream`; may leave it blank.
  using Take = std::function<Status(unsigned stream, AVPacket* packet)>;
  explicit InputTimings(unsigned streams) : timed_(streams), seen_(streams, false) {}

  /// Hands packet (of st, read in decoding order; left blank) to take, now
  /// or, where its track is timed, once it is. The first failing status.
  Status Pass(const AVStream* st, AVPacket* packet, const Take& take);
  /// Hands on every packet still held.
  Status Finish(const Take& take);

 private:
  Status Drain(unsigned stream, const Take& take);

  std::vector<std::unique_ptr<PresentationTimes>> timed_;
  std::vector<bool> seen_;
  PacketPtr ready_{av_packet_alloc()};
};

}  // namespace media

#endif  // PLATFORM_MEDIA_PRESENTATION_TIMES_H_
