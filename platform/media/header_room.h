// How much room the movie header of a copied movie takes at most, known
// before the first packet is written: the muxer can then leave that room in
// front of the media data and the header goes there (PutHeaderFirst), so
// that the file is written once, instead of the media data being moved
// behind the header once it is known.
//
// The bound, per sample of each copied track as the input's index lists
// them: its size (stsz, 4 bytes), time (stts, 8), chunk (stsc, 12, and its
// offset, co64, 8: at worst every sample a chunk of its own); for video
// also its composition offset (ctts, 8), key frame (stss, 4), dependency
// (sdtp, 1) and partial sync (stps, 4) entries. Per track 2 KiB of boxes
// and its decoder configuration, side data and metadata; per movie 4 KiB,
// its metadata and chapters, and the caller's extra bytes (a cover).
#ifndef PLATFORM_MEDIA_HEADER_ROOM_H_
#define PLATFORM_MEDIA_HEADER_ROOM_H_

#include <cstdint>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace media {

/// The room for the header of a MOV copy of in's streams that map (by
/// input stream index, null: not copied) names, plus extra; 0 where the
/// input's index does not list every sample of a copied stream (only an
/// ISO-family input's does: other containers index key frames), and the
/// header then goes in after the media instead.
uint64_t CopyHeaderRoom(const AVFormatContext& in, const std::vector<AVStream*>& map, uint64_t extra);

}  // namespace media

#endif  // PLATFORM_MEDIA_HEADER_ROOM_H_
