// The output side shared by export, flatten and the test-pattern writer:
// an FFmpeg muxer writing one local file.
#ifndef PLATFORM_MEDIA_MUXER_H_
#define PLATFORM_MEDIA_MUXER_H_

#include <cstdint>
#include <string>

#include "platform/media/av_handles.h"
#include "platform/media/media.h"

namespace media {

/// A context for muxer (an FFmpeg muxer name; null: guessed from
/// format_hint_path's extension) that will write path. -108, or -50 for an
/// unknown muxer.
Status NewOutputContext(const char* muxer, const std::string& path, const std::string& format_hint_path,
                        OutputContextPtr* out);

/// Opens the file (the file protocol only) and writes the header; with
/// faststart, an ISO-family muxer puts the movie header before the media
/// data in its trailer, which rereads the file, so path must be an ordinary
/// file. header_room > 0 (without faststart, for an ISO-family muxer):
/// that many bytes, a 'free' box, go first, room that PutHeaderFirst fills
/// with the movie header without moving the media.
Status OpenAndWriteHeader(AVFormatContext* oc, bool faststart, uint64_t header_room = 0);

/// Makes a packet's decoding time follow the previous one of its stream
/// (*last_dts, AV_NOPTS_VALUE at the start), strictly: where
/// segments join, a source may repeat or step back a few ticks. The
/// presentation time moves along when it would fall behind.
void KeepDtsIncreasing(const AVFormatContext* oc, AVPacket* packet, int64_t* last_dts);

/// Writes the trailer; -36/-43/-54/-108 on failure.
Status WriteTrailer(AVFormatContext* oc);

}  // namespace media

#endif  // PLATFORM_MEDIA_MUXER_H_
