#include "platform/media/muxer.h"

#include <algorithm>

#include "platform/media/errors.h"
#include "platform/media/media_log.h"

namespace media {

Status NewOutputContext(const char* muxer, const std::string& path, const std::string& format_hint_path,
                        OutputContextPtr* out) {
  InstallMediaLog();
  out->reset();
  // Without a muxer name the hint path's extension decides, so the file actually written may carry
  // another name.
  const AVOutputFormat* format = muxer ? av_guess_format(muxer, nullptr, nullptr)
                                       : av_guess_format(nullptr, format_hint_path.c_str(), nullptr);
  if (!format) {
    LogMediaError("no muxer for " + (muxer ? std::string(muxer) : format_hint_path));
    return kParamErr;
  }
  AVFormatContext* oc = nullptr;
  const int r = avformat_alloc_output_context2(&oc, format, nullptr, path.c_str());
  if (r < 0 || !oc) {
    LogFailedCall("avformat_alloc_output_context2", r, path);
    return r == AVERROR(ENOMEM) ? kMemFullErr : kParamErr;
  }
  out->reset(oc);
  return kNoErr;
}

Status OpenAndWriteHeader(AVFormatContext* oc, bool faststart, uint64_t header_room) {
  if (!(oc->oformat->flags & AVFMT_NOFILE)) {
    Options io_options;
    if (!io_options.Set("protocol_whitelist", "file")) return kMemFullErr;
    const int r = avio_open2(&oc->pb, oc->url, AVIO_FLAG_WRITE, &oc->interrupt_callback, io_options.get());
    if (r < 0) {
      LogFailedCall("avio_open2", r, oc->url);
      return StatusFromWriteError(r);
    }
    // The muxer counts its chunk offsets from the file's start, the room
    // included.
    if (header_room >= 8 && header_room <= UINT32_MAX) {
      avio_wb32(oc->pb, uint32_t(header_room));
      avio_wl32(oc->pb, MKTAG('f', 'r', 'e', 'e'));
      for (uint64_t i = 8; i < header_room; ++i) avio_w8(oc->pb, 0);
    }
  }
  Options options;
  if (faststart && !options.Set("movflags", "+faststart")) return kMemFullErr;
  const int r = avformat_write_header(oc, options.get());
  if (r < 0) {
    LogFailedCall("avformat_write_header", r, oc->url);
    return r == AVERROR(EINVAL) ? kParamErr : StatusFromWriteError(r);
  }
  return kNoErr;
}

void KeepDtsIncreasing(const AVFormatContext* oc, AVPacket* packet, int64_t* last_dts) {
  if (oc->oformat->flags & AVFMT_NOTIMESTAMPS) return;
  if (packet->dts != AV_NOPTS_VALUE && *last_dts != AV_NOPTS_VALUE) {
    // Strictly later, also where the muxer would take a repeat (Matroska):
    // two blocks at one time are one frame to a reader.
    const int64_t least = *last_dts + 1;
    if (packet->dts < least) {
      if (packet->pts != AV_NOPTS_VALUE && packet->pts >= packet->dts)
        packet->pts = std::max(packet->pts, least);
      packet->dts = least;
    }
  }
  if (packet->dts != AV_NOPTS_VALUE) *last_dts = packet->dts;
}

Status WriteTrailer(AVFormatContext* oc) {
  const int r = av_write_trailer(oc);
  if (r < 0) {
    LogFailedCall("av_write_trailer", r, oc->url);
    return StatusFromWriteError(r);
  }
  if (oc->pb && !(oc->oformat->flags & AVFMT_NOFILE)) {
    // Closed here rather than by the owner so that a late write error
    // (flush of the last buffer, close of the file) is not lost.
    avio_flush(oc->pb);
    // Read before the close, which frees the I/O context and the error with it.
    const int error = oc->pb->error;
    const int closed = avio_closep(&oc->pb);
    if (error < 0 || closed < 0) {
      LogFailedCall("avio_closep", error < 0 ? error : closed, oc->url);
      return StatusFromWriteError(error < 0 ? error : closed);
    }
  }
  return kNoErr;
}

}  // namespace media
