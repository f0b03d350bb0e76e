#include "platform/media/movie_input.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/display.h>
}

#include "platform/media/av_handles.h"
#include "platform/media/errors.h"
#include "platform/media/media_log.h"
#include "platform/media/media_time.h"
#include "platform/media/pipeline.h"
#include "platform/media/presentation_times.h"
#include "platform/media/reference_movie.h"

namespace media {
namespace {

// Whether the demuxer unwraps the timestamps of some stream: fields of
// fewer than 64 bits (MPEG-TS has 33) wrap around, and where a file starts
// shortly before they do, its demuxer counts that part before 0 so that the
// whole file runs on one time line.
bool UnwrapsTimestamps(const AVFormatContext* ctx) {
  if (!ctx->correct_ts_overflow) return false;
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    if (ctx->streams[i]->pts_wrap_bits < 63) return true;
  }
  return false;
}

MovieInfo Describe(AVFormatContext* ctx) {
  MovieInfo info;
  // A movie starts at 0 or later: an earlier start is codec priming (sound
  // encoded ahead of the picture), not part of the movie, unless it is the
  // part of a recording before its timestamps wrapped.
  info.start_us = ctx->start_time != AV_NOPTS_VALUE ? ctx->start_time : 0;
  if (info.start_us < 0 && !UnwrapsTimestamps(ctx)) info.start_us = 0;
  int64_t longest_stream_us = 0;
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    AVStream* st = ctx->streams[i];
    const AVCodecParameters* par = st->codecpar;
    if (st->duration > 0 && st->duration != AV_NOPTS_VALUE) {
      longest_stream_us =
          std::max(longest_stream_us, av_rescale_q(st->duration, st->time_base, AV_TIME_BASE_Q));
    }
    if (par->codec_id == AV_CODEC_ID_NONE || !avcodec_find_decoder(par->codec_id)) continue;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && info.video_stream < 0 &&
        !(st->disposition & AV_DISPOSITION_ATTACHED_PIC) && par->width > 0 && par->height > 0) {
      info.video_stream = int(i);
      const AVRational sar = av_guess_sample_aspect_ratio(ctx, st, nullptr);
      info.display_width = par->width;
      info.display_height = par->height;
      if (sar.num > 0 && sar.den > 0 && sar.num != sar.den) {
        info.display_width = int(av_rescale(par->width, sar.num, sar.den));
      }
      info.rotation = DisplayRotation(st);
      if (info.rotation == 90 || info.rotation == 270) std::swap(info.display_width, info.display_height);
    } else if (par->codec_type == AVMEDIA_TYPE_AUDIO && info.audio_stream < 0 && par->sample_rate > 0 &&
               par->ch_layout.nb_channels > 0) {
      info.audio_stream = int(i);
    }
  }
  info.duration_us = ctx->duration > 0 ? ctx->duration : longest_stream_us;
  return info;
}

// Seeks by bytes to pos, where a key frame of key_stream shown no later
// than us starts, when from there every stream's first packet is no later
// than us either. False otherwise, the demuxer anywhere.
bool SeekToBytesOfKeyFrame(AVFormatContext* ctx, int64_t pos, int64_t us, int key_stream, AVPacket* packet) {
  if (avformat_seek_file(ctx, -1, pos, pos, pos, AVSEEK_FLAG_BYTE) < 0) return false;
  std::vector<bool> seen(ctx->nb_streams, false);
  bool key_seen = false;
  for (int n = 0; n < 1000 && !key_seen; ++n) {
    if (av_read_frame(ctx, packet) < 0) break;
    const size_t s = size_t(packet->stream_index);
    const AVStream* st = ctx->streams[s];
    const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    const bool first = s < seen.size() && !seen[s];
    if (s < seen.size()) seen[s] = true;
    const bool early = ts != AV_NOPTS_VALUE && av_rescale_q(ts, st->time_base, AV_TIME_BASE_Q) <= us;
    const bool key = packet->flags & AV_PKT_FLAG_KEY;
    av_packet_unref(packet);
    if (first && !early) return false;
    if (int(s) == key_stream) {
      if (!key) return false;
      key_seen = true;
    }
  }
  return key_seen && avformat_seek_file(ctx, -1, pos, pos, pos, AVSEEK_FLAG_BYTE) >= 0;
}

// From where the demuxer is, the next key frame of key_stream decoded no
// later than us and shown no later than us, reached by its bytes (as
// SeekToBytesOfKeyFrame). For demuxers that seek by the times in the
// stream (MPEG-TS), which land between key frames.
bool SeekToKeyFrameOnTheWay(AVFormatContext* ctx, int64_t us, int key_stream, AVPacket* packet) {
  const AVStream* st = ctx->streams[key_stream];
  for (;;) {
    if (av_read_frame(ctx, packet) < 0) return false;
    if (packet->stream_index != key_stream) {
      av_packet_unref(packet);
      continue;
    }
    const int64_t dts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
    const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    const bool key = (packet->flags & AV_PKT_FLAG_KEY) && packet->pos >= 0;
    const int64_t pos = packet->pos;
    av_packet_unref(packet);
    if (dts == AV_NOPTS_VALUE) continue;
    if (av_rescale_q(dts, st->time_base, AV_TIME_BASE_Q) > us) return false;
    if (key && av_rescale_q(pts, st->time_base, AV_TIME_BASE_Q) <= us)
      return SeekToBytesOfKeyFrame(ctx, pos, us, key_stream, packet);
  }
}

std::atomic<bool> g_pictures_read{true};

// Whether the ISO demuxer's reading of the header told every audio track's
// parameters, from its sample description, and where every sample lies, so
// that probing would only add what decoding the first frames tells (the
// pixel and sample formats, the bitstream's own profile and aspect) and the
// times the header already has. A fragmented file's header lists no
// samples: it is probed.
bool HeaderDescribesSound(const AVFormatContext* ctx) {
  if (strcmp(ctx->iformat->name, "mov,mp4,m4a,3gp,3g2,mj2") != 0) return false;
  bool sound = false;
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    const AVStream* st = ctx->streams[i];
    const AVCodecParameters* par = st->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    if (par->codec_id == AV_CODEC_ID_NONE || par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0 ||
        avformat_index_get_entries_count(st) <= 0 || st->start_time == AV_NOPTS_VALUE)
      return false;
    sound = true;
  }
  return sound;
}

// The movie's start and length from its tracks', as the probe derives them
// where the demuxer gives none.
void TimesFromTracks(AVFormatContext* ctx) {
  int64_t start = INT64_MAX, end = INT64_MIN;
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    const AVStream* st = ctx->streams[i];
    if (st->start_time == AV_NOPTS_VALUE || st->time_base.den <= 0) continue;
    const int64_t track_start = av_rescale_q(st->start_time, st->time_base, AV_TIME_BASE_Q);
    start = std::min(start, track_start);
    if (st->duration > 0)
      end = std::max(end, track_start + av_rescale_q(st->duration, st->time_base, AV_TIME_BASE_Q));
  }
  if (ctx->start_time == AV_NOPTS_VALUE && start != INT64_MAX) ctx->start_time = start;
  if (ctx->duration == AV_NOPTS_VALUE && end != INT64_MIN && start != INT64_MAX && end > start)
    ctx->duration = end - start;
}

}  // namespace

void SetPicturesRead(bool read) { g_pictures_read = read; }

int DisplayRotation(const AVStream* stream) {
  const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
  if (!matrix) return 0;
  // The matrix turns counter-clockwise; shown, the picture turns the other way.
  const double degrees = -av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
  // FFmpeg answers NaN for a matrix that cannot be inverted; rounding NaN to an integer would have
  // no defined result.
  if (std::isnan(degrees)) return 0;
  // The remainder keeps its sign in C++, so the next line shifts it into 0..3: -90 degrees gives
  // -1, then 3, then 270.
  const int quarter = int(std::lround(degrees / 90)) % 4;
  return (quarter + 4) % 4 * 90;
}

void MovieInput::SeekBefore(int64_t us, int key_stream) {
  AVFormatContext* ctx = format_.get();
  const int64_t start = ctx->start_time != AV_NOPTS_VALUE ? ctx->start_time : 0;
  PacketPtr packet(av_packet_alloc());
  if (!packet) return;
  // Further back each time, the movie's start the last: a seek by bytes
  // leaves some demuxers counting times on from where they were (AVI).
  int64_t aim = us;
  bool passed_over = false;
  for (int64_t back_us = 0;;) {
    const int64_t target = std::max(aim - back_us, start);
    if (avformat_seek_file(ctx, -1, INT64_MIN, target, target, 0) < 0) break;
    // Where did it land? The first packet of the key stream (of any stream
    // when there is none) must be a key frame no later than us.
    bool good = false;
    int64_t pass_us = INT64_MIN;  // to seek to, before a key frame passed over
    bool real_key = false;
    for (int n = 0; n < 1000; ++n) {
      if (av_read_frame(ctx, packet.get()) < 0) break;
      const AVStream* st = ctx->streams[packet->stream_index];
      const bool counts = key_stream < 0 ? st->discard < AVDISCARD_ALL : packet->stream_index == key_stream;
      if (counts) {
        const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        const int64_t ts_us = ts != AV_NOPTS_VALUE ? av_rescale_q(ts, st->time_base, AV_TIME_BASE_Q) : 0;
        if ((packet->flags & AV_PKT_FLAG_KEY) && ts != AV_NOPTS_VALUE && ts_us <= us) {
          // AVI's index also calls an MPEG-4 placeholder (a picture not
          // coded) a key frame. A key frame known by its decoding time only,
          // in a track whose pictures are reordered, may be shown after
          // pictures decoded after it that need the ones before it: the key
          // frame before it is taken. At the start there is none before.
          real_key = st->codecpar->codec_id != AV_CODEC_ID_MPEG4 || Mpeg4PictureType(packet.get()) == 'I';
          const bool late = packet->pts == AV_NOPTS_VALUE && st->codecpar->video_delay > 0 && !passed_over;
          good = target == start || (real_key && !late);
          // A tick before it, in its own time base: a seek rounds to that.
          if (!good) pass_us = av_rescale_q(ts - 1, st->time_base, AV_TIME_BASE_Q);
        }
        av_packet_unref(packet.get());
        break;
      }
      av_packet_unref(packet.get());
    }
    if (good && avformat_seek_file(ctx, -1, INT64_MIN, target, target, 0) >= 0) return;
    // Landed between key frames, where the times in the stream led: the
    // next key frame on the way, when it is early enough.
    if (!good && pass_us == INT64_MIN && key_stream >= 0 && (ctx->iformat->flags & AVFMT_TS_DISCONT) &&
        SeekToKeyFrameOnTheWay(ctx, us, key_stream, packet.get()))
      return;
    if (target == start) break;
    if (pass_us != INT64_MIN && pass_us < target) {
      passed_over = passed_over || real_key;
      aim = pass_us;
      back_us = 0;
    } else {
      back_us = back_us ? 2 * back_us : AV_TIME_BASE;
    }
  }
  // From the very start: a seek to before the first timestamp.
  if (!(ctx->iformat->flags & AVFMT_NO_BYTE_SEEK) && ctx->pb &&
      avformat_seek_file(ctx, -1, 0, 0, 0, AVSEEK_FLAG_BYTE) >= 0) {
    return;
  }
  const int r = avformat_seek_file(ctx, -1, INT64_MIN, start, start, 0);
  if (r < 0) LogFailedCall("avformat_seek_file", r);
}

void MovieInput::SeekInPiece(const MoviePiece& piece, int64_t us, int key_stream) {
  if (piece.ranged()) {
    const int64_t at = piece.byte_begin;
    if (at > 0) {
      const int r = avformat_seek_file(format_.get(), -1, at, at, at, AVSEEK_FLAG_BYTE);
      if (r < 0) LogFailedCall("avformat_seek_file", r, "to a joined recording");
    }
    return;
  }
  if (us > info_.start_us) SeekBefore(us, key_stream);
}

MovieSource MovieSource::FromBlock(const MemoryBlock* block) {
  MovieSource s;
  s.kind = Kind::kBlock;
  s.block = block;
  return s;
}

MovieSource MovieSource::FromBytes(std::shared_ptr<const void> owner, const uint8_t* data, size_t size) {
  MovieSource s;
  s.kind = Kind::kBytes;
  s.owner = std::move(owner);
  s.data = data;
  s.size = size;
  return s;
}

MovieSource MovieSource::FromConcatScript(std::string script) {
  // The text moves into shared storage before its address is taken. Copies of the source share
  // that one string, so data stays valid as long as one of them lives.
  auto text = std::make_shared<const std::string>(std::move(script));
  MovieSource s = FromBytes(text, reinterpret_cast<const uint8_t*>(text->data()), text->size());
  s.concat = true;
  return s;
}

MovieSource MovieSource::FromFile(std::string path) {
  MovieSource s;
  s.kind = Kind::kFile;
  s.path = std::move(path);
  return s;
}

// Stands in for the context's io_open. A write is refused in either mode, a local media file is
// passed on, and another location is passed on only without local_only and when it does not begin
// with a slash.
int MovieInput::GuardedOpen(AVFormatContext* s, AVIOContext** pb, const char* url, int flags,
                            AVDictionary** options) {
  auto* guard = static_cast<Guard*>(s->opaque);
  if (!guard || !guard->default_open) return AVERROR(EPERM);
  const bool writes = flags & AVIO_FLAG_WRITE;
  if (writes || !IsLocalMediaFile(url)) {
    // Without the restriction a URL of another protocol may go on; a local
    // path that is missing (or a device, a pipe) never does.
    const bool other_protocol = url && url[0] && url[0] != '/';
    if (writes || guard->local_only || !other_protocol) {
      // Never cleared again: a demuxer may carry on without the part it was refused, or report a
      // different error, so callers look at this flag rather than at FFmpeg's code alone.
      guard->refused = true;
      LogMediaError(std::string("refused to open a referenced location: ") + (url ? url : ""));
      return AVERROR(EPERM);
    }
  }
  return guard->default_open(s, pb, url, flags, options);
}

Status MovieInput::Open(const MovieSource& source, bool local_only, std::unique_ptr<MovieInput>* out,
                        PacketsOf packets) {
  InstallMediaLog();
  out->reset();
  std::unique_ptr<MovieInput> in(new (std::nothrow) MovieInput());
  if (!in) return kMemFullErr;
  in->guard_.local_only = local_only;

  Options options;
  bool ok = true;
  if (local_only) ok = ok && options.Set("protocol_whitelist", "file");
  // Tracks of a .mov may live in other files; the guard decides which.
  ok = ok && options.Set("enable_drefs", "1") && options.Set("use_absolute_path", "1");
  if (packets == PacketsOf::kStoredMedia) ok = ok && options.Set("ignore_editlist", "1");
  const AVInputFormat* forced = nullptr;
  const char* url = "";
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  switch (source.kind) {
    case MovieSource::Kind::kBlock:
      if (!source.block) return kParamErr;
      break;
    case MovieSource::Kind::kBytes:
      bytes = source.data;
      size = source.size;
      if (source.concat) {
        forced = av_find_input_format("concat");
        if (!forced) {
          LogMediaError("av_find_input_format(concat): no such demuxer");
          return kNotAMovie;
        }
        // Absolute paths need the unsafe mode; every path has been checked.
        ok = ok && options.Set("safe", "0");
      }
      break;
    case MovieSource::Kind::kFile:
      url = source.path.c_str();
      break;
  }
  if (!ok) return kMemFullErr;

  AVFormatContext* ctx = avformat_alloc_context();
  if (!ctx) return kMemFullErr;
  if (packets == PacketsOf::kContainerTimes) ctx->flags |= AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN;
  in->guard_.default_open = ctx->io_open;
  ctx->io_open = &MovieInput::GuardedOpen;
  ctx->opaque = &in->guard_;
  if (source.kind != MovieSource::Kind::kFile) {
    in->memory_ = source.kind == MovieSource::Kind::kBlock ? MemoryInput::Create(source.block)
                                                           : MemoryInput::Create(bytes, size);
    if (!in->memory_) {
      avformat_free_context(ctx);
      return kMemFullErr;
    }
    ctx->pb = in->memory_->context();
  }
  // On failure avformat_open_input frees the context (not the custom I/O).
  int r = avformat_open_input(&ctx, url, forced, options.get());
  if (r < 0) {
    LogFailedCall("avformat_open_input", r, url);
    // Not StatusFromReadError: demuxers report some malformed inputs as
    // ENOMEM (a playlist without a base URL does), and bytes that no
    // demuxer takes are not a movie, whatever the code says.
    return in->guard_.refused ? kCannotResolveDataRef : kNotAMovie;
  }
  in->format_.reset(ctx);
  if (packets == PacketsOf::kContainerTimes) {
    *out = std::move(in);
    return kNoErr;
  }
  if (!g_pictures_read && packets == PacketsOf::kMovie && HeaderDescribesSound(ctx)) {
    TimesFromTracks(ctx);
  } else if (r = avformat_find_stream_info(ctx, nullptr); r < 0) {
    LogFailedCall("avformat_find_stream_info", r, url);
    return in->guard_.refused ? kCannotResolveDataRef : StatusFromReadError(r);
  }
  if (in->guard_.refused) return kCannotResolveDataRef;
  in->info_ = Describe(ctx);
  if (in->info_.video_stream < 0 && in->info_.audio_stream < 0) {
    LogMediaError("movie open: no decodable audio or video track");
    return kNotAMovie;
  }
  *out = std::move(in);
  return kNoErr;
}

int JudgedStream(const MovieInfo& info) {
  return info.video_stream >= 0 ? info.video_stream : info.audio_stream;
}

int64_t PacketEndUs(const AVStream* st, const AVPacket* packet) {
  const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
  if (ts == AV_NOPTS_VALUE || (packet->flags & AV_PKT_FLAG_CORRUPT)) return INT64_MIN;
  const int64_t duration =
      packet->duration > 0 ? packet->duration : FrameDuration(st->avg_frame_rate, st->time_base);
  return av_rescale_q(ts + duration, st->time_base, AV_TIME_BASE_Q);
}

TrackExtent JudgeTrackExtent(const AVFormatContext* ctx, const AVStream* st, int64_t read_end_us,
                             int64_t longest_end_us, int64_t limit_us) {
  TrackExtent e;
  const int64_t movie_start = ctx->start_time != AV_NOPTS_VALUE ? ctx->start_time : 0;
  const int64_t start = st->start_time != AV_NOPTS_VALUE
                            ? av_rescale_q(st->start_time, st->time_base, AV_TIME_BASE_Q)
                            : movie_start;
  int64_t promised = INT64_MAX;
  if (st->duration > 0 && st->start_time != AV_NOPTS_VALUE) {
    promised = av_rescale_q(st->start_time + st->duration, st->time_base, AV_TIME_BASE_Q);
  } else if (ctx->duration > 0) {
    promised = movie_start + ctx->duration;
    read_end_us = std::max(read_end_us, longest_end_us);
  }
  promised = std::min(promised, limit_us);
  e.promised_us = promised;
  e.read_us = read_end_us == INT64_MIN ? start : read_end_us;
  if (promised == INT64_MAX || ctx->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) {
    e.promised_us = e.read_us;
    return e;
  }
  int64_t frame_us = FrameDuration(st->avg_frame_rate, AV_TIME_BASE_Q) + 1000;
  if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || frame_us <= 1000) frame_us = 50000;
  e.cut_short = e.read_us + std::max<int64_t>(start, 0) + frame_us < promised;
  return e;
}

std::string CutShortText(const TrackExtent& e, int64_t origin_us) {
  return "the input ends at " + ClockText(e.read_us - origin_us) + " of " +
         ClockText(e.promised_us - origin_us);
}

Status MeasureMovieFile(const std::string& path, int64_t* read_us, int64_t* expected_us) {
  std::unique_ptr<MovieInput> input;
  if (Status s = MovieInput::Open(MovieSource::FromFile(path), true, &input); s != kNoErr) return s;
  AVFormatContext* ctx = input->format();
  const MovieInfo& info = input->info();
  const int judged = JudgedStream(info);
  int64_t end_us = INT64_MIN;
  int64_t longest_us = INT64_MIN;
  PacketPtr packet(av_packet_alloc());
  if (!packet) return kMemFullErr;
  while (av_read_frame(ctx, packet.get()) >= 0) {
    const int64_t packet_end = PacketEndUs(ctx->streams[packet->stream_index], packet.get());
    longest_us = std::max(longest_us, packet_end);
    if (packet->stream_index == judged) end_us = std::max(end_us, packet_end);
    av_packet_unref(packet.get());
  }
  *expected_us = info.duration_us;
  *read_us = info.duration_us;
  if (judged < 0) return kNoErr;
  const TrackExtent e = JudgeTrackExtent(ctx, ctx->streams[judged], end_us, longest_us);
  if (e.cut_short) {
    *expected_us = e.promised_us - info.start_us;
    *read_us = std::clamp<int64_t>(e.read_us - info.start_us, 0, *expected_us);
  }
  return kNoErr;
}

namespace {

// How far a stream's timestamps may step back, or forward, before they are
// taken for another recording's: a frame's reordering is far less, and so
// is any pause within one recording.
constexpr int64_t kMostBackwardUs = 500000;
constexpr int64_t kMostForwardUs = 10000000;

bool StepsAside(int64_t last_us, int64_t t_us) {
  return last_us != INT64_MIN && (t_us < last_us - kMostBackwardUs || t_us > last_us + kMostForwardUs);
}

// A packet's time for the steps: its decoding time where it has one.
bool StepTime(const AVFormatContext* ctx, const AVPacket* packet, int64_t* t_us) {
  const AVStream* st = ctx->streams[packet->stream_index];
  const int64_t ts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
  if (ts == AV_NOPTS_VALUE || packet->pos < 0 || (packet->flags & AV_PKT_FLAG_CORRUPT)) return false;
  *t_us = av_rescale_q(ts, st->time_base, AV_TIME_BASE_Q);
  return true;
}

// Whether the times of some stream of the movie step aside anywhere, as
// FindRecordings finds them, read from the container's own times without
// parsing the media: several times faster than the read that places the
// recordings, which a file of one recording (most are) is spared. True
// when it cannot tell.
bool TimesStepAside(const MovieSource& source, bool local_only) {
  std::unique_ptr<MovieInput> input;
  if (MovieInput::Open(source, local_only, &input, PacketsOf::kContainerTimes) != kNoErr) return true;
  AVFormatContext* ctx = input->format();
  std::vector<int64_t> last_us;
  PacketPtr packet(av_packet_alloc());
  if (!packet) return true;
  int r;
  while ((r = av_read_frame(ctx, packet.get())) >= 0) {
    const size_t s = size_t(packet->stream_index);
    int64_t t = 0;
    const bool timed = StepTime(ctx, packet.get(), &t);
    av_packet_unref(packet.get());
    if (!timed) continue;
    if (s >= last_us.size()) last_us.resize(s + 1, INT64_MIN);
    if (StepsAside(last_us[s], t)) return true;
    last_us[s] = t;
  }
  return r != AVERROR_EOF;
}

}  // namespace

std::vector<MoviePiece> FindRecordings(MovieInput& input, const MovieSource& source) {
  AVFormatContext* ctx = input.format();
  struct Seen {
    int64_t pos;
    int64_t start_us;
    int64_t end_us;
  };
  std::vector<Seen> seen;
  std::vector<int64_t> last_us(ctx->nb_streams, INT64_MIN);
  std::vector<std::vector<int64_t>> jumps(ctx->nb_streams);  // per stream, where its time line restarts
  PacketPtr packet(av_packet_alloc());
  if (!packet) return {};
  while (av_read_frame(ctx, packet.get()) >= 0) {
    const size_t s = size_t(packet->stream_index);
    const AVStream* st = ctx->streams[s];
    const int64_t end_us = PacketEndUs(st, packet.get());
    // A recording joined on may bring streams of its own.
    if (s >= last_us.size()) {
      last_us.resize(s + 1, INT64_MIN);
      jumps.resize(s + 1);
    }
    int64_t t = 0;
    if (end_us != INT64_MIN && StepTime(ctx, packet.get(), &t)) {
      if (StepsAside(last_us[s], t)) jumps[s].push_back(packet->pos);
      last_us[s] = t;
      const int64_t shown = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      seen.push_back(Seen{packet->pos, av_rescale_q(shown, st->time_base, AV_TIME_BASE_Q), end_us});
    }
    av_packet_unref(packet.get());
  }
  // The k-th restart of every stream is the same join: the recording
  // after it begins at the earliest of them.
  std::vector<int64_t> joins;
  for (const std::vector<int64_t>& j : jumps) {
    for (size_t k = 0; k < j.size(); ++k) {
      if (k == joins.size()) joins.push_back(j[k]);
      joins[k] = std::min(joins[k], j[k]);
    }
  }
  if (joins.empty()) return {};
  std::sort(joins.begin(), joins.end());
  std::vector<MoviePiece> pieces(joins.size() + 1);
  std::vector<int64_t> ends(pieces.size(), INT64_MIN);
  for (size_t k = 0; k < pieces.size(); ++k) {
    pieces[k].source = source;
    pieces[k].in_us = INT64_MAX;
    pieces[k].byte_begin = k == 0 ? 0 : joins[k - 1];
    pieces[k].byte_end = k < joins.size() ? joins[k] : INT64_MAX;
  }
  for (const Seen& p : seen) {
    const size_t k = size_t(std::upper_bound(joins.begin(), joins.end(), p.pos) - joins.begin());
    pieces[k].in_us = std::min(pieces[k].in_us, p.start_us);
    ends[k] = std::max(ends[k], p.end_us);
  }
  for (size_t k = 0; k < pieces.size(); ++k) {
    if (ends[k] == INT64_MIN) return {};  // a join that holds nothing is no join
    pieces[k].length_us = ends[k] - pieces[k].in_us;
  }
  return pieces;
}

namespace {

// The pieces that [from, to) of the movie segment's file plays: the span
// of each of its recordings that the range takes, the part before a wrap
// of its timestamps included. *played gets a segment for each, as the
// concat demuxer reads it: the same length, from the piece's in-point when
// the file's time line can name it.
Status AddSpanOfMovie(const ConcatSegment& segment, bool local_only, std::vector<MoviePiece>* pieces,
                      std::vector<ConcatSegment>* played) {
  MovieSource file;
  MovieInfo movie;
  if (Status s = ResolveMovie(MovieSource::FromFile(segment.path), local_only, &file, &movie); s != kNoErr)
    return s;
  const int64_t from_us = std::max<int64_t>(segment.from_us, 0);
  const std::vector<Span> spans =
      from_us < movie.duration_us
          ? SpansOf(movie.pieces, from_us, segment.to_us >= 0 ? segment.to_us - from_us : -1)
          : std::vector<Span>();
  const size_t before = pieces->size();
  for (const Span& span : spans) {
    MoviePiece piece = *span.piece;
    piece.in_us = span.in_us;
    piece.out_us = span.out_us;
    piece.length_us = span.expected_end_us - span.in_us;
    if (piece.length_us <= 0) continue;
    ConcatSegment part{segment.path};
    if (piece.in_us >= 0) part.inpoint_us = piece.in_us;
    part.duration_us = piece.length_us;
    played->push_back(part);
    pieces->push_back(std::move(piece));
  }
  if (pieces->size() == before) {
    LogMediaError("reference: empty segment of " + segment.path);
    return kNotAMovie;
  }
  return kNoErr;
}

}  // namespace

Status ResolveMovie(const MovieSource& source, bool local_only, MovieSource* resolved_out, MovieInfo* info,
                    std::unique_ptr<MovieInput>* input_out) {
  const uint8_t* data = nullptr;
  size_t size = 0;
  if (source.kind == MovieSource::Kind::kBlock && source.block) {
    data = source.block->data();
    size = source.block->size();
  } else if (source.kind == MovieSource::Kind::kBytes) {
    data = source.data;
    size = source.size;
  }
  MovieSource resolved = source;
  std::vector<MoviePiece> pieces;
  if (data && IsConcatScript(data, size)) {
    std::vector<ConcatSegment> segments;
    std::string why;
    if (Status s = ParseConcatScript(data, size, local_only, &segments, &why); s != kNoErr) {
      LogMediaError(why);
      return s;
    }
    const ConcatSegment& first = segments.front();
    const bool whole_file = segments.size() == 1 && first.inpoint_us < 0 && first.outpoint_us < 0 &&
                            first.duration_us < 0 && !first.on_movie_time_line();
    // Every segment of a script played through the concat demuxer is probed
    // for its start and length: exports read the pieces themselves, and the
    // concat demuxer (which flatten reads) knows a segment's length only once
    // it reaches it. One whole file is read directly, as if it had been
    // named: its one open tells all.
    std::vector<ConcatSegment> played;  // for the concat demuxer, one per piece
    for (ConcatSegment& segment : segments) {
      if (whole_file) break;
      if (segment.on_movie_time_line()) {
        if (Status s = AddSpanOfMovie(segment, local_only, &pieces, &played); s != kNoErr) return s;
        continue;
      }
      std::unique_ptr<MovieInput> part;
      if (Status s = MovieInput::Open(MovieSource::FromFile(segment.path), local_only, &part); s != kNoErr) {
        return s;
      }
      MoviePiece piece;
      piece.source = MovieSource::FromFile(segment.path);
      const int64_t start = part->info().start_us;
      const int64_t end = start + part->info().duration_us;
      piece.in_us = segment.inpoint_us >= 0 ? segment.inpoint_us : start;
      if (segment.outpoint_us >= 0) piece.out_us = segment.outpoint_us;
      int64_t to = std::min(piece.out_us, end);
      if (segment.duration_us >= 0) to = std::min(to, piece.in_us + segment.duration_us);
      if (to <= piece.in_us) {
        LogMediaError("reference: empty segment of " + segment.path);
        return kNotAMovie;
      }
      if (segment.duration_us >= 0) piece.out_us = std::min(piece.out_us, piece.in_us + segment.duration_us);
      piece.length_us = to - piece.in_us;
      segment.duration_us = piece.length_us;
      pieces.push_back(std::move(piece));
      played.push_back(segment);
    }
    if (whole_file) {
      // One whole file: read it directly, as if it had been named, instead
      // of reading it through the concat demuxer.
      resolved = MovieSource::FromFile(first.path);
    } else {
      resolved = MovieSource::FromConcatScript(WriteConcatScript(played));
    }
  }
  std::unique_ptr<MovieInput> input;
  if (Status s = MovieInput::Open(resolved, local_only, &input); s != kNoErr) return s;
  *info = input->info();
  // A file whose timestamps may restart (recordings joined end to end, as
  // MPEG-TS can be) plays its recordings one after the other.
  if (pieces.empty() && (input->format()->iformat->flags & AVFMT_TS_DISCONT) &&
      TimesStepAside(resolved, local_only)) {
    pieces = FindRecordings(*input, resolved);
    if (!pieces.empty()) {
      info->duration_us = 0;
      for (const MoviePiece& piece : pieces) info->duration_us += piece.length_us;
      info->start_us = pieces.front().in_us;
    }
    // Read through: the demuxer handed on starts afresh.
    if (Status s = MovieInput::Open(resolved, local_only, &input); s != kNoErr) return s;
  }
  if (pieces.empty()) {
    MoviePiece whole;
    whole.source = resolved;
    whole.in_us = info->start_us;
    whole.length_us = info->duration_us;
    pieces.push_back(std::move(whole));
  }
  info->pieces = std::move(pieces);
  *resolved_out = std::move(resolved);
  if (input_out) *input_out = std::move(input);
  return kNoErr;
}

}  // namespace media
