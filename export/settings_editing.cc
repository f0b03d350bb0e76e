#include "export/settings_editing.h"

#include <cstdio>

#include "platform/big_endian.h"
#include "platform/media/atom_container.h"

namespace {

// The 'vide' atom, or 0. *status is -50 for a null or malformed container,
// else 0.
media::Atom FindVideoSettings(const media::MemoryBlock* container, media::Status* status) {
  if (!container || !media::IsWellFormedAtomContainer(*container)) {
    *status = media::kParamErr;
    return 0;
  }
  *status = media::kNoErr;
  return media::FindChildAtom(*container, media::kRootAtom, kVideoSettingsAtom, 1, 0);
}

// Sets the 4-byte child `type` of video to value, inserting it when missing.
media::Status SetDimension(media::MemoryBlock& container, media::Atom video, media::FourCC type,
                           uint32_t value) {
  uint8_t bytes[4];
  StoreBigEndian32(bytes, value);
  const media::Atom atom = media::FindChildAtom(container, video, type, 1, 0);
  if (atom != 0) return media::SetAtomData(container, atom, bytes, sizeof bytes);
  return media::InsertChildAtom(container, video, type, 1, 0, bytes, sizeof bytes);
}

// Overwrites the 32-bit field at offset of the record_size-byte record in
// the child `type` of 'vide'. A missing atom prints missing_line and is 0;
// an atom shorter than its record is left alone with -50.
int32_t SetRecordField(media::MemoryBlock* container, media::FourCC type, size_t record_size, size_t offset,
                       uint32_t value, const char* missing_line) {
  media::Status status;
  const media::Atom video = FindVideoSettings(container, &status);
  if (video == 0) return status;
  const media::Atom atom = media::FindChildAtom(*container, video, type, 1, 0);
  if (atom == 0) {
    std::fputs(missing_line, stdout);
    return media::kNoErr;
  }
  if (media::AtomDataSize(*container, atom) < int64_t(record_size)) return media::kParamErr;
  uint8_t record[kDataRateSettingsSize];
  static_assert(kTemporalSettingsSize <= sizeof record);
  media::CopyAtomData(*container, atom, record, uint32_t(record_size));
  StoreBigEndian32(record + offset, value);
  return media::SetAtomData(*container, atom, record, uint32_t(record_size));
}

}  // namespace

int32_t SetExportedMovieDimensions(media::MemoryBlock* container, long width, long height) {
  media::Status status;
  const media::Atom video = FindVideoSettings(container, &status);
  if (video == 0) return status;
  // 16.16 of a long: only the low 16 bits of the integer part fit.
  SetDimension(*container, video, kHeightAtom, uint32_t(height) << 16);
  return SetDimension(*container, video, kWidthAtom, uint32_t(width) << 16);
}

int32_t SetExportedMovieFrameRate(media::MemoryBlock* container, long fixedRate) {
  return SetRecordField(container, kTemporalSettingsAtom, kTemporalSettingsSize, kTemporalFrameRateOffset,
                        uint32_t(fixedRate), "Couldn't find scTemporalSettingsType atom\n");
}

int32_t SetExportedMovieDataRate(media::MemoryBlock* container, long rate) {
  return SetRecordField(container, kDataRateSettingsAtom, kDataRateSettingsSize, kDataRateOffset,
                        uint32_t(rate), "Couldn't find scDataRateSettingsType atom\n");
}
