/*
 * Converts between the edit lists in a parsed movie header tree and plain structs. Reading and
 * writing both find header fields through FieldsOf, whose offsets count from the version byte that
 * starts a box's body. Reading gives up on the whole header at the first malformed edit list.
 * Writing changes moov in place, track by track, and sets the movie's duration last, so an error
 * return can leave earlier tracks already rewritten.
 */
#include "platform/media/edit_list.h"

#include <algorithm>
#include <string>

#include "platform/media/media_log.h"

namespace media {
namespace {

constexpr uint32_t kRateOne = 0x00010000;

struct HeaderFields {
  size_t id = 0;        // offset of the track ID (tkhd) or time scale (mvhd)
  size_t duration = 0;  // offset of the duration
  bool wide = false;    // 64-bit duration
};

// Where tkhd's (track ID, duration) or mvhd's (time scale, duration) lie.
std::optional<HeaderFields> FieldsOf(const IsoBox& box) {
  if (box.body.empty()) return std::nullopt;
  const bool v1 = box.body[0] == 1;
  HeaderFields f;
  f.wide = v1;
  // Version 0 has two 4-byte dates after the 4 bytes of version and flags, so the ID or time scale
  // is at 4 + 4 + 4 = 12; version 1's 8-byte dates move it to 20. tkhd has a reserved word before
  // its duration, hence the 4 bytes more.
  if (box.type == Code("tkhd")) {
    f.id = v1 ? 20 : 12;
    f.duration = v1 ? 28 : 20;
  } else {
    f.id = v1 ? 20 : 12;
    f.duration = v1 ? 24 : 16;
  }
  // The duration is the later field, so this check also covers reads at id.
  if (box.body.size() < f.duration + (v1 ? 8 : 4)) return std::nullopt;
  return f;
}

uint64_t DurationOf(const IsoBox& box, const HeaderFields& f) {
  return f.wide ? ReadU64(box.body, f.duration) : ReadU32(box.body, f.duration);
}

// Refuses a value the field cannot hold and leaves the box as it was; a 32-bit field is not
// widened.
bool SetDuration(IsoBox& box, const HeaderFields& f, uint64_t duration) {
  if (f.wide) {
    PutU64(box.body, f.duration, duration);
    return true;
  }
  if (duration > UINT32_MAX) return false;
  PutU32(box.body, f.duration, uint32_t(duration));
  return true;
}

// The version covers the whole list, so one large value widens every entry: a media time of
// 3000000000 exceeds INT32_MAX and makes all entries 20 bytes instead of 12.
IsoBox EditListBox(const std::vector<Edit>& edits) {
  const bool wide = std::any_of(edits.begin(), edits.end(), [](const Edit& e) {
    return e.duration > int64_t(UINT32_MAX) || e.media_time > INT32_MAX || e.media_time < -1;
  });
  IsoBox elst;
  elst.type = Code("elst");
  AppendU32(elst.body, wide ? 1u << 24 : 0);
  AppendU32(elst.body, uint32_t(edits.size()));
  for (const Edit& e : edits) {
    if (wide) {
      AppendU64(elst.body, uint64_t(e.duration));
      AppendU64(elst.body, uint64_t(e.media_time));
    } else {
      AppendU32(elst.body, uint32_t(e.duration));
      // An empty edit's -1 is stored as 0xFFFFFFFF, which ReadEditLists sign-extends back to -1.
      AppendU32(elst.body, uint32_t(int32_t(e.media_time)));
    }
    AppendU32(elst.body, kRateOne);
  }
  return elst;
}

Status Malformed(const std::string& what) {
  LogMediaError("edit list: " + what);
  return kParamErr;
}

// The media time scale of a track: mdia/mdhd, whose time scale lies where
// mvhd's does.
uint32_t MediaTimescale(const IsoBox& trak) {
  const IsoBox* mdia = trak.Child(Code("mdia"));
  const IsoBox* mdhd = mdia ? mdia->Child(Code("mdhd")) : nullptr;
  // Zero stands for a missing or short mdhd; ReadEditLists rejects it.
  if (!mdhd) return 0;
  IsoBox like = *mdhd;
  like.type = Code("mvhd");
  const std::optional<HeaderFields> f = FieldsOf(like);
  return f ? ReadU32(mdhd->body, f->id) : 0;
}

}  // namespace

std::optional<MovieEditLists> ReadEditLists(const IsoBox& moov) {
  const IsoBox* mvhd = moov.Child(Code("mvhd"));
  const std::optional<HeaderFields> movie = mvhd ? FieldsOf(*mvhd) : std::nullopt;
  if (!movie) return std::nullopt;
  MovieEditLists lists;
  lists.movie_timescale = ReadU32(mvhd->body, movie->id);
  for (const IsoBox& trak : moov.children) {
    if (trak.type != Code("trak")) continue;
    const IsoBox* edts = trak.Child(Code("edts"));
    const IsoBox* elst = edts ? edts->Child(Code("elst")) : nullptr;
    if (!elst) continue;
    const IsoBox* tkhd = trak.Child(Code("tkhd"));
    const std::optional<HeaderFields> f = tkhd ? FieldsOf(*tkhd) : std::nullopt;
    const std::vector<uint8_t>& b = elst->body;
    if (!f || b.size() < 8) return std::nullopt;
    HeaderEditList list;
    list.track_id = ReadU32(tkhd->body, f->id);
    list.media_timescale = MediaTimescale(trak);
    const bool wide = b[0] == 1;
    const size_t entry = wide ? 20 : 12;
    const uint32_t count = ReadU32(b, 4);
    // Dividing, rather than multiplying count by entry, cannot overflow and keeps the reads below
    // in bounds: a 32-byte version 0 body has room for (32 - 8) / 12 = 2 entries, so a count of 3
    // is refused.
    if (list.media_timescale == 0 || count > (b.size() - 8) / entry) return std::nullopt;
    for (size_t k = 0, at = 8; k < count; ++k, at += entry) {
      Edit e;
      e.duration = wide ? int64_t(ReadU64(b, at)) : int64_t(ReadU32(b, at));
      e.media_time = wide ? int64_t(ReadU64(b, at + 8)) : int64_t(int32_t(ReadU32(b, at + 4)));
      // A 64-bit duration above INT64_MAX has turned negative in the cast and is refused here too.
      if (e.duration < 0 || e.media_time < -1) return std::nullopt;
      if (ReadU32(b, at + entry - 4) != kRateOne) list.normal_rate = false;
      list.edits.push_back(e);
    }
    lists.tracks.push_back(std::move(list));
  }
  return lists;
}

// Skips at most one leading empty edit, then allows one more edit, which must show media. Media
// times {-1, 0} pass, {0, -1} and {-1, -1} do not; an empty list or a lone empty edit passes.
bool ShowsOneRun(const std::vector<Edit>& edits) {
  size_t k = 0;
  if (k < edits.size() && edits[k].media_time < 0) ++k;
  return edits.size() - k <= 1 && (k == edits.size() || edits[k].media_time >= 0);
}

Status SetEditLists(IsoBox& moov, uint32_t movie_timescale, const std::vector<TrackEdits>& tracks) {
  IsoBox* mvhd = moov.Child(Code("mvhd"));
  const std::optional<HeaderFields> movie = mvhd ? FieldsOf(*mvhd) : std::nullopt;
  if (!movie) return Malformed("no movie header");
  // Durations are stored as given, without rescaling, so the units must already agree.
  if (ReadU32(mvhd->body, movie->id) != movie_timescale) return Malformed("another movie time scale");
  for (const TrackEdits& t : tracks) {
    bool found = false;
    for (IsoBox& trak : moov.children) {
      if (trak.type != Code("trak")) continue;
      IsoBox* tkhd = trak.Child(Code("tkhd"));
      const std::optional<HeaderFields> f = tkhd ? FieldsOf(*tkhd) : std::nullopt;
      if (!f) return Malformed("a track without its header");
      if (ReadU32(tkhd->body, f->id) != t.track_id) continue;
      found = true;
      uint64_t duration = 0;
      for (const Edit& e : t.edits) {
        if (e.duration < 0) return Malformed("a negative duration");
        duration += uint64_t(e.duration);
      }
      if (!SetDuration(*tkhd, *f, duration)) return Malformed("a track too long for its header");
      IsoBox edts;
      edts.type = Code("edts");
      edts.container = true;
      edts.children.push_back(EditListBox(t.edits));
      auto old = std::find_if(trak.children.begin(), trak.children.end(),
                              [](const IsoBox& b) { return b.type == Code("edts"); });
      if (old != trak.children.end()) {
        *old = std::move(edts);
      } else {
        auto after = std::find_if(trak.children.begin(), trak.children.end(),
                                  [](const IsoBox& b) { return b.type == Code("tkhd"); });
        // Inserting can invalidate tkhd, so the track's duration has to be set before this point.
        trak.children.insert(after + 1, std::move(edts));
      }
      break;
    }
    if (!found) return Malformed("no track " + std::to_string(t.track_id));
  }
  // Looks at every track, including those not named in tracks, so an untouched longer one still
  // sets the movie's duration.
  uint64_t longest = 0;
  for (const IsoBox& trak : moov.children) {
    const IsoBox* tkhd = trak.type == Code("trak") ? trak.Child(Code("tkhd")) : nullptr;
    const std::optional<HeaderFields> f = tkhd ? FieldsOf(*tkhd) : std::nullopt;
    if (f) longest = std::max(longest, DurationOf(*tkhd, *f));
  }
  if (!SetDuration(*mvhd, *movie, longest)) return Malformed("a movie too long for its header");
  return kNoErr;
}

}  // namespace media
