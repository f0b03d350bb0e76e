/*
 * Reads a movie's headers through the demuxer, then makes one pass over its packets that both
 * records and decodes them. The best video and the best audio stream each get a decoder; packets
 * of other streams are recorded but not decoded. One shared drain step counts the frames and
 * samples that come out, after each decoded packet and again when the decoders are flushed. Box
 * order comes from a separate walk over the raw file. Decoding failures are counted without
 * stopping the probe, so ok can be true alongside decode errors.
 */
#include "tests/support/media_probe.h"

#include <cstdio>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/crc.h>
#include <libavutil/pixdesc.h>
}

#include "platform/media/av_handles.h"
#include "platform/media/media_log.h"
#include "tests/support/open_input.h"

namespace testing_support {
namespace {

// Null when FFmpeg has no decoder for the codec or cannot set it up; the caller counts that as one
// decode error and goes on without decoding the stream.
media::CodecContextPtr OpenDecoder(AVStream* st) {
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) return nullptr;
  media::CodecContextPtr c(avcodec_alloc_context3(codec));
  if (!c || avcodec_parameters_to_context(c.get(), st->codecpar) < 0) return nullptr;
  c->pkt_timebase = st->time_base;
  // 0 lets FFmpeg choose the number of threads. Frames can then come out several packets late, and
  // the last ones only when the decoder is flushed.
  c->thread_count = 0;
  if (avcodec_open2(c.get(), codec, nullptr) < 0) return nullptr;
  return c;
}

// Big-endian, as ISO boxes store numbers: bytes 00 00 01 02 give 258. *ok is false on a short
// read, and the result then means nothing.
uint32_t ReadU32(FILE* f, bool* ok) {
  uint8_t b[4];
  *ok = fread(b, 1, 4, f) == 4;
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

ColourLabels LabelsOf(AVColorPrimaries primaries, AVColorTransferCharacteristic transfer, AVColorSpace matrix,
                      AVColorRange range) {
  // FFmpeg's name functions return null for values they do not know, and a std::string must not be
  // built from null.
  auto name = [](const char* n) { return std::string(n ? n : "unknown"); };
  return {name(av_color_primaries_name(primaries)), name(av_color_transfer_name(transfer)),
          name(av_color_space_name(matrix)), name(av_color_range_name(range))};
}

const char* FieldOrderName(AVFieldOrder order) {
  switch (order) {
    case AV_FIELD_PROGRESSIVE:
      return "progressive";
    case AV_FIELD_TT:
      return "tt";
    case AV_FIELD_BB:
      return "bb";
    case AV_FIELD_TB:
      return "tb";
    case AV_FIELD_BT:
      return "bt";
    default:
      return "unknown";
  }
}

}  // namespace

// Hops from box to box by their sizes without reading contents: an 'ftyp' of 24 bytes at 0 puts
// the next header at 24. Stops when fewer than 8 bytes, a whole header, remain.
std::vector<std::string> TopLevelBoxes(const std::string& path) {
  std::vector<std::string> boxes;
  std::unique_ptr<FILE, int (*)(FILE*)> f(fopen(path.c_str(), "rb"), fclose);
  if (!f) return boxes;
  fseeko(f.get(), 0, SEEK_END);
  const int64_t file_size = ftello(f.get());
  int64_t pos = 0;
  while (pos + 8 <= file_size) {
    fseeko(f.get(), pos, SEEK_SET);
    bool ok;
    uint64_t size = ReadU32(f.get(), &ok);
    char type[5] = {0};
    if (!ok || fread(type, 1, 4, f.get()) != 4) break;
    // Size 1 means that the real size follows the type as 64 bits. Like the short form it counts
    // the header itself, so it can be added to pos unchanged.
    if (size == 1) {
      const uint64_t high = ReadU32(f.get(), &ok);
      const uint64_t low = ReadU32(f.get(), &ok);
      size = (high << 32) | low;
    } else if (size == 0) {
      // Size 0 means that the box runs to the end of the file, so this is the last one.
      size = uint64_t(file_size - pos);
    }
    // A size below the header's own 8 bytes cannot be right, and following it would land inside
    // the same header.
    if (size < 8) break;
    boxes.emplace_back(type);
    pos += int64_t(size);
  }
  return boxes;
}

MediaProbe ProbeMedia(const std::string& path) {
  MediaProbe p;
  media::InputContextPtr in = OpenInputWithStreams(path, &p.error);
  if (!in) return p;
  p.container = in->iformat->name;
  if (const AVDictionaryEntry* e = av_dict_get(in->metadata, "major_brand", nullptr, 0))
    p.major_brand = e->value;
  // FFmpeg marks an unknown duration with AV_NOPTS_VALUE, which is negative, so it ends up as 0
  // here.
  p.duration_s = in->duration > 0 ? in->duration / double(AV_TIME_BASE) : 0;

  // Negative when there is no such stream. Packet stream indexes start at 0, so a missing stream
  // never matches in the loop below.
  const int video = av_find_best_stream(in.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const int audio = av_find_best_stream(in.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  media::CodecContextPtr vdec, adec;
  if (video >= 0) {
    AVStream* st = in->streams[video];
    p.video_codec = avcodec_get_name(st->codecpar->codec_id);
    if (const char* profile = avcodec_profile_name(st->codecpar->codec_id, st->codecpar->profile)) {
      p.video_profile = profile;
    }
    p.width = st->codecpar->width;
    p.height = st->codecpar->height;
    p.frame_rate = av_q2d(st->avg_frame_rate);
    const AVCodecParameters* par = st->codecpar;
    p.colour = LabelsOf(par->color_primaries, par->color_trc, par->color_space, par->color_range);
    p.field_order = FieldOrderName(par->field_order);
    vdec = OpenDecoder(st);
    if (!vdec) ++p.decode_errors;
  }
  if (audio >= 0) {
    AVStream* st = in->streams[audio];
    p.audio_codec = avcodec_get_name(st->codecpar->codec_id);
    p.sample_rate = st->codecpar->sample_rate;
    p.channels = st->codecpar->ch_layout.nb_channels;
    adec = OpenDecoder(st);
    if (!adec) ++p.decode_errors;
  }

  media::PacketPtr pkt(av_packet_alloc());
  media::FramePtr frame(av_frame_alloc());
  const AVCRC* crc_table = av_crc_get_table(AV_CRC_32_IEEE);
  int64_t video_bytes = 0;
  // -1 until the first key frame, then the number of video packets from the latest key frame on,
  // itself included. For K P P K it reaches 3 before the second K, which is the distance between
  // the two.
  int since_key = -1;
  // Takes every frame the decoder has ready. The one frame object serves both decoders, so it is
  // unreferenced before the next use.
  auto drain = [&](AVCodecContext* dec, bool is_video) {
    while (avcodec_receive_frame(dec, frame.get()) == 0) {
      if (is_video) {
        if (p.video_frames == 0) {
          p.frame_colour =
              LabelsOf(frame->color_primaries, frame->color_trc, frame->colorspace, frame->color_range);
          p.frame_fields = !frame->interlaced_frame ? "progressive" : frame->top_field_first ? "tff" : "bff";
        }
        ++p.video_frames;
      } else {
        p.audio_samples += frame->nb_samples;
      }
      av_frame_unref(frame.get());
    }
  };
  auto us = [](int64_t t, AVRational tb) {
    // The no-timestamp marker is passed through, as rescaling would turn it into an
    // ordinary-looking time. Otherwise 3000 in units of 1/90000 s becomes 33333.
    return t == AV_NOPTS_VALUE ? t : av_rescale_q(t, tb, AV_TIME_BASE_Q);
  };
  while (av_read_frame(in.get(), pkt.get()) >= 0) {
    AVStream* st = in->streams[pkt->stream_index];
    ProbedPacket pp;
    pp.stream = pkt->stream_index == video ? 'v' : pkt->stream_index == audio ? 'a' : '?';
    pp.pts_us = us(pkt->pts, st->time_base);
    pp.dts_us = us(pkt->dts, st->time_base);
    pp.size = pkt->size;
    pp.key = pkt->flags & AV_PKT_FLAG_KEY;
    pp.crc = av_crc(crc_table, 0, pkt->data, size_t(pkt->size));
    p.packets.push_back(pp);
    AVCodecContext* dec = pkt->stream_index == video   ? vdec.get()
                          : pkt->stream_index == audio ? adec.get()
                                                       : nullptr;
    if (pkt->stream_index == video) {
      video_bytes += pkt->size;
      if (pp.key) {
        ++p.key_frames;
        if (since_key >= 0) p.max_key_frame_distance = std::max(p.max_key_frame_distance, since_key);
        since_key = 1;
      } else if (since_key >= 0) {
        ++since_key;
      }
    }
    if (dec) {
      if (avcodec_send_packet(dec, pkt.get()) < 0) ++p.decode_errors;
      drain(dec, dec == vdec.get());
    }
    av_packet_unref(pkt.get());
  }
  for (AVCodecContext* dec : {vdec.get(), adec.get()}) {
    if (!dec) continue;
    // A null packet marks the end of the stream and makes the decoder give up the frames it still
    // holds back; without it the counts would come out short.
    avcodec_send_packet(dec, nullptr);
    drain(dec, dec == vdec.get());
  }
  // The last group has no key frame after it, so its length up to the end of the stream is
  // compared here.
  if (since_key >= 0) p.max_key_frame_distance = std::max(p.max_key_frame_distance, since_key);
  // An average rate of 0/0 becomes NaN, which also fails this test and leaves duration and bit
  // rate at 0. With a rate, 60 frames at 30 per second last 2 s, and 500000 bytes make 2000000
  // bits per second.
  if (p.frame_rate > 0) {
    p.video_duration_s = p.video_frames / p.frame_rate;
    if (p.video_duration_s > 0) p.video_bit_rate = video_bytes * 8.0 / p.video_duration_s;
  }
  p.ok = true;
  const std::vector<std::string> boxes = TopLevelBoxes(path);
  int moov = -1, mdat = -1;
  for (size_t i = 0; i < boxes.size(); ++i) {
    if (boxes[i] == "moov" && moov < 0) moov = int(i);
    if (boxes[i] == "mdat" && mdat < 0) mdat = int(i);
  }
  p.moov_before_mdat = moov >= 0 && mdat >= 0 && moov < mdat;
  return p;
}

}  // namespace testing_support
