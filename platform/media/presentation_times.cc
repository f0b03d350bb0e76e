/*
 * Gives presentation times to MPEG-4 video whose packets carry decoding times alone. InputTimings
 * decides at a stream's first packet whether to route it through a PresentationTimes; other
 * streams go straight to the callback. Send splits packed B-pictures with a bitstream filter,
 * Place times the pictures and Receive hands them on in decoding order. A reference waits in
 * held_, with the B-pictures behind it, until the next one arrives, so Finish must follow the last
 * packet to let the rest out.
 */
#include "platform/media/presentation_times.h"

#include <algorithm>

#include "platform/media/errors.h"
#include "platform/media/media_log.h"
#include "platform/media/media_time.h"

namespace media {

// A video_delay of 0 means pictures are shown in decoding order, so there is nothing to work out.
bool NeedsPresentationTimes(const AVStream* st, const AVPacket* first) {
  return st->codecpar->codec_id == AV_CODEC_ID_MPEG4 && st->codecpar->video_delay > 0 &&
         first->pts == AV_NOPTS_VALUE && first->dts != AV_NOPTS_VALUE;
}

// A picture (VOP) starts with the start code 00 00 01 B6; the two bits
// after it are its coding type: 0 I, 1 P, 2 B, 3 S (a P with global motion).
char Mpeg4PictureType(const AVPacket* packet) {
  // The loop stops where the type byte would fall outside the packet. A type byte of 0x80 gives
  // index 2, a B.
  const uint8_t* d = packet->data;
  for (int i = 0; i + 4 < packet->size; ++i) {
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == 0xB6) return "IPBS"[d[i + 4] >> 6];
  }
  return 0;
}

Status PresentationTimes::Open(const AVStream* st) {
  if (!split_) return kMemFullErr;
  const AVBitStreamFilter* filter = av_bsf_get_by_name("mpeg4_unpack_bframes");
  if (!filter) {
    LogMediaError("no mpeg4_unpack_bframes bitstream filter");
    return kNotAMovie;
  }
  AVBSFContext* bsf = nullptr;
  int r = av_bsf_alloc(filter, &bsf);
  if (r < 0) return StatusFromReadError(r);
  bsf_.reset(bsf);
  r = avcodec_parameters_copy(bsf->par_in, st->codecpar);
  if (r >= 0) {
    bsf->time_base_in = st->time_base;
    r = av_bsf_init(bsf);
  }
  if (r < 0) {
    LogFailedCall("av_bsf_init", r, "mpeg4_unpack_bframes");
    return StatusFromReadError(r);
  }
  // At least 1, so that the last picture is shown after its decoding time.
  frame_duration_ = std::max<int64_t>(FrameDuration(st->avg_frame_rate, st->time_base), 1);
  return kNoErr;
}

// held_ is either empty or starts with the reference, since Place adds packets only behind one.
void PresentationTimes::Release(int64_t pts) {
  if (reference_held_) held_.front()->pts = pts;
  reference_held_ = false;
  for (PacketPtr& p : held_) ready_.push_back(std::move(p));
  held_.clear();
}

void PresentationTimes::Place(PacketPtr packet) {
  // Without a decoding time a packet keeps its place and its (missing)
  // times.
  const bool untimed = packet->dts == AV_NOPTS_VALUE;
  const char type = Mpeg4PictureType(packet.get());
  // A split B-picture takes the flags of the placeholder it replaces, which
  // AVI's index may call a key frame: only an I-picture is one.
  if (type == 'I') {
    packet->flags |= AV_PKT_FLAG_KEY;
  } else {
    packet->flags &= ~AV_PKT_FLAG_KEY;
  }
  if (untimed || type == 'B') {
    if (!untimed) packet->pts = packet->dts;
    if (reference_held_) {
      held_.push_back(std::move(packet));
    } else {
      ready_.push_back(std::move(packet));
    }
    return;
  }
  Release(packet->dts);
  held_.push_back(std::move(packet));
  reference_held_ = true;
}

Status PresentationTimes::Send(AVPacket* packet) {
  if (packet && packet->size == 0 && packet->side_data_elems == 0) {
    av_packet_unref(packet);  // holds no picture (and would end the filter's input)
    return kNoErr;
  }
  int r = av_bsf_send_packet(bsf_.get(), packet);
  if (r < 0) {
    LogFailedCall("av_bsf_send_packet", r, "mpeg4_unpack_bframes");
    return StatusFromReadError(r);
  }
  for (;;) {
    r = av_bsf_receive_packet(bsf_.get(), split_.get());
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
    if (r < 0) {
      LogFailedCall("av_bsf_receive_packet", r, "mpeg4_unpack_bframes");
      return StatusFromReadError(r);
    }
    PacketPtr p(av_packet_alloc());
    if (!p) return kMemFullErr;
    av_packet_move_ref(p.get(), split_.get());
    Place(std::move(p));
  }
  if (!packet && !held_.empty()) {
    // The last reference is shown after the B-pictures decoded after it.
    const AVPacket* last = held_.back().get();
    // The time is computed before Release moves the packet away: P 4 with a duration of 1 is shown
    // at 5.
    Release(last->dts + (last->duration > 0 ? last->duration : frame_duration_));
  }
  return kNoErr;
}

bool PresentationTimes::Receive(AVPacket* out) {
  if (ready_.empty()) return false;
  av_packet_move_ref(out, ready_.front().get());
  ready_.pop_front();
  return true;
}

Status InputTimings::Drain(unsigned stream, const Take& take) {
  while (timed_[stream]->Receive(ready_.get())) {
    const Status s = take(stream, ready_.get());
    // Comes before the status check because Receive moves into ready_ without freeing what it
    // holds.
    av_packet_unref(ready_.get());
    if (s != kNoErr) return s;
  }
  return kNoErr;
}

Status InputTimings::Pass(const AVStream* st, AVPacket* packet, const Take& take) {
  if (!ready_) return kMemFullErr;
  const unsigned stream = unsigned(st->index);
  if (!seen_[stream] && NeedsPresentationTimes(st, packet)) {
    timed_[stream] = std::make_unique<PresentationTimes>();
    if (Status s = timed_[stream]->Open(st); s != kNoErr) return s;
  }
  seen_[stream] = true;
  if (!timed_[stream]) return take(stream, packet);
  // One packet in may give take none or several: a reference is held back, and the next one frees
  // it with its B-pictures.
  if (Status s = timed_[stream]->Send(packet); s != kNoErr) return s;
  return Drain(stream, take);
}

Status InputTimings::Finish(const Take& take) {
  for (unsigned i = 0; i < timed_.size(); ++i) {
    if (!timed_[i]) continue;
    if (Status s = timed_[i]->Send(nullptr); s != kNoErr) return s;
    if (Status s = Drain(i, take); s != kNoErr) return s;
  }
  return kNoErr;
}

}  // namespace media
