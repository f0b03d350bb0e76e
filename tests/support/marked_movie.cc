/*
 * Makes movies whose content says where it belongs in time, and reads those marks back from a
 * movie after processing. Each picture shows its own number as a grid of black and white cells,
 * and the sound beeps at every full second. MarkedMovie builds an ffmpeg command line, runs it and
 * keeps the result for later calls with the same options. ReadMarks decodes the first-choice video
 * and audio tracks and collects frame numbers, times and beep onsets. The grid constants and the
 * bit order must stay the same in the writing and the reading half.
 */
#include "tests/support/marked_movie.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

#include "platform/media/av_handles.h"
#include "platform/media/media_log.h"
#include "tests/support/child_process.h"
#include "tests/support/open_input.h"
#include "tests/support/temp_dir.h"

namespace testing_support {
namespace {

// Twelve cells hold the numbers 0 to 4095; frame 4096 shows the same picture as frame 0.
constexpr int kColumns = 4;
constexpr int kRows = 3;
constexpr double kBeepLevel = 0.1;      // the beep's amplitude is 0.5
// Lies between the quiet instants inside a beep, where the sine crosses zero for well under a
// millisecond, and the 0.95 s pause between beeps.
constexpr double kSilenceBefore = 0.3;  // seconds of silence before an onset

std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += p + " ";
  return out;
}

// The ffmpeg command's arguments for options, writing to path; subtitles
// come from the text file at subtitles_path.
std::vector<std::string> CommandFor(const MarkedMovieOptions& o, const std::string& path,
                                    const std::string& subtitles_path) {
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  if (o.video) {
    // The cell in column c and row r stands for bit c + 4 * r. Number 5 is bits 0 and 2, so the
    // first and third cells of the top row are white. Commas inside the expression are escaped
    // because a bare one separates filters.
    char video[1024];
    // Each cell's luma is 235 or 16 by the bit of N + first_index it stands for.
    snprintf(video, sizeof video,
             "color=c=gray:s=%dx%d:r=%s:d=%g,format=gray,"
             "geq=lum='if(mod(floor((N+%d)/pow(2\\,floor(X*%d/W)+%d*floor(Y*%d/H)))\\,2)\\,235\\,16)',"
             "format=yuv420p",
             o.width, o.height, o.frame_rate.c_str(), o.duration_s, o.first_index, kColumns, kColumns, kRows);
    std::string chain = video;
    // Stored turned against the display rotation, so that showing it as
    // the movie says gives the upright picture.
    if (o.rotation == 90) chain += ",transpose=cclock";
    if (o.rotation == 180) chain += ",hflip,vflip";
    if (o.rotation == 270) chain += ",transpose=clock";
    if (!o.video_filter.empty()) chain += "," + o.video_filter;
    // The offset applies to the input that follows it, so it has to stand before that input's -i.
    if (o.video_delay_s > 0) {
      args.push_back("-itsoffset");
      args.push_back(std::to_string(o.video_delay_s));
    }
    args.insert(args.end(), {"-f", "lavfi", "-i", chain});
  }
  if (o.audio) {
    // Sounds while t modulo 1 is below 0.05: from 0 to 0.05 s, from 1 to 1.05 s and so on.
    const std::string beep = "if(lt(mod(t\\,1)\\,0.05)\\,0.5*sin(2*PI*880*t)\\,0)";
    char audio[512];
    snprintf(audio, sizeof audio, "aevalsrc=%s:s=%d:c=%s:d=%g", beep.c_str(), o.sample_rate,
             o.channel_layout.c_str(), o.duration_s);
    if (o.audio_delay_s > 0) args.insert(args.end(), {"-itsoffset", std::to_string(o.audio_delay_s)});
    args.insert(args.end(), {"-f", "lavfi", "-i", audio});
  }
  if (o.subtitles) {
    // Input 2 is the text file only when video and audio are both on; with either missing, the
    // last -map names an input that does not exist and the command fails.
    args.insert(args.end(), {"-i", subtitles_path, "-map", "0", "-map", "1", "-map", "2", "-c:s", "subrip"});
  }
  // Without it the command fills a late start with copies of the first frame.
  if (o.video_delay_s > 0) args.insert(args.end(), {"-vsync", "passthrough"});
  // These follow the options set above, so a caller can override them, the subtitle codec for
  // instance.
  args.insert(args.end(), o.output_args.begin(), o.output_args.end());
  args.push_back(path);
  return args;
}

// Reads sample i of the first channel, scaled to about -1 to 1. Interleaved data steps over the
// other channels: in stereo, sample 10 is element 20. A format not listed reads as 0, that is, as
// silence.
double SampleAt(const AVFrame* f, int i) {
  const int planar = av_sample_fmt_is_planar(AVSampleFormat(f->format));
  const int step = planar ? 1 : f->ch_layout.nb_channels;
  const uint8_t* d = f->extended_data[0];
  switch (av_get_packed_sample_fmt(AVSampleFormat(f->format))) {
    case AV_SAMPLE_FMT_S16:
      return reinterpret_cast<const int16_t*>(d)[i * step] / 32768.0;
    case AV_SAMPLE_FMT_S32:
      return reinterpret_cast<const int32_t*>(d)[i * step] / 2147483648.0;
    case AV_SAMPLE_FMT_FLT:
      return reinterpret_cast<const float*>(d)[i * step];
    case AV_SAMPLE_FMT_DBL:
      return reinterpret_cast<const double*>(d)[i * step];
    case AV_SAMPLE_FMT_U8:
      return (d[i * step] - 128) / 128.0;
    default:
      return 0;
  }
}

// The index a frame's cells show, or -1 when a cell is neither black nor
// white.
int ReadIndex(const AVFrame* f) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(f->format));
  // The first component of an RGB format is not luma, so its cells cannot be measured this way.
  if (!desc || (desc->flags & AV_PIX_FMT_FLAG_RGB)) return -1;
  const int depth = desc->comp[0].depth;
  // Limited-range levels scaled to the bit depth: 10-bit video has white at 940 and black at 64.
  const double white = 235 << (depth - 8);
  const double black = 16 << (depth - 8);
  int index = 0;
  for (int row = 0; row < kRows; ++row) {
    for (int col = 0; col < kColumns; ++col) {
      // The middle half of the cell, away from edges that blur.
      const int x0 = f->width * (4 * col + 1) / (4 * kColumns);
      // In a picture 160 wide, the first cell spans 0 to 40 and is measured from 10 up to 30.
      const int x1 = f->width * (4 * col + 3) / (4 * kColumns);
      const int y0 = f->height * (4 * row + 1) / (4 * kRows);
      const int y1 = f->height * (4 * row + 3) / (4 * kRows);
      double sum = 0;
      int n = 0;
      for (int y = y0; y < y1; ++y) {
        // The line size counts bytes, so the row is found before the cast to 16-bit samples that
        // deeper formats need.
        const uint8_t* line = f->data[0] + ptrdiff_t(y) * f->linesize[0];
        for (int x = x0; x < x1; ++x, ++n) {
          sum += depth > 8 ? reinterpret_cast<const uint16_t*>(line)[x] : line[x];
        }
      }
      // Black maps to 0 and white to 1; 8-bit means between about 82 and 169 are rejected as
      // neither. A picture too small to have a sample in the cell gets 0.5 and so is rejected too.
      const double level = n ? (sum / n - black) / (white - black) : 0.5;
      if (level > 0.3 && level < 0.7) return -1;
      if (level >= 0.7) index |= 1 << (row * kColumns + col);
    }
  }
  return index;
}

// Null when FFmpeg has no decoder for the codec or it does not open; ReadMarks reports that as an
// error and does not skip the track.
media::CodecContextPtr OpenDecoder(AVStream* st) {
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) return nullptr;
  media::CodecContextPtr c(avcodec_alloc_context3(codec));
  if (!c || avcodec_parameters_to_context(c.get(), st->codecpar) < 0) return nullptr;
  c->pkt_timebase = st->time_base;
  if (avcodec_open2(c.get(), codec, nullptr) < 0) return nullptr;
  return c;
}

}  // namespace

bool RunTool(const std::vector<std::string>& argv, std::string* output) {
  TempDir dir;
  ChildStreams streams;
  streams.in = "/dev/null";
  streams.out = "/dev/null";
  streams.err = dir.File("stderr");
  const int status = RunChild(argv, streams, nullptr, true);
  *output = status < 0 ? "cannot run " + argv[0] : ReadFileOrEmpty(streams.err);
  return status == 0;
}

std::string MarkedMovie(const MarkedMovieOptions& o) {
  static TempDir* dir = new TempDir();  // outlives every test of the process
  static std::map<std::string, std::string>* made = new std::map<std::string, std::string>();
  static struct Cleanup {
    ~Cleanup() { delete dir; }
  } cleanup;
  const std::string subtitles = dir->File("subtitles.srt");
  if (!FileExists(subtitles)) WriteFile(subtitles, "1\n00:00:00,500 --> 00:00:01,500\nhello\n\n");
  // The extension stands in for the path, so the key depends on the options and not on the file's
  // number. A rotation enters it through the turning filter in the video chain.
  const std::string key = Join(CommandFor(o, o.extension, subtitles));
  auto it = made->find(key);
  if (it != made->end()) return it->second;
  const std::string path = dir->File("marked-" + std::to_string(made->size()) + o.extension);
  // The command drops a rotation it is asked to write while encoding; it
  // writes one when it copies. Its "rotate" tag counts counter-clockwise.
  const std::string encoded = o.rotation ? dir->File("unrotated" + o.extension) : path;
  std::vector<std::vector<std::string>> commands = {CommandFor(o, encoded, subtitles)};
  if (o.rotation) {
    // Converts the clockwise option to the tag's direction: 90 is written as 270, 270 as 90, and
    // 180 stays 180.
    commands.push_back({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", encoded, "-map", "0", "-c", "copy",
                        "-metadata:s:v:0", "rotate=" + std::to_string((360 - o.rotation) % 360), path});
  }
  for (const std::vector<std::string>& command : commands) {
    std::string output;
    if (!RunTool(command, &output)) {
      // A failed command leaves no entry in the map, so the next call with these options tries
      // again.
      ADD_FAILURE() << "cannot make a movie: " << Join(command) << "\n" << output;
      return "";
    }
  }
  (*made)[key] = path;
  return path;
}

std::vector<int> Marks::Indexes() const {
  std::vector<int> out;
  for (const MarkedFrame& f : frames) out.push_back(f.index);
  return out;
}

// Both ends are included: Range(3, 5) is 3, 4, 5. With first above last the list is empty.
std::vector<int> Marks::Range(int first, int last) {
  std::vector<int> out;
  for (int i = first; i <= last; ++i) out.push_back(i);
  return out;
}

Marks ReadMarks(const std::string& path) {
  Marks m;
  media::InputContextPtr in = OpenInputWithStreams(path, &m.error);
  if (!in) return m;
  m.start_s = in->start_time != AV_NOPTS_VALUE ? in->start_time / double(AV_TIME_BASE) : 0;
  const int video = av_find_best_stream(in.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const int audio = av_find_best_stream(in.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  media::CodecContextPtr vdec, adec;
  if (video >= 0) {
    AVStream* st = in->streams[video];
    if (const uint8_t* matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr)) {
      // Set when a matrix is present at all, even one that turns nothing, so a test can tell that
      // from a missing one.
      m.display_matrix = true;
      m.rotation = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    }
    vdec = OpenDecoder(st);
  }
  if (audio >= 0) {
    AVStream* st = in->streams[audio];
    m.sample_rate = st->codecpar->sample_rate;
    m.channels = st->codecpar->ch_layout.nb_channels;
    adec = OpenDecoder(st);
  }
  if ((video >= 0 && !vdec) || (audio >= 0 && !adec)) {
    m.error = "no decoder for a track of " + path;
    return m;
  }
  media::PacketPtr packet(av_packet_alloc());
  media::FramePtr frame(av_frame_alloc());
  bool audio_seen = false;
  // Far enough back that a loud very first sample counts as an onset.
  double last_loud_s = -1e9;
  auto drain = [&](AVCodecContext* dec, int stream) {
    const AVRational tb = in->streams[stream]->time_base;
    // Takes every picture or block that is ready, since one packet can yield none or several and a
    // decoder with undrained output may refuse the next packet.
    while (avcodec_receive_frame(dec, frame.get()) == 0) {
      const int64_t ts = frame->best_effort_timestamp;
      double t = ts == AV_NOPTS_VALUE ? 0 : ts * av_q2d(tb);
      // A picture the decoder gives without a time (the last of an AVI
      // with B-frames, flushed out) follows the one before.
      if (stream == video && ts == AV_NOPTS_VALUE && !m.frames.empty())
        t = m.frames.back().time_s + m.frames.back().duration_s;
      if (stream == video) {
        m.width = frame->width;
        m.height = frame->height;
        m.frames.push_back(MarkedFrame{t, frame->pkt_duration * av_q2d(tb), ReadIndex(frame.get())});
      } else {
        if (!audio_seen) m.audio_start_s = t;
        audio_seen = true;
        for (int i = 0; i < frame->nb_samples; ++i) {
          if (std::fabs(SampleAt(frame.get(), i)) < kBeepLevel) continue;
          // Places the sample within its block: at 48000 Hz, sample 480 lies 10 ms after the
          // block's time.
          const double at = t + double(i) / frame->sample_rate;
          if (at - last_loud_s > kSilenceBefore) m.beeps.push_back(at);
          // Moved on by every loud sample and kept across blocks, so the silence is measured from
          // the end of the last beep, and a beep split over two blocks counts once.
          last_loud_s = at;
        }
        m.audio_samples += frame->nb_samples;
      }
      av_frame_unref(frame.get());
    }
  };
  while (av_read_frame(in.get(), packet.get()) >= 0) {
    const int s = packet->stream_index;
    // Packets of other tracks, such as subtitles, get no decoder and are dropped.
    AVCodecContext* dec = s == video ? vdec.get() : s == audio ? adec.get() : nullptr;
    if (dec && avcodec_send_packet(dec, packet.get()) >= 0) drain(dec, s);
    av_packet_unref(packet.get());
  }
  // A null packet tells the decoder that the input has ended. Pictures held back for reordering
  // come out only now; without this the last frames would be missing from the marks.
  if (vdec && avcodec_send_packet(vdec.get(), nullptr) >= 0) drain(vdec.get(), video);
  if (adec && avcodec_send_packet(adec.get(), nullptr) >= 0) drain(adec.get(), audio);
  m.ok = true;
  return m;
}

}  // namespace testing_support
