// The video settings record of saved exporter settings: the parent writes
// it, the export job edits it, the media layer's exporters read it. Kept in
// an atom container (atom_container.h); every atom named here has id 1, all
// values big-endian:
//
//   root
//   └─ 'vide' (0x76696465) video settings, a container of:
//      ├─ 'wdth' (0x77647468) 4 bytes: width, 16.16 fixed point
//      ├─ 'hegt' (0x68656774) 4 bytes: height, 16.16 fixed point
//      ├─ 'tprl' (0x7470726c) 12 bytes:
//      │    offset 0  temporal quality (u32, 0..1024)
//      │    offset 4  frame rate (16.16 fixed point, 0: the source's)
//      │    offset 8  key-frame rate (u32, 0: the encoder's default)
//      └─ 'drat' (0x64726174) 16 bytes:
//           offset 0  data rate in bytes per second (s32, 0: quality-driven)
//           offset 4, 8, 12  three further 32-bit fields, 0
//
// Part of media_core: nothing of FFmpeg.
#ifndef PLATFORM_MEDIA_VIDEO_SETTINGS_H_
#define PLATFORM_MEDIA_VIDEO_SETTINGS_H_

#include <cstdint>
#include <memory>

#include "platform/media/atom_container.h"
#include "platform/media/media.h"
#include "platform/media/memory_block.h"

namespace media {

constexpr FourCC kVideoSettingsAtom = Code("vide");
constexpr FourCC kWidthAtom = Code("wdth");
constexpr FourCC kHeightAtom = Code("hegt");
constexpr FourCC kTemporalSettingsAtom = Code("tprl");
constexpr FourCC kDataRateSettingsAtom = Code("drat");

/// One 32-bit field of the layout: the record atom that holds it, the
/// record's size and the field's offset in it.
struct VideoSettingsField {
  FourCC atom;
  uint32_t record_size;
  uint32_t offset;
};
constexpr VideoSettingsField kWidthField{kWidthAtom, 4, 0};
constexpr VideoSettingsField kHeightField{kHeightAtom, 4, 0};
constexpr VideoSettingsField kTemporalQualityField{kTemporalSettingsAtom, 12, 0};
constexpr VideoSettingsField kFrameRateField{kTemporalSettingsAtom, 12, 4};
constexpr VideoSettingsField kKeyFrameRateField{kTemporalSettingsAtom, 12, 8};
constexpr VideoSettingsField kDataRateField{kDataRateSettingsAtom, 16, 0};
constexpr uint32_t kLongestVideoSettingsRecord = 16;

/// The values of the record, as stored.
struct VideoSettingsRecord {
  bool has_width = false;   // 'wdth'
  bool has_height = false;  // 'hegt'
  Fixed width = 0;
  Fixed height = 0;
  bool has_temporal = false;  // 'tprl'
  uint32_t temporal_quality = 0;
  Fixed frame_rate = 0;
  uint32_t key_frame_rate = 0;
  bool has_data_rate = false;  // 'drat'
  uint32_t data_rate = 0;
};

/// A new container holding a 'vide' atom with the records the record has,
/// in the order of the layout; -108 when out of memory.
Status WriteVideoSettings(const VideoSettingsRecord& record, std::unique_ptr<MemoryBlock>* container);

/// The 'vide' atom directly under the root, or 0 when there is none. *status
/// is -50 for a malformed container, else 0.
Atom FindVideoSettings(const MemoryBlock& container, Status* status);

/// Reads the record under the 'vide' atom video: a missing record reads
/// with its flag false and zero values, a record shorter than its size as
/// zero past its end. -50 when a record cannot be read.
Status ReadVideoSettings(const MemoryBlock& container, Atom video, VideoSettingsRecord* record);

/// Stores value in field of the 'vide' atom video, leaving every other field
/// as it was; the record's data becomes its first record_size bytes. A
/// missing record is inserted (appended, zero but for value) when insert is
/// set; else it is left missing, *missing is set and the result is 0. The
/// other fields of a record must be there to be kept: a record shorter than
/// its size is left alone with -50, unless the field is all of it.
Status SetVideoSettingsField(MemoryBlock& container, Atom video, const VideoSettingsField& field,
                             uint32_t value, bool insert, bool* missing);

}  // namespace media

#endif  // PLATFORM_MEDIA_VIDEO_SETTINGS_H_
