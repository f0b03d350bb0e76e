#include "platform/media/export_settings.h"

#include <algorithm>
#include <cstring>

#include "platform/big_endian.h"
#include "platform/media/atom_container.h"
#include "platform/media/media_log.h"

namespace media {
namespace {

// Reads a leaf of up to `size` bytes; absent or short leaves read as zero.
// False when the atom exists but cannot be read.
bool ReadRecord(const MemoryBlock& c, Atom parent, FourCC type, uint8_t* out, uint32_t size, bool* present) {
  std::memset(out, 0, size);
  *present = false;
  const Atom atom = FindChildAtom(c, parent, type, 1, 0);
  if (atom == 0) return true;
  *present = true;
  return CopyAtomData(c, atom, out, size) == kNoErr;
}

int32_t BigEndian32(const uint8_t* p) { return int32_t(LoadBigEndian32(p)); }

}  // namespace

Status ReadExportSettings(const MemoryBlock& container, ExportSettings* settings) {
  if (!IsWellFormedAtomContainer(container)) {
    LogMediaError("settings: not a well-formed atom container");
    return kParamErr;
  }
  ExportSettings s;
  const Atom video = FindChildAtom(container, kRootAtom, Code("vide"), 1, 0);
  if (video != 0) {
    uint8_t width[4], height[4], temporal[12], data_rate[16];
    bool has_width, has_height, has_temporal, has_data_rate;
    if (!ReadRecord(container, video, Code("wdth"), width, sizeof width, &has_width) ||
        !ReadRecord(container, video, Code("hegt"), height, sizeof height, &has_height) ||
        !ReadRecord(container, video, Code("tprl"), temporal, sizeof temporal, &has_temporal) ||
        !ReadRecord(container, video, Code("drat"), data_rate, sizeof data_rate, &has_data_rate)) {
      LogMediaError("settings: unreadable 'vide' record");
      return kParamErr;
    }
    // 16.16 to whole pixels, rounding down.
    s.width = BigEndian32(width) >> 16;
    s.height = BigEndian32(height) >> 16;
    s.has_quality = has_temporal;
    s.temporal_quality = std::clamp(BigEndian32(temporal), 0, kMaxTemporalQuality);
    s.frame_rate = BigEndian32(temporal + 4);
    s.key_frame_rate = BigEndian32(temporal + 8);
    s.data_rate = BigEndian32(data_rate);
    if (s.width < 0 || s.height < 0 || s.frame_rate < 0 || s.key_frame_rate < 0 || s.data_rate < 0) {
      LogMediaError("settings: negative size or rate");
      return kParamErr;
    }
  }
  *settings = s;
  return kNoErr;
}

}  // namespace media
