// Edit lists: which spans of each track's media a movie shows, in order.
// A flatten copies each segment of a reference from the key frame before
// its in-point; the track's edits show only [in, out) of every segment,
// one after another, so the frames and sound that lead up to an in-point
// are decoded but never shown. The muxer writes one edit at most, so the
// flatten sets them itself in the movie header it wrote.
//
//   edts (container) holding
//   elst: version (u8: 0, or 1 when a value needs 64 bits), flags (u24: 0),
//         entry count (u32), then per entry
//           version 0: duration (u32), media time (s32), rate (u32)
//           version 1: duration (u64), media time (s64), rate (u32)
//         duration in the movie's time scale; media time in the track's
//         (-1: an empty edit, nothing shown for its duration); rate 1.0 as
//         16.16 fixed point.
//   tkhd: version (u8), flags (u24), then version 0: creation, modification,
//         track ID, reserved, duration (u32 each); version 1: creation,
//         modification (u64), track ID, reserved (u32), duration (u64).
//         The duration, in the movie's time scale, is that of its edits.
//   mvhd: version (u8), flags (u24), then version 0: creation, modification,
//         time scale, duration (u32 each); version 1: creation,
//         modification (u64), time scale (u32), duration (u64). The
//         duration is the longest track's.
#ifndef PLATFORM_MEDIA_EDIT_LIST_H_
#define PLATFORM_MEDIA_EDIT_LIST_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/media/iso_box.h"
#include "platform/media/media.h"

namespace media {

struct Edit {
  int64_t media_time = -1;  // track time scale; -1: empty
  int64_t duration = 0;     // movie time scale
  bool operator==(const Edit&) const = default;
};

struct TrackEdits {
  uint32_t track_id = 0;  // as its tkhd says
  std::vector<Edit> edits;
};

/// The edits of every track of a movie header that has an edit list, as it
/// holds them.
struct HeaderEditList {
  uint32_t track_id = 0;
  uint32_t media_timescale = 0;  // of the track's media (mdhd)
  std::vector<Edit> edits;
  bool normal_rate = true;  // every edit plays at rate 1.0
};

struct MovieEditLists {
  uint32_t movie_timescale = 0;
  std::vector<HeaderEditList> tracks;
};

/// The edit lists of moov (the movie header box); nothing when a box they
/// need is malformed. A track without an edit list is not among them.
std::optional<MovieEditLists> ReadEditLists(const IsoBox& moov);

/// Whether edits show their track's media in one run from some time on,
/// perhaps after an empty edit: what timestamps alone can say.
bool ShowsOneRun(const std::vector<Edit>& edits);

/// Replaces the edit list of each track named in tracks (adding one where a
/// track has none), sets those tracks' durations to the sum of their edits
/// and the movie's to its longest track's. moov is the movie header box; its
/// time scale must be movie_timescale, that of every duration given. -50
/// when a track is missing, a header box is malformed or the time scale is
/// not the one expected, or a duration does not fit its header field.
Status SetEditLists(IsoBox& moov, uint32_t movie_timescale, const std::vector<TrackEdits>& tracks);

}  // namespace media

#endif  // PLATFORM_MEDIA_EDIT_LIST_H_
