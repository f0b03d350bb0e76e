/*
 * Joins movie pieces into one output by copying packets, without decoding or encoding them.
 * CheckPictures opens the picture pieces in turn, refuses any whose stream headers differ from the
 * first one's, and adds the output track; a sound track may follow, and only then is the header
 * written. After that each track's Reader opens its pieces afresh and moves their packets to the
 * output's time line, while JoinSegments writes whichever pending packet decodes first. The
 * closing progress call comes after the trailer.
 */
#include "platform/media/segment_join.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/media/av_handles.h"
#include "platform/media/errors.h"
#include "platform/media/media_log.h"
#include "platform/media/muxer.h"

namespace media {
namespace {

// What a decoder is told once for the whole track: pieces that differ in it
// cannot share one track.
std::string HeaderDifference(const AVCodecParameters* a, const AVCodecParameters* b) {
  if (a->codec_id != b->codec_id) return "another codec";
  if (a->width != b->width || a->height != b->height) {
    return "pictures of " + std::to_string(b->width) + "x" + std::to_string(b->height) + ", not " +
           std::to_string(a->width) + "x" + std::to_string(a->height);
  }
  if (a->format != b->format) return "another pixel format";
  // Sizes are compared first, so memcmp reads the same number of bytes from both; with no
  // extradata the pointers may be null and are not used.
  if (a->extradata_size != b->extradata_size ||
      (a->extradata_size > 0 && memcmp(a->extradata, b->extradata, size_t(a->extradata_size)) != 0)) {
    return "other stream headers (parameter sets)";
  }
  return std::string();
}

// Copies a stream's description into a new output stream.
Status AddStream(AVFormatContext* out, const AVStream* in, AVStream** added) {
  AVStream* os = avformat_new_stream(out, nullptr);
  if (!os) return kMemFullErr;
  const int r = avcodec_parameters_copy(os->codecpar, in->codecpar);
  if (r < 0) {
    LogFailedCall("avcodec_parameters_copy", r);
    return kMemFullErr;
  }
  // The tag belongs to the source container; zero lets the output's muxer choose its own.
  os->codecpar->codec_tag = 0;
  // Only a wish: writing the header may change it, which is why Reader rescales each packet to
  // out->time_base.
  os->time_base = in->time_base;
  os->avg_frame_rate = in->avg_frame_rate;
  os->sample_aspect_ratio = in->sample_aspect_ratio;
  os->disposition = in->disposition;
  for (int k = 0; k < in->nb_side_data; ++k) {
    const AVPacketSideData& side = in->side_data[k];
    uint8_t* copy = av_stream_new_side_data(os, side.type, side.size);
    if (!copy) return kMemFullErr;
    memcpy(copy, side.data, side.size);
  }
  *added = os;
  return kNoErr;
}

// One track's packets as they are read, file after file, moved to their
// place on the output's time line.
class Reader {
 public:
  Reader(std::vector<const MoviePiece*> pieces, bool picture, bool local_only)
      : pieces_(std::move(pieces)), picture_(picture), local_only_(local_only) {}

  /// The next packet, placed (output stream's time base) in *packet; false
  /// at the end of the last piece, or with *status set on a failure.
  bool Next(AVStream* out, AVPacket* packet, Status* status) {
    for (;;) {
      if (!input_) {
        if (next_ >= pieces_.size()) return false;
        // A piece starts where the lengths before it add up to, not where their packets ended:
        // after pieces of 2000000 and 3000000 the third starts at 5000000 microseconds.
        if (next_ > 0) offset_us_ += pieces_[next_ - 1]->length_us;
        if (Status s = MovieInput::Open(pieces_[next_]->source, local_only_, &input_); s != kNoErr) {
          *status = s;
          return false;
        }
        ++next_;
        const MovieInfo& info = input_->info();
        stream_ = picture_ ? info.video_stream : info.audio_stream;
        AVFormatContext* in = input_->format();
        for (unsigned i = 0; i < in->nb_streams; ++i) {
          if (int(i) != stream_) in->streams[i]->discard = AVDISCARD_ALL;
        }
      }
      AVFormatContext* in = input_->format();
      // A piece without such a stream counts as ended at once; its length still goes into the
      // offset of the next one.
      const int r = stream_ < 0 ? AVERROR_EOF : av_read_frame(in, packet);
      if (r == AVERROR_EOF) {
        // Asked before reset() destroys the input. A refused input that looks like a plain end is
        // reported as a failure instead of moving on to the next piece.
        const bool refused = input_->refused();
        input_.reset();
        if (refused) {
          *status = kCannotResolveDataRef;
          return false;
        }
        continue;
      }
      if (r < 0) {
        LogFailedCall("av_read_frame", r);
        *status = input_->refused() ? kCannotResolveDataRef : StatusFromReadError(r);
        return false;
      }
      if (packet->stream_index != stream_) {
        av_packet_unref(packet);
        continue;
      }
      const AVRational in_tb = in->streams[stream_]->time_base;
      // JoinSegments orders packets by decoding time, so the presentation time stands in for a
      // missing one.
      if (packet->dts == AV_NOPTS_VALUE) packet->dts = packet->pts;
      // The offset in the input's own units: 2000000 microseconds at 1/90000 is 180000.
      const int64_t shift = av_rescale_q(offset_us_, AV_TIME_BASE_Q, in_tb);
      if (packet->pts != AV_NOPTS_VALUE) packet->pts += shift;
      if (packet->dts != AV_NOPTS_VALUE) packet->dts += shift;
      // Taken before the rescaling below, while dts still counts in in_tb; a packet without any
      // time leaves the position as it was.
      position_us_ =
          packet->dts == AV_NOPTS_VALUE ? position_us_ : av_rescale_q(packet->dts, in_tb, AV_TIME_BASE_Q);
      av_packet_rescale_ts(packet, in_tb, out->time_base);
      packet->stream_index = out->index;
      packet->pos = -1;
      return true;
    }
  }

  /// Where the last packet read lies on the output's time line.
  int64_t position_us() const { return position_us_; }

 private:
  std::vector<const MoviePiece*> pieces_;
  bool picture_;
  bool local_only_;
  size_t next_ = 0;
  std::unique_ptr<MovieInput> input_;
  int stream_ = -1;
  int64_t offset_us_ = 0;
  int64_t position_us_ = INT64_MIN;
};

// Checks that the pieces' pictures can share one track, and adds that
// track to out from the first one.
Status CheckPictures(const std::vector<MoviePiece>& picture, bool local_only, AVFormatContext* out,
                     AVStream** track) {
  // first_par points into this input's stream, so the input has to stay open until the last
  // comparison.
  std::unique_ptr<MovieInput> first;
  const AVCodecParameters* first_par = nullptr;
  for (size_t k = 0; k < picture.size(); ++k) {
    std::unique_ptr<MovieInput> input;
    if (Status s = MovieInput::Open(picture[k].source, local_only, &input); s != kNoErr) return s;
    const int index = input->info().video_stream;
    if (index < 0) {
      LogMediaError("join: part " + std::to_string(k + 1) + " (" + picture[k].source.path +
                    ") has no picture");
      return kNothingToExport;
    }
    const AVStream* st = input->format()->streams[index];
    if (k == 0) {
      if (Status s = AddStream(out, st, track); s != kNoErr) return s;
      first_par = st->codecpar;
      first = std::move(input);
      continue;
    }
    const std::string difference = HeaderDifference(first_par, st->codecpar);
    if (!difference.empty()) {
      LogMediaError("join: part " + std::to_string(k + 1) + " (" + picture[k].source.path + ") has " +
                    difference + " than part 1: the parts cannot be joined without encoding them again");
      return kParamErr;
    }
  }
  return kNoErr;
}

}  // namespace

Status JoinSegments(const ExporterKind& kind, const std::vector<MoviePiece>& picture,
                    const std::vector<MoviePiece>* sound, bool local_only, const std::string& output_path,
                    ProgressReporter& progress) {
  InstallMediaLog();
  if (!progress.Open()) return kUserCanceled;
  if (picture.empty()) return kParamErr;
  OutputContextPtr out;
  if (Status s = NewOutputContext(kind.muxer, output_path, output_path, &out); s != kNoErr) return s;

  AVStream* picture_out = nullptr;
  if (Status s = CheckPictures(picture, local_only, out.get(), &picture_out); s != kNoErr) return s;
  AVStream* sound_out = nullptr;
  if (sound && !sound->empty()) {
    std::unique_ptr<MovieInput> input;
    if (Status s = MovieInput::Open(sound->front().source, local_only, &input); s != kNoErr) return s;
    const int index = input->info().audio_stream;
    // Sound without an audio stream is no error: sound_out stays null and the output has pictures
    // only.
    if (index >= 0) {
      if (Status s = AddStream(out.get(), input->format()->streams[index], &sound_out); s != kNoErr) return s;
    }
  }
  // Both streams have to exist by now, since they must be added before the header is written, and
  // their time bases are final only from here on.
  if (Status s = OpenAndWriteHeader(out.get(), kind.faststart); s != kNoErr) return s;

  int64_t total_us = 0;
  std::vector<const MoviePiece*> pictures;
  for (const MoviePiece& piece : picture) {
    pictures.push_back(&piece);
    total_us += piece.length_us;
  }
  Reader picture_reader(pictures, true, local_only);
  Reader sound_reader(
      sound_out ? std::vector<const MoviePiece*>{&sound->front()} : std::vector<const MoviePiece*>{}, false,
      local_only);
  struct Track {
    AVStream* out;
    Reader* reader;
    PacketPtr pending{av_packet_alloc()};
    bool has_pending = false;
    bool done = false;
    int64_t last_dts = AV_NOPTS_VALUE;
  };
  Track tracks[2] = {{picture_out, &picture_reader}, {sound_out, &sound_reader}};
  tracks[1].done = !sound_out;
  for (Track& t : tracks) {
    if (!t.pending) return kMemFullErr;
  }
  // The two tracks are written in the order of their decoding times, so
  // that the muxer never holds more than a few packets.
  for (;;) {
    Track* earliest = nullptr;
    for (Track& t : tracks) {
      if (t.done) continue;
      if (!t.has_pending) {
        // Next returns false both at the end and on a failure; only the status tells them apart.
        Status s = kNoErr;
        t.has_pending = t.reader->Next(t.out, t.pending.get(), &s);
        if (s != kNoErr) return s;
        if (!t.has_pending) {
          t.done = true;
          continue;
        }
      }
      // Compares across time bases: 45000 at 1/90000 and 24000 at 1/48000 are both half a second.
      // On such a tie the strict test keeps the picture, which comes first in tracks.
      if (!earliest || av_compare_ts(t.pending->dts, t.out->time_base, earliest->pending->dts,
                                     earliest->out->time_base) < 0) {
        earliest = &t;
      }
    }
    if (!earliest) break;
    AVPacket* packet = earliest->pending.get();
    // Offsets come from the stated piece lengths, so a piece's first decoding time can fall at or
    // before the last one written; last_dts is kept per track across pieces.
    KeepDtsIncreasing(out.get(), packet, &earliest->last_dts);
    // av_interleaved_write_frame takes over the packet's reference and leaves it blank, so pending
    // can be filled again.
    earliest->has_pending = false;
    const int r = av_interleaved_write_frame(out.get(), packet);
    if (r < 0) {
      LogFailedCall("av_interleaved_write_frame", r);
      return StatusFromMuxError(r, kNotAMovie);
    }
    // The last picture packet read sets the progress, also when sound was written: 1500000 of
    // 6000000 gives 0.25. Before the first one it is INT64_MIN, hence the test above zero.
    const int64_t at_us = picture_reader.position_us();
    if (!progress.Update(total_us > 0 && at_us > 0 ? double(at_us) / double(total_us) : 0.0))
      return kUserCanceled;
  }
  if (Status s = WriteTrailer(out.get()); s != kNoErr) return s;
  // A stop answered here still returns kUserCanceled, though the trailer is already written.
  return progress.Close() ? kNoErr : kUserCanceled;
}

}  // namespace media
