// Putting the movie header (moov) of a MOV file in front of its media data
// after a change to it: the muxer writes the header last when asked to,
// the caller edits it, and this writes it right after the file type box.
// Where the file starts with room for it (a 'free' box before the file
// type box, as OpenAndWriteHeader reserves), the two are written there, in
// front of the media, which stays where it is: a 'free' box fills what is
// left of the room. Otherwise everything after the file type box (the
// media data) moves further on by as much as it takes, and every chunk
// offset (stco, or co64 for offsets past 4 GiB: a table whose offsets
// outgrow 32 bits becomes a co64) with it.
//
//   stco: version+flags (u32: 0), entry count (u32), offsets (u32 each)
//   co64: version+flags (u32: 0), entry count (u32), offsets (u64 each)
//   both in moov/trak/mdia/minf/stbl
#ifndef PLATFORM_MEDIA_HEADER_FIRST_H_
#define PLATFORM_MEDIA_HEADER_FIRST_H_

#include <functional>
#include <string>

#include "platform/media/iso_box.h"
#include "platform/media/media.h"

namespace media {

/// Opens path (a file the caller owns, read-write), reads its top-level
/// boxes, which must be the file type box first (or second, after the
/// room) and the movie header last, lets edit change the header, and
/// writes the file header first. An edit
/// error is returned as it is; -36 for a file laid out otherwise (the log
/// says how), else as StatusFromOutputErrno.
Status PutHeaderFirst(const std::string& path, const std::function<Status(IsoBox& moov)>& edit);

}  // namespace media

#endif  // PLATFORM_MEDIA_HEADER_FIRST_H_
