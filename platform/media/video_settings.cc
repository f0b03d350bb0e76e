/*
 * Converts the video settings record between a plain struct and big-endian bytes in an atom
 * container. RecordBytes is the staging buffer for both directions: values are placed or fetched
 * at a field's offset, and a record is copied to or from its atom as a unit. Readers and editors
 * first obtain the settings atom from FindVideoSettings, the one place here that checks the
 * container is well formed, and pass it on to ReadVideoSettings or SetVideoSettingsField.
 */
#include "platform/media/video_settings.h"

#include <cstring>

#include "platform/big_endian.h"

namespace media {
namespace {

// The bytes of one record, fields at their offsets.
struct RecordBytes {
  uint8_t bytes[kLongestVideoSettingsRecord] = {};
  void Put(const VideoSettingsField& field, uint32_t value) { StoreBigEndian32(bytes + field.offset, value); }
  uint32_t Get(const VideoSettingsField& field) const { return LoadBigEndian32(bytes + field.offset); }
};

// Any field of a record serves as its descriptor, since fields sharing an atom carry the same
// record size.
Status Append(MemoryBlock& container, Atom video, const VideoSettingsField& record, const RecordBytes& r) {
  return InsertChildAtom(container, video, record.atom, 1, 0, r.bytes, record.record_size);
}

// Reads the record holding field; absent or short records read as zero.
Status Read(const MemoryBlock& container, Atom video, const VideoSettingsField& field, RecordBytes* r,
            bool* present) {
  *r = RecordBytes();
  const Atom atom = FindChildAtom(container, video, field.atom, 1, 0);
  *present = atom != 0;
  if (!atom) return kNoErr;
  return CopyAtomData(container, atom, r->bytes, field.record_size);
}

}  // namespace

Status WriteVideoSettings(const VideoSettingsRecord& record, std::unique_ptr<MemoryBlock>* container) {
  std::unique_ptr<MemoryBlock> c = NewAtomContainer();
  if (!c) return kMemFullErr;
  Atom video = 0;
  Status s = InsertChildAtom(*c, kRootAtom, kVideoSettingsAtom, 1, 0, nullptr, 0, &video);
  RecordBytes r;
  if (s == kNoErr && record.has_width) {
    r.Put(kWidthField, uint32_t(record.width));
    s = Append(*c, video, kWidthField, r);
  }
  if (s == kNoErr && record.has_height) {
    r = RecordBytes();
    r.Put(kHeightField, uint32_t(record.height));
    s = Append(*c, video, kHeightField, r);
  }
  if (s == kNoErr && record.has_temporal) {
    r = RecordBytes();
    r.Put(kTemporalQualityField, record.temporal_quality);
    r.Put(kFrameRateField, uint32_t(record.frame_rate));
    r.Put(kKeyFrameRateField, record.key_frame_rate);
    s = Append(*c, video, kTemporalQualityField, r);
  }
  if (s == kNoErr && record.has_data_rate) {
    // The buffer must start from zero again: only offset 0 is set below, so the frame rate and
    // key-frame rate left at offsets 4 and 8 would otherwise end up in this record.
    r = RecordBytes();
    r.Put(kDataRateField, record.data_rate);
    s = Append(*c, video, kDataRateField, r);
  }
  // Handed over only when every insert succeeded; on failure the caller's pointer keeps what it
  // held.
  if (s == kNoErr) *container = std::move(c);
  return s;
}

Atom FindVideoSettings(const MemoryBlock& container, Status* status) {
  if (!IsWellFormedAtomContainer(container)) {
    *status = kParamErr;
    return 0;
  }
  *status = kNoErr;
  // A result of 0 with kNoErr means a sound container without settings, so callers need the status
  // to tell the two zeros apart.
  return FindChildAtom(container, kRootAtom, kVideoSettingsAtom, 1, 0);
}

Status ReadVideoSettings(const MemoryBlock& container, Atom video, VideoSettingsRecord* record) {
  VideoSettingsRecord out;
  RecordBytes width, height, temporal, data_rate;
  Status s = Read(container, video, kWidthField, &width, &out.has_width);
  if (s == kNoErr) s = Read(container, video, kHeightField, &height, &out.has_height);
  // One read serves all three temporal fields, which share this record.
  if (s == kNoErr) s = Read(container, video, kTemporalQualityField, &temporal, &out.has_temporal);
  if (s == kNoErr) s = Read(container, video, kDataRateField, &data_rate, &out.has_data_rate);
  if (s != kNoErr) return s;
  // The stored bits are taken over unscaled: bytes 02 80 00 00 give 0x02800000, which is 640.0 in
  // 16.16.
  out.width = Fixed(width.Get(kWidthField));
  out.height = Fixed(height.Get(kHeightField));
  out.temporal_quality = temporal.Get(kTemporalQualityField);
  out.frame_rate = Fixed(temporal.Get(kFrameRateField));
  out.key_frame_rate = temporal.Get(kKeyFrameRateField);
  out.data_rate = data_rate.Get(kDataRateField);
  *record = out;
  return kNoErr;
}

Status SetVideoSettingsField(MemoryBlock& container, Atom video, const VideoSettingsField& field,
                             uint32_t value, bool insert, bool* missing) {
  *missing = false;
  RecordBytes r;
  const Atom atom = FindChildAtom(container, video, field.atom, 1, 0);
  if (!atom) {
    if (!insert) {
      *missing = true;
      return kNoErr;
    }
    r.Put(field, value);
    return Append(container, video, field, r);
  }
  // True for width and height, whose old data need not be read; temporal quality is also at offset
  // 0 but covers only 4 of 12 bytes.
  const bool whole = field.offset == 0 && field.record_size == 4;
  if (!whole) {
    // Without this check the missing tail of a short record would be written back as zeros, as if
    // those had been stored.
    if (AtomDataSize(container, atom) < int64_t(field.record_size)) return kParamErr;
    if (Status s = CopyAtomData(container, atom, r.bytes, field.record_size); s != kNoErr) return s;
  }
  // For the frame rate this replaces bytes 4 to 7, while 0 to 3 and 8 to 11 go back as they were
  // read.
  r.Put(field, value);
  return SetAtomData(container, atom, r.bytes, field.record_size);
}

}  // namespace media
