// The boxes of an ISO-family (MOV, MP4) file header, as a tree that can be
// changed and written back. All fields big-endian.
//
//   offset 0  size (u32): the whole box, header included; 1: a 64-bit size
//             follows the type; 0: the box runs to the end of what holds it
//   offset 4  type (four characters)
//   offset 8  (size 1 only) size (u64)
// then the box's body: other boxes for a container, bytes for a leaf.
//
// Only the containers a header edit walks through are opened (moov, trak,
// edts, mdia, minf, stbl); every other box, however it is laid out inside,
// is kept as its bytes. Full boxes (mvhd, tkhd, elst, ...) start their body
// with a version (u8) and flags (u24).
#ifndef PLATFORM_MEDIA_ISO_BOX_H_
#define PLATFORM_MEDIA_ISO_BOX_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/media/media.h"

namespace media {

struct IsoBox {
  FourCC type = 0;
  bool container = false;
  std::vector<uint8_t> body;     // a leaf's bytes after its header
  std::vector<IsoBox> children;  // a container's boxes, in order

  /// The first child of this type, or null.
  IsoBox* Child(FourCC child_type);
  const IsoBox* Child(FourCC child_type) const;
  /// The size the box takes when written.
  uint64_t WrittenSize() const;
};

/// The boxes in data..data+size, one after another; nullopt when a size
/// does not fit what holds it (or is smaller than its header).
std::optional<std::vector<IsoBox>> ParseIsoBoxes(const uint8_t* data, size_t size);

/// Appends the box's bytes: a 32-bit size where it fits, else 64-bit.
void WriteIsoBox(const IsoBox& box, std::vector<uint8_t>* out);

/// Big-endian fields of a leaf's body; reads outside it give 0 and writes
/// outside it do nothing, so a caller checks the body's size first.
uint32_t ReadU32(const std::vector<uint8_t>& body, size_t offset);
uint64_t ReadU64(const std::vector<uint8_t>& body, size_t offset);
void PutU32(std::vector<uint8_t>& body, size_t offset, uint32_t value);
void PutU64(std::vector<uint8_t>& body, size_t offset, uint64_t value);
void AppendU32(std::vector<uint8_t>& out, uint32_t value);
void AppendU64(std::vector<uint8_t>& out, uint64_t value);

}  // namespace media

#endif  // PLATFORM_MEDIA_ISO_BOX_H_
