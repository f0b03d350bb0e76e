/*
 * Rewrites edit lists inside a movie header already parsed into boxes. SetEditLists checks the
 * movie header, then for each requested track finds the matching tkhd, sums the edits into its
 * duration and puts a fresh edts box in place; the movie duration is worked out last, from the
 * updated tracks. Header fields are changed in place, so no header changes version or size. An
 * error part way leaves the tracks already handled changed.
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
  // Version 1 widens the two leading dates from 4 to 8 bytes each, so what follows moves by 8: the
  // ID goes from 4 + 4 + 4 = 12 to 4 + 8 + 8 = 20.
  const bool v1 = box.body[0] == 1;
  HeaderFields f;
  f.wide = v1;
  if (box.type == Code("tkhd")) {
    f.id = v1 ? 20 : 12;
    f.duration = v1 ? 28 : 20;
  } else {
    f.id = v1 ? 20 : 12;
    f.duration = v1 ? 24 : 16;
  }
  // The duration is the last field read, so a body that reaches its end holds the ID or time scale
  // too.
  if (box.body.size() < f.duration + (v1 ? 8 : 4)) return std::nullopt;
  return f;
}

uint64_t DurationOf(const IsoBox& box, const HeaderFields& f) {
  return f.wide ? ReadU64(box.body, f.duration) : ReadU32(box.body, f.duration);
}

bool SetDuration(IsoBox& box, const HeaderFields& f, uint64_t duration) {
  if (f.wide) {
    PutU64(box.body, f.duration, duration);
    return true;
  }
  // A 32-bit field is not widened, as that would shift the rest of the box; a longer duration is
  // refused.
  if (duration > UINT32_MAX) return false;
  PutU32(box.body, f.duration, uint32_t(duration));
  return true;
}

IsoBox EditListBox(const std::vector<Edit>& edits) {
  // One value too large for 32 bits makes the whole list version 1, since the version covers all
  // its entries.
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

}  // namespace

Status SetEditLists(IsoBox& moov, uint32_t movie_timescale, const std::vector<TrackEdits>& tracks) {
  IsoBox* mvhd = moov.Child(Code("mvhd"));
  const std::optional<HeaderFields> movie = mvhd ? FieldsOf(*mvhd) : std::nullopt;
  if (!movie) return Malformed("no movie header");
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
      // Done before the edts insert below, which may move trak's children and leave tkhd dangling.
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
        // tkhd was found above, so this cannot reach the end and after + 1 is a valid place.
        auto after = std::find_if(trak.children.begin(), trak.children.end(),
                                  [](const IsoBox& b) { return b.type == Code("tkhd"); });
        trak.children.insert(after + 1, std::move(edts));
      }
      break;
    }
    if (!found) return Malformed("no track " + std::to_string(t.track_id));
  }
  // Tracks not named in the request count too, with the duration their header already has.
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
