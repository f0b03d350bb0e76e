/*
 * Changes single values in a saved settings container by finding its video atom and writing fields
 * below it. The dimensions may create the atoms they need, while both rates go through
 * SetRecordField, which changes only a record that is already there. An atom of 0 from FindVideo
 * ends either route with the status it set.
 */
#include "export/settings_editing.h"

#include <cstdio>

#include "platform/fixed_point.h"
#include "platform/media/video_settings.h"

namespace {

// The 'vide' atom, or 0. *status is -50 for a null or malformed container,
// else 0.
media::Atom FindVideo(const media::MemoryBlock* container, media::Status* status) {
  if (!container) {
    *status = media::kParamErr;
    return 0;
  }
  return media::FindVideoSettings(*container, status);
}

// Overwrites one field of a record that is never created: a missing record
// prints missing_line and is 0.
int32_t SetRecordField(media::MemoryBlock* container, const media::VideoSettingsField& field, uint32_t value,
                       const char* missing_line) {
  media::Status status;
  const media::Atom video = FindVideo(container, &status);
  // Two cases meet here: without 'vide' the status is 0 and the edit counts as done, while a null
  // or malformed container gives -50.
  if (video == 0) return status;
  bool missing = false;
  status = media::SetVideoSettingsField(*container, video, field, value, false, &missing);
  if (missing) std::fputs(missing_line, stdout);
  return status;
}

}  // namespace

int32_t SetExportedMovieDimensions(media::MemoryBlock* container, long width, long height) {
  media::Status status;
  const media::Atom video = FindVideo(container, &status);
  if (video == 0) return status;
  bool missing;
  // Height 1080 is stored as 0x04380000; 65537 keeps only its low 16 bits and is stored like 1, as
  // 0x00010000.
  media::SetVideoSettingsField(*container, video, media::kHeightField, uint32_t(FixedFromInt(height)), true,
                               &missing);
  return media::SetVideoSettingsField(*container, video, media::kWidthField, uint32_t(FixedFromInt(width)),
                                      true, &missing);
}

int32_t SetExportedMovieFrameRate(media::MemoryBlock* container, long fixedRate) {
  // No conversion here: 25 frames per second must arrive as 0x00190000.
  return SetRecordField(container, media::kFrameRateField, uint32_t(fixedRate),
                        "Couldn't find scTemporalSettingsType atom\n");
}

int32_t SetExportedMovieDataRate(media::MemoryBlock* container, long rate) {
  // Stored as a plain integer, unlike the 16.16 values above: 5000000 is written as 0x004C4B40.
  return SetRecordField(container, media::kDataRateField, uint32_t(rate),
                        "Couldn't find scDataRateSettingsType atom\n");
}
