// Editing of saved exporter settings before they are loaded into an
// exporter. The settings are an atom container (platform/media/
// atom_container.h); every atom named here has id 1, all values big-endian:
//
//   root
//   └─ 'vide' (0x76696465) video settings, a container of:
//      ├─ 'hegt' (0x68656774) 4 bytes: height, 16.16 fixed point
//      ├─ 'wdth' (0x77647468) 4 bytes: width, 16.16 fixed point
//      ├─ 'tprl' (0x7470726c) 12 bytes:
//      │    offset 0  temporal quality (u32)
//      │    offset 4  frame rate (16.16 fixed point)
//      │    offset 8  key-frame rate (u32)
//      └─ 'drat' (0x64726174) 16 bytes:
//           offset 0  data rate (s32)
//           offset 4, 8, 12  three further 32-bit fields
//
// Each function overwrites one value and leaves every other field as it
// was. All return a 16-bit media status widened to 32 bits; a null
// container is -50, a container without 'vide' is left alone with 0, and a
// malformed container (or a 'tprl'/'drat' atom shorter than its record) is
// left alone with -50.
#ifndef EXPORT_SETTINGS_EDITING_H_
#define EXPORT_SETTINGS_EDITING_H_

#include <cstddef>
#include <cstdint>

#include "platform/media/media.h"
#include "platform/media/memory_block.h"

constexpr media::FourCC kVideoSettingsAtom = media::Code("vide");
constexpr media::FourCC kHeightAtom = media::Code("hegt");
constexpr media::FourCC kWidthAtom = media::Code("wdth");
constexpr media::FourCC kTemporalSettingsAtom = media::Code("tprl");
constexpr media::FourCC kDataRateSettingsAtom = media::Code("drat");
constexpr size_t kTemporalSettingsSize = 12;
constexpr size_t kTemporalFrameRateOffset = 4;
constexpr size_t kDataRateSettingsSize = 16;
constexpr size_t kDataRateOffset = 0;

/// Sets 'hegt' then 'wdth' to height and width as 16.16 (each value's low
/// 16 bits), inserting either atom (at index 0) when it is missing. The
/// result of the height step is not reported; the width step's is.
int32_t SetExportedMovieDimensions(media::MemoryBlock* container, long width, long height);

/// Stores fixedRate (already 16.16, low 32 bits) as the frame rate of
/// 'tprl'. Without 'tprl' it prints "Couldn't find scTemporalSettingsType
/// atom" on standard output and returns 0; the atom is never created. The
/// atom's data becomes its first 12 bytes.
int32_t SetExportedMovieFrameRate(media::MemoryBlock* container, long fixedRate);

/// Stores rate (low 32 bits) as the data rate of 'drat'. Without 'drat' it
/// prints "Couldn't find scDataRateSettingsType atom" on standard output and
/// returns 0; the atom is never created. The atom's data becomes its first
/// 16 bytes.
int32_t SetExportedMovieDataRate(media::MemoryBlock* container, long rate);

#endif  // EXPORT_SETTINGS_EDITING_H_
