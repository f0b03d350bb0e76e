#include "platform/media/flattener.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/av_handles.h"
#include "platform/media/edit_list.h"
#include "platform/media/errors.h"
#include "platform/media/header_first.h"
#include "platform/media/header_room.h"
#include "platform/media/media_log.h"
#include "platform/media/media_time.h"
#include "platform/media/muxer.h"
#include "platform/media/presentation_times.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace media {
namespace {

// Codecs the MOV muxer has a tag for but takes only in MP4 files (AV1
// also in AVIF): its header would fail with no more than "invalid
// argument".
bool OnlyInMp4(AVCodecID id) {
  return id == AV_CODEC_ID_VP9 || id == AV_CODEC_ID_AV1 || id == AV_CODEC_ID_FLAC || id == AV_CODEC_ID_OPUS ||
         id == AV_CODEC_ID_TRUEHD;
}

std::string TrackName(unsigned index, const AVCodecParameters* par) {
  const char* type = av_get_media_type_string(par->codec_type);
  return "track " + std::to_string(index) + " (" + (type ? type : "unknown") + ", " +
         avcodec_get_name(par->codec_id) + ")";
}

bool MovHolds(const AVOutputFormat* mov, const AVCodecParameters* par) {
  return par->codec_id != AV_CODEC_ID_NONE && !OnlyInMp4(par->codec_id) &&
         avformat_query_codec(mov, par->codec_id, FF_COMPLIANCE_NORMAL) == 1;
}

// What a flatten does with one track of the source.
enum class TrackFate {
  kCopy,       // its packets, into a track of its own
  kRecreated,  // the muxer writes it again from what it describes: a
               // chapter list's text track from the chapters, a timecode
               // track from the picture's timecode
  kCover,      // cover art: one picture, in the movie's metadata
  kLeftOut,    // an attachment (a font): no track of a movie
  kCannotCopy,
};

// The data tracks MOV holds as they are, by their sample description.
bool MovHoldsData(const AVCodecParameters* par) { return par->codec_tag == MKTAG('g', 'p', 'm', 'd'); }

TrackFate FateOf(const AVFormatContext* in, const AVStream* st, const AVOutputFormat* mov) {
  const AVCodecParameters* par = st->codecpar;
  if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) {
    const bool picture = par->codec_id == AV_CODEC_ID_MJPEG || par->codec_id == AV_CODEC_ID_PNG;
    return picture && st->attached_pic.size > 0 ? TrackFate::kCover : TrackFate::kCannotCopy;
  }
  switch (par->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
    case AVMEDIA_TYPE_AUDIO:
    case AVMEDIA_TYPE_SUBTITLE:
      return MovHolds(mov, par) ? TrackFate::kCopy : TrackFate::kCannotCopy;
    case AVMEDIA_TYPE_DATA:
      if (par->codec_tag == MKTAG('t', 'm', 'c', 'd')) return TrackFate::kRecreated;
      if (par->codec_tag == MKTAG('t', 'e', 'x', 't') && in->nb_chapters > 0) return TrackFate::kRecreated;
      return MovHoldsData(par) ? TrackFate::kCopy : TrackFate::kCannotCopy;
    case AVMEDIA_TYPE_ATTACHMENT:
      return TrackFate::kLeftOut;
    default:
      return TrackFate::kCannotCopy;
  }
}

// The 'covr' item of a movie's metadata ('udta'/'meta'/'ilst'), which
// readers show as the movie's cover:
//   meta: version and flags (u32: 0), then
//     hdlr: version and flags (u32: 0), pre-defined (u32: 0), handler type
//           'mdir', 12 reserved bytes, an empty name (one 0 byte)
//     ilst: covr: data: type (u32: 13 JPEG, 14 PNG), locale (u32: 0), the
//           picture's bytes
std::vector<uint8_t> CoverMetaBox(AVCodecID codec, const uint8_t* picture, size_t size) {
  IsoBox data;
  data.type = Code("data");
  AppendU32(data.body, codec == AV_CODEC_ID_PNG ? 14 : 13);
  AppendU32(data.body, 0);
  data.body.insert(data.body.end(), picture, picture + size);
  IsoBox covr;
  covr.type = Code("covr");
  WriteIsoBox(data, &covr.body);
  IsoBox ilst;
  ilst.type = Code("ilst");
  WriteIsoBox(covr, &ilst.body);
  IsoBox hdlr;
  hdlr.type = Code("hdlr");
  AppendU32(hdlr.body, 0);
  AppendU32(hdlr.body, 0);
  AppendU32(hdlr.body, Code("mdir"));
  hdlr.body.resize(hdlr.body.size() + 13, 0);
  IsoBox meta;
  meta.type = Code("meta");
  AppendU32(meta.body, 0);
  WriteIsoBox(hdlr, &meta.body);
  WriteIsoBox(ilst, &meta.body);
  std::vector<uint8_t> out;
  WriteIsoBox(meta, &out);
  return out;
}

// Puts meta (a whole box) into the movie header's user data.
void AddToUserData(IsoBox& moov, const std::vector<uint8_t>& meta) {
  IsoBox* udta = moov.Child(Code("udta"));
  if (!udta) {
    IsoBox box;
    box.type = Code("udta");
    moov.children.push_back(std::move(box));
    udta = &moov.children.back();
  }
  udta->body.insert(udta->body.end(), meta.begin(), meta.end());
}

// The source's chapters, moved as its media is (by shift_us), as the
// output's: the muxer writes them as a chapter track.
Status CopyChapters(const AVFormatContext* in, int64_t shift_us, AVFormatContext* out) {
  for (unsigned i = 0; i < in->nb_chapters; ++i) {
    const AVChapter* from = in->chapters[i];
    if (av_reallocp_array(&out->chapters, out->nb_chapters + 1, sizeof(*out->chapters)) < 0) {
      out->nb_chapters = 0;
      return kMemFullErr;
    }
    AVChapter* to = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
    if (!to) return kMemFullErr;
    out->chapters[out->nb_chapters++] = to;
    to->id = from->id;
    to->time_base = from->time_base;
    const int64_t shift = av_rescale_q(shift_us, AV_TIME_BASE_Q, from->time_base);
    to->start = std::max<int64_t>(from->start - shift, 0);
    to->end = std::max<int64_t>(from->end - shift, to->start);
    if (av_dict_copy(&to->metadata, from->metadata, 0) < 0) return kMemFullErr;
  }
  return kNoErr;
}

// A reference's segments are copied as they are, one after the other: they
// must be alike. Names the first difference.
Status CheckSegmentsAlike(const std::vector<MoviePiece>& pieces, bool local_only) {
  if (pieces.size() < 2) return kNoErr;
  struct Look {
    AVCodecID video = AV_CODEC_ID_NONE, audio = AV_CODEC_ID_NONE;
    int width = 0, height = 0, rate = 0, channels = 0;
  };
  std::vector<Look> looks;
  for (const MoviePiece& piece : pieces) {
    std::unique_ptr<MovieInput> input;
    if (Status s = MovieInput::Open(piece.source, local_only, &input); s != kNoErr) return s;
    const MovieInfo& info = input->info();
    Look look;
    if (info.video_stream >= 0) {
      const AVCodecParameters* v = input->format()->streams[info.video_stream]->codecpar;
      look.video = v->codec_id;
      look.width = v->width;
      look.height = v->height;
    }
    if (info.audio_stream >= 0) {
      const AVCodecParameters* a = input->format()->streams[info.audio_stream]->codecpar;
      look.audio = a->codec_id;
      look.rate = a->sample_rate;
      look.channels = a->ch_layout.nb_channels;
    }
    looks.push_back(look);
  }
  const Look& first = looks.front();
  for (size_t i = 1; i < looks.size(); ++i) {
    const Look& l = looks[i];
    std::string difference;
    if (l.video != first.video || l.audio != first.audio) {
      difference = "other codecs";
    } else if (l.width != first.width || l.height != first.height) {
      difference = "pictures of " + std::to_string(l.width) + "x" + std::to_string(l.height) + ", not " +
                   std::to_string(first.width) + "x" + std::to_string(first.height);
    } else if (l.rate != first.rate || l.channels != first.channels) {
      difference = "sound of " + std::to_string(l.rate) + " Hz, " + std::to_string(l.channels) +
                   " channels, not " + std::to_string(first.rate) + " Hz, " + std::to_string(first.channels);
    }
    if (!difference.empty()) {
      LogMediaError("flatten: segment " + std::to_string(i + 1) + " (" + pieces[i].source.path + ") has " +
                    difference + ": a flatten copies and cannot convert (an export can)");
      return kParamErr;
    }
  }
  return kNoErr;
}

}  // namespace

std::string FlattenRefusal(const MovieInput& input) {
  const AVOutputFormat* mov = av_guess_format("mov", nullptr, nullptr);
  AVFormatContext* in = input.format();
  for (unsigned i = 0; mov && i < in->nb_streams; ++i) {
    const AVStream* st = in->streams[i];
    if (FateOf(in, st, mov) != TrackFate::kCannotCopy) continue;
    const AVCodecParameters* par = st->codecpar;
    std::string what = avcodec_get_name(par->codec_id);
    if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) {
      what = "a cover picture in " + what + " (only JPEG and PNG)";
    } else if (par->codec_type == AVMEDIA_TYPE_DATA) {
      char tag[AV_FOURCC_MAX_STRING_SIZE] = {0};
      av_fourcc_make_string(tag, par->codec_tag);
      what = std::string("data of the kind '") + tag + "'";
    } else if (OnlyInMp4(par->codec_id)) {
      what += " (only MP4 can)";
    }
    return TrackName(i, par) + " cannot be copied: MOV cannot hold " + what + "; export the movie instead";
  }
  return std::string();
}

namespace {

// The time scale a flatten of segments writes into its movie header
// (units per second): the durations of its edits count in it.
constexpr int kEditListTimeScale = 1000;

// What the output holds of one track of one segment: times in the output
// stream's time base.
struct TrackSpan {
  bool any = false;
  int64_t lo = INT64_MAX;       // the earliest presentation time
  int64_t hi = INT64_MIN;       // the latest presentation end
  int64_t in = 0;               // where the segment's in-point falls
  int64_t end = INT64_MAX;      // where its length ends (INT64_MAX: open)
  std::vector<int64_t> starts;  // sound: the packets' times, where an edit may cut
};

// One output track of a flatten of segments.
//
// A player that rebuilds the timeline from the edits (the ffmpeg command
// does) times the frames of an edit from the decoding time of its first
// frame shown, in decoding order: that frame is taken to be decoded where
// the edit starts. For every edit of the picture to come out on time, each
// segment's decoding times move earlier (its presentation times stay) so
// that the in-point lies the same `headroom` after the decoding time of
// that frame in every segment; headroom, a few frames, is more than frames
// are ever reordered, so that no frame is decoded after it is shown.
struct Track {
  AVStream* out = nullptr;
  bool sound = false;
  int64_t headroom = 0;
  int64_t base = 0;                    // where the next segment's media starts
  int64_t first_dts = AV_NOPTS_VALUE;  // the media's time 0
  int64_t last_dts = AV_NOPTS_VALUE;
  std::vector<TrackSpan> spans;  // one per segment
};

struct Copy {
  AVFormatContext* out = nullptr;
  std::vector<AVStream*> map;  // input stream -> output stream
  std::vector<int64_t> last_dts;
  ProgressReporter* progress = nullptr;
  int64_t duration_us = 0;
};

Status Write(Copy& c, AVStream* os, AVPacket* packet, int64_t* last_dts) {
  packet->stream_index = os->index;
  packet->pos = -1;
  KeepDtsIncreasing(c.out, packet, last_dts);
  const int r = av_interleaved_write_frame(c.out, packet);
  if (r < 0) {
    LogFailedCall("av_interleaved_write_frame", r);
    return StatusFromMuxError(r, kNotAMovie);  // the packets are the source's
  }
  return kNoErr;
}

bool Report(Copy& c, int64_t position_us) {
  return c.progress->Update(
      c.duration_us > 0 ? double(std::max<int64_t>(position_us, 0)) / double(c.duration_us) : 0.0);
}

// A whole movie: every packet, moved so that the copy starts at 0 as an
// export does (a late start, as MPEG-TS has, would be empty time at the
// start of the movie). Negative starts are codec priming and stay. Media
// copied as stored (kept edits) keeps its times: the edits count on them.
Status CopyWhole(Copy& c, MovieInput& input, bool keep_times) {
  AVFormatContext* in = input.format();
  const int64_t start_us = keep_times ? 0 : input.info().start_us;
  const int judged = JudgedStream(input.info());
  int64_t judged_end_us = INT64_MIN;   // the end of its last packet, on the file's time line
  int64_t longest_end_us = INT64_MIN;  // of any track's
  int64_t position_us = 0;
  PacketPtr packet(av_packet_alloc());
  if (!packet) return kMemFullErr;
  // Moves a packet of stream index so that the copy starts at 0, and
  // writes it.
  auto put = [&](unsigned index, AVPacket* p) {
    const AVRational in_tb = in->streams[index]->time_base;
    AVStream* os = c.map[index];
    const int64_t shift = av_rescale_q(start_us, AV_TIME_BASE_Q, in_tb);
    if (p->pts != AV_NOPTS_VALUE) p->pts -= shift;
    if (p->dts != AV_NOPTS_VALUE) p->dts -= shift;
    av_packet_rescale_ts(p, in_tb, os->time_base);
    return Write(c, os, p, &c.last_dts[size_t(os->index)]);
  };
  InputTimings timings(in->nb_streams);
  for (;;) {
    int r = av_read_frame(in, packet.get());
    if (r == AVERROR_EOF) break;
    if (r < 0) {
      LogFailedCall("av_read_frame", r);
      return input.refused() ? kCannotResolveDataRef : StatusFromReadError(r);
    }
    const unsigned index = unsigned(packet->stream_index);
    AVStream* os = index < c.map.size() ? c.map[index] : nullptr;
    if (!os) {
      av_packet_unref(packet.get());
      continue;
    }
    const AVStream* st = in->streams[index];
    const AVRational in_tb = st->time_base;
    if (packet->dts != AV_NOPTS_VALUE) {
      position_us = std::max(position_us, av_rescale_q(packet->dts, in_tb, AV_TIME_BASE_Q) - start_us);
    }
    const int64_t packet_end = PacketEndUs(st, packet.get());
    longest_end_us = std::max(longest_end_us, packet_end);
    if (int(index) == judged) judged_end_us = std::max(judged_end_us, packet_end);
    // A sample without a duration (a data track's last) lasts to the end of
    // its track: with none, MOV would end the track before it.
    if (packet->duration <= 0 && packet->pts != AV_NOPTS_VALUE && st->duration > 0 &&
        st->start_time != AV_NOPTS_VALUE && st->codecpar->codec_type == AVMEDIA_TYPE_DATA) {
      packet->duration = std::max<int64_t>(st->start_time + st->duration - packet->pts, 0);
    }
    // Decoding times alone (AVI) would show B-frames out of order: the
    // packets are timed as a decoder shows them.
    if (Status s = timings.Pass(st, packet.get(), put); s != kNoErr) return s;
    if (!Report(c, position_us)) return kUserCanceled;
  }
  if (input.refused()) return kCannotResolveDataRef;
  if (Status s = timings.Finish(put); s != kNoErr) return s;
  // A copy of a file cut short would end as early, its last frame perhaps
  // half there: it fails as an export of it does.
  if (judged >= 0) {
    const TrackExtent e = JudgeTrackExtent(in, in->streams[judged], judged_end_us, longest_end_us);
    if (e.cut_short) {
      LogMediaError(CutShortText(e, start_us));
      return kIoErr;
    }
  }
  return kNoErr;
}

// One segment of a reference, read from its own file: every packet of
// each track from the key frame before the in-point (where the demuxer
// lands) to the end of its length by decoding time, which is every packet
// needed to show [in, out) and no more than the decoder needs. Each track's
// packets are placed after the previous segment's, starting at its first
// packet; the edits computed later show only the span.
Status CopySegment(Copy& c, const MoviePiece& piece, std::unique_ptr<MovieInput> input, bool last,
                   int64_t at_us, bool local_only, std::vector<Track>& tracks) {
  if (!input) {
    if (Status s = MovieInput::Open(piece.source, local_only, &input); s != kNoErr) return s;
  }
  AVFormatContext* in = input->format();
  for (Track& t : tracks) t.spans.emplace_back();  // empty where the segment lacks the track
  // Streams of the segment that feed an output track: the same codec at the
  // same place as in the first segment, which made the tracks.
  std::vector<Track*> feeds(in->nb_streams, nullptr);
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    const AVCodecParameters* par = in->streams[i]->codecpar;
    AVStream* os = i < c.map.size() ? c.map[i] : nullptr;
    if (os && os->codecpar->codec_type == par->codec_type && os->codecpar->codec_id == par->codec_id) {
      feeds[i] = &tracks[size_t(os->index)];
    } else {
      in->streams[i]->discard = AVDISCARD_ALL;
    }
  }
  const int64_t end_us = last ? piece.out_us : piece.in_us + piece.length_us;
  input->SeekInPiece(piece, piece.in_us, input->info().video_stream);

  struct Reading {
    int64_t first = AV_NOPTS_VALUE;  // the first packet's decoding time, input time base
    int64_t end = INT64_MAX;         // end_us in the input time base
    bool done = false;
    // The picture's packets up to its first shown one (the lead-in, a group
    // of pictures at most), held until that one tells how far their
    // decoding times move (earlier by `earlier`).
    std::vector<PacketPtr> held;
    bool placed = false;
    int64_t earlier = 0;
  };
  auto write = [&c](Track& t, Reading& rd, AVPacket* p) {
    p->dts -= rd.earlier;
    if (p->pts < p->dts) p->dts = p->pts;
    const Status s = Write(c, t.out, p, &t.last_dts);
    if (t.first_dts == AV_NOPTS_VALUE) t.first_dts = t.last_dts;
    return s;
  };
  auto release = [&write](Track& t, Reading& rd) {
    rd.placed = true;
    for (PacketPtr& p : rd.held) {
      if (Status s = write(t, rd, p.get()); s != kNoErr) return s;
    }
    rd.held.clear();
    return kNoErr;
  };
  std::vector<Reading> reading(in->nb_streams);
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    if (!feeds[i]) {
      reading[i].done = true;
      continue;
    }
    if (end_us != INT64_MAX) reading[i].end = av_rescale_q(end_us, AV_TIME_BASE_Q, in->streams[i]->time_base);
  }
  // Places a packet of the segment after the previous segment's media and
  // writes it (the picture's lead-in held until its first shown picture).
  auto take = [&](unsigned index, AVPacket* packet) -> Status {
    Track* track = feeds[index];
    Reading& rd = reading[index];
    const AVStream* st = in->streams[index];
    const AVRational in_tb = st->time_base;
    const AVRational out_tb = track->out->time_base;
    TrackSpan& span = track->spans.back();
    if (rd.first == AV_NOPTS_VALUE) {
      rd.first = packet->dts;
      auto place = [&](int64_t us) {
        return av_rescale_q(av_rescale_q(us, AV_TIME_BASE_Q, in_tb) - rd.first, in_tb, out_tb) + track->base;
      };
      span.in = place(piece.in_us);
      span.end = end_us == INT64_MAX ? INT64_MAX : place(end_us);
    }
    if (packet->pts == AV_NOPTS_VALUE) packet->pts = packet->dts;
    if (packet->duration <= 0) packet->duration = FrameDuration(st->avg_frame_rate, in_tb);
    const int64_t position_us = at_us + av_rescale_q(packet->dts, in_tb, AV_TIME_BASE_Q) - piece.in_us;
    packet->pts -= rd.first;
    packet->dts -= rd.first;
    av_packet_rescale_ts(packet, in_tb, out_tb);
    packet->pts += track->base;
    packet->dts += track->base;
    span.any = true;
    span.lo = std::min(span.lo, packet->pts);
    span.hi = std::max(span.hi, packet->pts + std::max<int64_t>(packet->duration, 0));
    if (track->sound) span.starts.push_back(packet->pts);
    if (track->out->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || rd.placed) {
      if (Status s = write(*track, rd, packet); s != kNoErr) return s;
    } else {
      const bool shown = packet->pts >= span.in && packet->pts < span.end;
      if (shown) rd.earlier = std::max<int64_t>(track->headroom - (span.in - packet->dts), 0);
      rd.held.emplace_back(av_packet_alloc());
      if (!rd.held.back()) return kMemFullErr;
      av_packet_move_ref(rd.held.back().get(), packet);
      if (shown) {
        if (Status s = release(*track, rd); s != kNoErr) return s;
      }
    }
    return Report(c, position_us) ? kNoErr : kUserCanceled;
  };
  InputTimings timings(in->nb_streams);
  PacketPtr packet(av_packet_alloc());
  if (!packet) return kMemFullErr;
  while (!std::all_of(reading.begin(), reading.end(), [](const Reading& r) { return r.done; })) {
    int r = av_read_frame(in, packet.get());
    if (r == AVERROR_EOF) break;
    if (r < 0) {
      LogFailedCall("av_read_frame", r);
      return input->refused() ? kCannotResolveDataRef : StatusFromReadError(r);
    }
    const unsigned index = unsigned(packet->stream_index);
    Track* track = index < feeds.size() ? feeds[index] : nullptr;
    if (packet->dts == AV_NOPTS_VALUE) packet->dts = packet->pts;
    if (!track || reading[index].done || packet->dts == AV_NOPTS_VALUE) {
      av_packet_unref(packet.get());
      continue;
    }
    Reading& rd = reading[index];
    if (!piece.Holds(packet->pos)) {  // a joined recording's neighbour
      if (packet->pos >= piece.byte_end) rd.done = true;
      av_packet_unref(packet.get());
      continue;
    }
    if (packet->dts >= rd.end) {
      rd.done = true;
      av_packet_unref(packet.get());
      continue;
    }
    if (Status s = timings.Pass(in->streams[index], packet.get(), take); s != kNoErr) return s;
  }
  if (input->refused()) return kCannotResolveDataRef;
  if (Status s = timings.Finish(take); s != kNoErr) return s;
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    if (!feeds[i]) continue;
    Track& t = *feeds[i];
    if (Status s = release(t, reading[i]); s != kNoErr) return s;
    // The next segment's media follows all of this one's, so that no time
    // of one segment's media is also another's, with room for its decoding
    // times to move earlier.
    if (t.spans.back().any) t.base = std::max(t.spans.back().hi, t.last_dts + 1 + 2 * t.headroom);
  }
  return kNoErr;
}

// The largest movie header read whole to learn its edits.
constexpr int64_t kMostHeaderBytes = 256 << 20;

// The movie header box of an ISO-family file, read through the demuxer's
// own I/O, which is put back where it was; nothing for another container
// or a header that cannot be read.
std::optional<IsoBox> StoredMovieHeader(AVFormatContext* in) {
  AVIOContext* pb = in->pb;
  if (!pb || !strstr(in->iformat->name, "mov")) return std::nullopt;
  const int64_t was = avio_tell(pb);
  const int64_t size = avio_size(pb);
  std::optional<IsoBox> moov;
  for (int64_t at = 0; size > 0 && at <= size - 8;) {
    if (avio_seek(pb, at, SEEK_SET) < 0) break;
    int64_t box = avio_rb32(pb);
    const uint32_t type = avio_rb32(pb);
    int64_t header = 8;
    if (box == 1) {
      box = int64_t(avio_rb64(pb));
      header = 16;
    } else if (box == 0) {
      box = size - at;
    }
    if (box < header || box > size - at) break;
    if (type == Code("moov")) {
      if (box - header > kMostHeaderBytes) break;
      std::vector<uint8_t> body(size_t(box - header));
      if (avio_read(pb, body.data(), int(body.size())) != int(body.size())) break;
      std::optional<std::vector<IsoBox>> children = ParseIsoBoxes(body.data(), body.size());
      if (!children) break;
      moov.emplace();
      moov->type = type;
      moov->container = true;
      moov->children = std::move(*children);
      break;
    }
    at += box;
  }
  avio_seek(pb, was, SEEK_SET);
  return moov;
}

// The edits of a movie whose tracks show their media in more than one run
// (a gap in it, or spans of it in another order), which a flatten keeps as
// they are, with the media as stored: as the demuxer plays such a movie,
// the frames an edit hides but the next run needs for decoding come
// squeezed into the moment before that run, and a copy would show them.
// Nothing for any other movie, and for edits at other rates than 1.0.
std::optional<MovieEditLists> EditsToKeep(AVFormatContext* in) {
  const std::optional<IsoBox> moov = StoredMovieHeader(in);
  std::optional<MovieEditLists> lists = moov ? ReadEditLists(*moov) : std::nullopt;
  if (!lists || lists->movie_timescale == 0) return std::nullopt;
  bool runs = false;
  for (const HeaderEditList& t : lists->tracks) {
    if (!t.normal_rate) return std::nullopt;
    runs = runs || !ShowsOneRun(t.edits);
  }
  if (!runs) return std::nullopt;
  return lists;
}

// The kept edits, for the tracks copied, in the output's time scales.
std::vector<TrackEdits> KeptEdits(const MovieEditLists& lists, const AVFormatContext* in,
                                  const std::vector<AVStream*>& map, uint32_t movie_timescale) {
  std::vector<TrackEdits> out;
  for (const HeaderEditList& t : lists.tracks) {
    const AVStream* os = nullptr;
    for (unsigned i = 0; i < in->nb_streams && !os; ++i) {
      if (uint32_t(in->streams[i]->id) == t.track_id) os = map[i];
    }
    if (!os) continue;
    TrackEdits kept{uint32_t(os->index + 1), {}};
    // Each edit ends where the sum of the source's ends, so that rounding
    // adds up to nothing.
    int64_t source_end = 0, end = 0;
    for (const Edit& e : t.edits) {
      source_end += e.duration;
      const int64_t to = av_rescale(source_end, movie_timescale, lists.movie_timescale);
      const int64_t media =
          e.media_time < 0 ? -1
                           : av_rescale_q(e.media_time, AVRational{1, int(t.media_timescale)}, os->time_base);
      if (to > end) kept.edits.push_back(Edit{media, to - end});
      end = std::max(end, to);
    }
    out.push_back(std::move(kept));
  }
  return out;
}

int64_t ToMovie(int64_t ticks, AVRational tb, AVRounding rounding) {
  return av_rescale_q_rnd(ticks, tb, AVRational{1, kEditListTimeScale}, rounding);
}

int64_t FromMovie(int64_t units, AVRational tb) {
  return av_rescale_q(units, AVRational{1, kEditListTimeScale}, tb);
}

// The packet time in sorted starts (or end) nearest to t.
int64_t NearestCut(const std::vector<int64_t>& starts, int64_t end, int64_t t) {
  int64_t best = end;
  for (int64_t s : starts) {
    if (std::llabs(s - t) < std::llabs(best - t)) best = s;
  }
  return best;
}

// A track's edits: for every segment, its span of the track shown from the
// segment's place in the movie (segment_starts, movie time), the lead-in and
// whatever the muxer kept past the out-point hidden. Sound is cut where its
// packets start, as a player that drops whole packets of sound cuts it, so
// that it comes out as long as the movie says; it then runs up to half a
// packet off the picture, never more, as every edit aims at the movie time
// where the segment ends.
std::vector<Edit> EditsOf(const Track& t, const std::vector<int64_t>& segment_starts) {
  std::vector<Edit> edits;
  const AVRational tb = t.out->time_base;
  int64_t at = 0;  // where the edits so far end, movie time
  auto empty_to = [&](int64_t to) {
    if (to <= at) return;
    if (!edits.empty() && edits.back().media_time < 0) {
      edits.back().duration += to - at;
    } else {
      edits.push_back(Edit{-1, to - at});
    }
    at = to;
  };
  for (size_t k = 0; k < t.spans.size(); ++k) {
    const TrackSpan& span = t.spans[k];
    const bool last = k + 1 == t.spans.size();
    const int64_t segment_end = last ? INT64_MAX : segment_starts[k + 1];
    const int64_t from = std::max(span.in, span.lo);
    const int64_t to = std::min(span.hi, span.end);
    if (!span.any || to <= from) {
      if (!last) empty_to(segment_end);
      continue;
    }
    const int64_t ideal_start = segment_starts[k] + ToMovie(from - span.in, tb, AV_ROUND_NEAR_INF);
    // Where the edits so far end early (sound cut at a packet), the media
    // starts as much earlier, when the segment holds it (the lead-in does):
    // an empty edit there would be a gap in the sound.
    const int64_t early =
        std::min(std::max<int64_t>(ideal_start - at, 0), ToMovie(from - span.lo, tb, AV_ROUND_DOWN));
    empty_to(ideal_start - early);
    int64_t media = from + FromMovie(at - ideal_start, tb);
    int64_t media_end = last ? to : std::min(to, media + FromMovie(segment_end - at, tb));
    if (t.sound) {
      media = NearestCut(span.starts, span.hi, media);
      media_end = NearestCut(span.starts, span.hi, media_end);
    }
    if (media_end <= media) {
      if (!last) empty_to(segment_end);
      continue;
    }
    int64_t duration = ToMovie(media_end - media, tb, t.sound ? AV_ROUND_DOWN : AV_ROUND_NEAR_INF);
    // A picture that covers the segment fills it, whatever the rounding.
    if (!last && !t.sound && duration >= segment_end - at - 1) duration = segment_end - at;
    if (duration <= 0) continue;
    edits.push_back(Edit{media - t.first_dts, duration});
    at += duration;
  }
  return edits;
}

}  // namespace

Status Flatten(MovieInput& input, const std::vector<MoviePiece>& pieces, bool segmented,
               const std::string& output_path, ProgressReporter& progress, MovieInfo* written,
               const std::function<void()>& writes_once) {
  InstallMediaLog();
  if (!progress.Open()) return kUserCanceled;
  // The tracks are those of the movie, or of a reference's first segment
  // as its own file has them: the concat demuxer hands H.264 on in another
  // form than the files hold it.
  std::unique_ptr<MovieInput> first;
  if (segmented) {
    if (pieces.empty()) return kParamErr;
    if (Status s = MovieInput::Open(pieces.front().source, input.local_only(), &first); s != kNoErr) return s;
  }
  // A movie whose edits the copy keeps is read as stored.
  const std::optional<MovieEditLists> kept = segmented ? std::nullopt : EditsToKeep(input.format());
  if (kept) {
    if (pieces.empty()) return kParamErr;
    Status s = MovieInput::Open(pieces.front().source, input.local_only(), &first, PacketsOf::kStoredMedia);
    if (s != kNoErr) return s;
  }
  const bool own_edits = segmented || kept;
  MovieInput& tracks_of = first ? *first : input;
  AVFormatContext* in = tracks_of.format();
  OutputContextPtr out;
  if (Status s = NewOutputContext("mov", output_path, output_path, &out); s != kNoErr) return s;

  if (Status s = CheckSegmentsAlike(pieces, input.local_only()); s != kNoErr) return s;
  Copy c;
  c.out = out.get();
  c.map.assign(in->nb_streams, nullptr);
  c.progress = &progress;
  c.duration_us = input.info().duration_us;
  bool any = false;
  std::vector<uint8_t> cover;  // the 'meta' box that carries the cover, if any
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    AVStream* st = in->streams[i];
    const AVCodecParameters* par = st->codecpar;
    const TrackFate fate = FateOf(in, st, out->oformat);
    if (fate == TrackFate::kCannotCopy) {
      LogMediaError("flatten: " + FlattenRefusal(tracks_of));
      return kNothingToExport;
    }
    if (fate != TrackFate::kCopy) {
      if (fate == TrackFate::kCover && cover.empty())
        cover = CoverMetaBox(par->codec_id, st->attached_pic.data, size_t(st->attached_pic.size));
      st->discard = AVDISCARD_ALL;
      continue;
    }
    AVStream* os = avformat_new_stream(out.get(), nullptr);
    if (!os) return kMemFullErr;
    const int r = avcodec_parameters_copy(os->codecpar, par);
    if (r < 0) {
      LogFailedCall("avcodec_parameters_copy", r);
      return kMemFullErr;
    }
    // The source container's tag may not be MOV's; a data track is known
    // by its tag alone.
    if (par->codec_type != AVMEDIA_TYPE_DATA) os->codecpar->codec_tag = 0;
    os->time_base = st->time_base;
    os->avg_frame_rate = st->avg_frame_rate;
    // The pixel aspect as a player shows it: a container's own (a MOV's
    // 'pasp', Matroska's display size) over the bitstream's. The muxer
    // writes the track's from the parameters and refuses the two to differ.
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
      const AVRational sar = av_guess_sample_aspect_ratio(in, st, nullptr);
      if (sar.num > 0 && sar.den > 0) os->codecpar->sample_aspect_ratio = sar;
      os->sample_aspect_ratio = os->codecpar->sample_aspect_ratio;
    }
    os->disposition = st->disposition;
    av_dict_copy(&os->metadata, st->metadata, 0);
    // The display matrix (a rotation) and the rest of the stream's side
    // data go with it unchanged.
    for (int k = 0; k < st->nb_side_data; ++k) {
      const AVPacketSideData& side = st->side_data[k];
      uint8_t* copy = av_stream_new_side_data(os, side.type, side.size);
      if (!copy) return kMemFullErr;
      memcpy(copy, side.data, side.size);
    }
    c.map[i] = os;
    c.last_dts.push_back(AV_NOPTS_VALUE);
    any = true;
  }
  if (!any) {
    LogMediaError("flatten: no track MOV can carry");
    return kNothingToExport;
  }
  av_dict_copy(&out->metadata, in->metadata, 0);
  // A reference's segments each have chapters of their own, on their own
  // time lines: a movie of them has none.
  if (!segmented) {
    if (Status s = CopyChapters(in, input.info().start_us, out.get()); s != kNoErr) return s;
  }
  // Segments get edits of their own, in a header the muxer writes last.
  if (own_edits && av_opt_set_int(out->priv_data, "movie_timescale", kEditListTimeScale, 0) < 0)
    return kParamErr;
  // The header goes first: into room kept for it in front of the media,
  // where the input's index tells how large it can be, so that the file is
  // written once; else as the muxer moves it there, or as we rewrite it to
  // add what the muxer leaves out.
  uint64_t edits_bytes = 0;  // what the edits kept add to the header, at most
  if (kept) {
    for (const HeaderEditList& t : kept->tracks) edits_bytes += 64 + 20 * uint64_t(t.edits.size());
  }
  const uint64_t room = segmented ? 0 : CopyHeaderRoom(*in, c.map, cover.size() + edits_bytes);
  if (Status s = OpenAndWriteHeader(out.get(), !own_edits && cover.empty() && room == 0, room); s != kNoErr)
    return s;
  if (room > 0 && writes_once) writes_once();

  std::vector<Track> tracks(out->nb_streams);
  std::vector<int64_t> segment_starts;  // movie time
  if (segmented) {
    for (unsigned i = 0; i < out->nb_streams; ++i) {
      tracks[i].out = out->streams[i];
      const AVStream* os = out->streams[i];
      tracks[i].sound = os->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
      if (os->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        tracks[i].headroom =
            2 * (os->codecpar->video_delay + 1) * FrameDuration(os->avg_frame_rate, os->time_base);
      }
    }
    int64_t at_us = 0;
    for (size_t k = 0; k < pieces.size(); ++k) {
      segment_starts.push_back(av_rescale(at_us, kEditListTimeScale, AV_TIME_BASE));
      const bool last = k + 1 == pieces.size();
      const Status s = CopySegment(c, pieces[k], std::move(first), last, at_us, input.local_only(), tracks);
      if (s != kNoErr) return s;
      at_us += pieces[k].length_us;
    }
  } else if (Status s = CopyWhole(c, tracks_of, kept.has_value()); s != kNoErr) {
    return s;
  }
  if (Status s = WriteTrailer(out.get()); s != kNoErr) return s;
  // What the muxer does not write, in the header it wrote: each segment's
  // edits, the cover.
  std::vector<TrackEdits> edits;
  if (kept) edits = KeptEdits(*kept, in, c.map, kEditListTimeScale);
  if (segmented) {
    for (const Track& t : tracks) {
      if (std::none_of(t.spans.begin(), t.spans.end(), [](const TrackSpan& s) { return s.any; }))
        continue;  // no packet, no track in the file
      edits.push_back(TrackEdits{uint32_t(t.out->index + 1), EditsOf(t, segment_starts)});
    }
  }
  if (own_edits || !cover.empty() || room > 0) {
    const Status s = PutHeaderFirst(output_path, [&](IsoBox& moov) {
      if (!cover.empty()) AddToUserData(moov, cover);
      return own_edits ? SetEditLists(moov, kEditListTimeScale, edits) : kNoErr;
    });
    if (s != kNoErr) return s;
  }
  if (!progress.Close()) return kUserCanceled;
  // The same tracks, fewer perhaps, in the order they were added.
  const MovieInfo& source = input.info();
  *written = source;
  auto index_of = [&c](int stream) {
    return stream >= 0 && c.map[size_t(stream)] ? c.map[size_t(stream)]->index : -1;
  };
  written->video_stream = index_of(source.video_stream);
  written->audio_stream = index_of(source.audio_stream);
  if (written->video_stream < 0) written->display_width = written->display_height = 0;
  return kNoErr;
}

}  // namespace media
