#include "platform/media/movie_input.h"

#include <algorithm>
#include <new>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "platform/media/av_handles.h"
#include "platform/media/errors.h"
#include "platform/media/media_log.h"
#include "platform/media/reference_movie.h"

namespace media {
namespace {

MovieInfo Describe(AVFormatContext* ctx) {
  MovieInfo info;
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
    } else if (par->codec_type == AVMEDIA_TYPE_AUDIO && info.audio_stream < 0 && par->sample_rate > 0 &&
               par->ch_layout.nb_channels > 0) {
      info.audio_stream = int(i);
    }
  }
  info.duration_us = ctx->duration > 0 ? ctx->duration : longest_stream_us;
  return info;
}

}  // namespace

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
      guard->refused = true;
      LogMediaError(std::string("refused to open a referenced location: ") + (url ? url : ""));
      return AVERROR(EPERM);
    }
  }
  return guard->default_open(s, pb, url, flags, options);
}

Status MovieInput::Open(const MovieSource& source, bool local_only, std::unique_ptr<MovieInput>* out) {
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
  r = avformat_find_stream_info(ctx, nullptr);
  if (r < 0) {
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
  if (data && IsConcatScript(data, size)) {
    std::vector<ConcatSegment> segments;
    if (Status s = ParseConcatScript(data, size, local_only, &segments); s != kNoErr) return s;
    const ConcatSegment& first = segments.front();
    if (segments.size() == 1 && first.inpoint_us < 0 && first.outpoint_us < 0 && first.duration_us < 0) {
      // One whole file: read it directly, as if it had been named, instead
      // of probing it twice and reading it through the concat demuxer.
      resolved = MovieSource::FromFile(first.path);
    } else {
      // The concat demuxer knows a segment's length only once it reaches it;
      // giving every length up front makes the whole movie's duration known.
      for (ConcatSegment& segment : segments) {
        if (segment.duration_us >= 0) continue;
        std::unique_ptr<MovieInput> part;
        if (Status s = MovieInput::Open(MovieSource::FromFile(segment.path), local_only, &part);
            s != kNoErr) {
          return s;
        }
        const AVFormatContext* f = part->format();
        const int64_t start = f->start_time == AV_NOPTS_VALUE ? 0 : f->start_time;
        const int64_t end = start + part->info().duration_us;
        const int64_t from = segment.inpoint_us >= 0 ? segment.inpoint_us : start;
        const int64_t to = segment.outpoint_us >= 0 ? std::min(segment.outpoint_us, end) : end;
        if (to <= from) {
          LogMediaError("reference: empty segment of " + segment.path);
          return kNotAMovie;
        }
        segment.duration_us = to - from;
      }
      resolved = MovieSource::FromConcatScript(WriteConcatScript(segments));
    }
  }
  std::unique_ptr<MovieInput> input;
  if (Status s = MovieInput::Open(resolved, local_only, &input); s != kNoErr) return s;
  *info = input->info();
  *resolved_out = std::move(resolved);
  if (input_out) *input_out = std::move(input);
  return kNoErr;
}

}  // namespace media
