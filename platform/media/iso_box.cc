/*
 * Turns header bytes into a tree of boxes and back. ParseIsoBoxes descends into a fixed set of
 * container types and copies every other body as it is, so the tree does not depend on the input
 * buffer afterwards. WriteIsoBox recomputes all sizes from the current contents through
 * WrittenSize, so an edit may change a body or its children without touching any length field.
 */
#include "platform/media/iso_box.h"

namespace media {
namespace {

bool IsOpenedContainer(FourCC type) {
  return type == Code("moov") || type == Code("trak") || type == Code("edts") || type == Code("mdia") ||
         type == Code("minf") || type == Code("stbl");
}

// The first byte ends up highest: 00 00 01 02 gives 258. Store is the inverse, filling from the
// last byte.
uint64_t Load(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
  return v;
}

void Store(uint8_t* p, int bytes, uint64_t v) {
  for (int i = bytes - 1; i >= 0; --i, v >>= 8) p[i] = uint8_t(v);
}

}  // namespace

IsoBox* IsoBox::Child(FourCC child_type) {
  for (IsoBox& c : children) {
    if (c.type == child_type) return &c;
  }
  return nullptr;
}

const IsoBox* IsoBox::Child(FourCC child_type) const { return const_cast<IsoBox*>(this)->Child(child_type); }

uint64_t IsoBox::WrittenSize() const {
  uint64_t size = body.size();
  for (const IsoBox& c : children) size += c.WrittenSize();
  // The 8 or 16 is the box's own header. WriteIsoBox picks its header form from this total, so the
  // two must keep the same limit.
  return size + 8 <= UINT32_MAX ? size + 8 : size + 16;
}

std::optional<std::vector<IsoBox>> ParseIsoBoxes(const uint8_t* data, size_t size) {
  std::vector<IsoBox> boxes;
  size_t at = 0;
  while (at < size) {
    // Leftover bytes too few for a header fail the whole parse instead of being dropped.
    if (size - at < 8) return std::nullopt;
    uint64_t box_size = Load(data + at, 4);
    size_t header = 8;
    if (box_size == 1) {
      if (size - at < 16) return std::nullopt;
      box_size = Load(data + at + 8, 8);
      header = 16;
    } else if (box_size == 0) {
      box_size = size - at;
    }
    // The first test keeps body_size from wrapping below zero, the second keeps the body inside
    // data.
    if (box_size < header || box_size > size - at) return std::nullopt;
    IsoBox box;
    box.type = FourCC(Load(data + at + 4, 4));
    const uint8_t* body = data + at + header;
    const size_t body_size = size_t(box_size) - header;
    if (IsOpenedContainer(box.type)) {
      // Children are limited to this box's body, so one that claims more than its parent holds
      // fails the parse at every level.
      std::optional<std::vector<IsoBox>> children = ParseIsoBoxes(body, body_size);
      if (!children) return std::nullopt;
      box.container = true;
      box.children = std::move(*children);
    } else {
      box.body.assign(body, body + body_size);
    }
    boxes.push_back(std::move(box));
    at += size_t(box_size);
  }
  return boxes;
}

void WriteIsoBox(const IsoBox& box, std::vector<uint8_t>* out) {
  const uint64_t size = box.WrittenSize();
  if (size <= UINT32_MAX) {
    AppendU32(*out, uint32_t(size));
    AppendU32(*out, box.type);
  } else {
    AppendU32(*out, 1);
    AppendU32(*out, box.type);
    AppendU64(*out, size);
  }
  // A parsed box has either a body or children, so one of these two steps adds nothing. The
  // container flag is not consulted.
  out->insert(out->end(), box.body.begin(), box.body.end());
  for (const IsoBox& c : box.children) WriteIsoBox(c, out);
}

uint32_t ReadU32(const std::vector<uint8_t>& body, size_t offset) {
  return offset + 4 <= body.size() ? uint32_t(Load(body.data() + offset, 4)) : 0;
}

uint64_t ReadU64(const std::vector<uint8_t>& body, size_t offset) {
  return offset + 8 <= body.size() ? Load(body.data() + offset, 8) : 0;
}

void PutU32(std::vector<uint8_t>& body, size_t offset, uint32_t value) {
  // Never extends the body; growing one is left to the Append functions.
  if (offset + 4 <= body.size()) Store(body.data() + offset, 4, value);
}

void PutU64(std::vector<uint8_t>& body, size_t offset, uint64_t value) {
  if (offset + 8 <= body.size()) Store(body.data() + offset, 8, value);
}

void AppendU32(std::vector<uint8_t>& out, uint32_t value) {
  uint8_t b[4];
  Store(b, 4, value);
  out.insert(out.end(), b, b + 4);
}

void AppendU64(std::vector<uint8_t>& out, uint64_t value) {
  uint8_t b[8];
  Store(b, 8, value);
  out.insert(out.end(), b, b + 8);
}

}  // namespace media
