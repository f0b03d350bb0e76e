// Editing of saved exporter settings before they are loaded into an
// exporter: the video settings record laid out in
// platform/media/video_settings.h.
//
// Each function overwrites one value and leaves every other field as it
// was. All return a 16-bit media status widened to 32 bits; a null
// container is -50, a container without 'vide' is left alone with 0, and a
// malformed container (or a 'tprl'/'drat' atom shorter than its record) is
// left alone with -50.
#ifndef EXPORT_SETTINGS_EDITING_H_
#define EXPORT_SETTINGS_EDITING_H_

#include <cstdint>

#include "platform/media/media.h"
#include "platform/media/memory_block.h"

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
