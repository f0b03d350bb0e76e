#include "platform/media/atom_container.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/big_endian.h"

namespace media {
namespace {

// Field offsets inside an atom header (see atom_container.h).
constexpr size_t kSizeOffset = 0;
constexpr size_t kTypeOffset = 4;
constexpr size_t kIdOffset = 8;
constexpr size_t kChildCountOffset = 14;
constexpr size_t kRootOffset = kContainerHeaderSize;
constexpr uint32_t kMaxChildCount = std::numeric_limits<uint16_t>::max();

uint32_t ReadU32(const uint8_t* p) { return LoadBigEndian32(p); }
uint16_t ReadU16(const uint8_t* p) { return LoadBigEndian16(p); }
void WriteU32(uint8_t* p, uint32_t v) { StoreBigEndian32(p, v); }
void WriteU16(uint8_t* p, uint16_t v) { StoreBigEndian16(p, v); }

// A decoded atom header. Only ever read at offsets the walk below has shown
// to lie inside the block.
struct Header {
  uint32_t size;
  uint32_t type;
  uint32_t id;
  uint16_t child_count;
};

Header ReadHeader(const uint8_t* block, size_t offset) {
  const uint8_t* p = block + offset;
  return Header{ReadU32(p + kSizeOffset), ReadU32(p + kTypeOffset), ReadU32(p + kIdOffset),
                ReadU16(p + kChildCountOffset)};
}

// True when an atom header at offset fits in [offset, end) and its size
// does too; *header receives it.
bool ReadBoundedHeader(const uint8_t* block, size_t offset, size_t end, Header* header) {
  if (offset > end || end - offset < kAtomHeaderSize) return false;
  *header = ReadHeader(block, offset);
  return header->size >= kAtomHeaderSize && header->size <= end - offset;
}

// True when the child_count children of the atom at offset tile its payload
// exactly.
bool ChildrenTile(const uint8_t* block, size_t offset, const Header& atom) {
  const size_t end = offset + atom.size;
  size_t child = offset + kAtomHeaderSize;
  for (uint32_t i = 0; i < atom.child_count; ++i) {
    Header h;
    if (!ReadBoundedHeader(block, child, end, &h)) return false;
    child += h.size;
  }
  return child == end;
}

// Checks the whole container in one pass in document order, without
// recursion or extra memory: a parent's first child follows its header, a
// leaf's successor follows its data, and every parent met on the way has its
// children checked to tile its payload. Each atom is read at most twice (as
// a child of its parent's check and in the pass itself), so the cost is
// linear in the number of atoms whatever the input.
bool WellFormed(const uint8_t* block, size_t size) {
  if (size < kRootOffset + kAtomHeaderSize) return false;
  if (ReadU32(block + kRootOffset + kSizeOffset) != size - kRootOffset) return false;
  size_t offset = kRootOffset;
  while (offset < size) {
    Header h;
    if (!ReadBoundedHeader(block, offset, size, &h)) return false;
    if (h.child_count == 0) {
      offset += h.size;
    } else {
      if (!ChildrenTile(block, offset, h)) return false;
      offset += kAtomHeaderSize;
    }
  }
  return true;
}

// In a well-formed container: visits every atom from the root down to the
// atom whose header is at target, calling visit(offset, header) on each
// (target included). False when no atom starts at target. Reads only headers
// at or before target.
template <typename Visit>
bool WalkTo(const uint8_t* block, size_t target, Visit visit) {
  size_t offset = kRootOffset;
  for (;;) {
    const Header h = ReadHeader(block, offset);
    visit(offset, h);
    if (offset == target) return true;
    size_t child = offset + kAtomHeaderSize;
    bool found = false;
    for (uint32_t i = 0; i < h.child_count; ++i) {
      const uint32_t child_size = ReadU32(block + child + kSizeOffset);
      if (target < child + child_size) {
        found = child <= target;
        break;
      }
      child += child_size;
    }
    if (!found) return false;
    offset = child;
  }
}

// The header offset of a reference (0 = the root), or 0 when the container
// is malformed or no atom starts there.
size_t Resolve(const MemoryBlock& container, Atom atom) {
  if (!WellFormed(container.data(), container.size())) return 0;
  const size_t target = atom == kRootAtom ? kRootOffset : atom;
  if (target < kRootOffset || target >= container.size()) return 0;
  return WalkTo(container.data(), target, [](size_t, const Header&) {}) ? target : 0;
}

// Adds delta to the size of every atom from the root down to target
// (included). The caller has checked that the root's new size fits. WalkTo
// reads an atom's size before visit rewrites it and never reads it again.
void AdjustSizes(uint8_t* block, size_t target, int64_t delta) {
  WalkTo(block, target, [block, delta](size_t offset, const Header& h) {
    WriteU32(block + offset + kSizeOffset, uint32_t(int64_t(h.size) + delta));
  });
}

bool IsLeaf(const Header& h) { return h.child_count == 0; }

}  // namespace

std::unique_ptr<MemoryBlock> NewAtomContainer() {
  std::unique_ptr<MemoryBlock> block = MemoryBlock::New(kRootOffset + kAtomHeaderSize);
  if (!block) return nullptr;
  uint8_t* root = block->data() + kRootOffset;
  WriteU32(root + kSizeOffset, kAtomHeaderSize);
  WriteU32(root + kTypeOffset, kRootAtomType);
  WriteU32(root + kIdOffset, 1);
  return block;
}

bool IsWellFormedAtomContainer(const MemoryBlock& container) {
  return WellFormed(container.data(), container.size());
}

Atom FindChildAtom(const MemoryBlock& container, Atom parent, FourCC type, uint32_t id, int16_t index) {
  const size_t offset = Resolve(container, parent);
  if (offset == 0) return 0;
  if (id == 0 && index < 1) return 0;
  const uint8_t* block = container.data();
  const Header p = ReadHeader(block, offset);
  size_t child = offset + kAtomHeaderSize;
  int32_t seen = 0;
  for (uint32_t i = 0; i < p.child_count; ++i) {
    const Header h = ReadHeader(block, child);
    if (h.type == type) {
      if (id != 0 ? h.id == id : ++seen == index) return Atom(child);
    }
    child += h.size;
  }
  return 0;
}

Status InsertChildAtom(MemoryBlock& container, Atom parent, FourCC type, uint32_t id, int16_t index,
                       const void* data, uint32_t size, Atom* out) {
  const size_t offset = Resolve(container, parent);
  if (offset == 0 || index < 0 || (size != 0 && data == nullptr)) return kParamErr;
  const Header p = ReadHeader(container.data(), offset);
  if (IsLeaf(p) && p.size != kAtomHeaderSize) return kParamErr;  // a leaf holding data
  if (p.child_count == kMaxChildCount) return kParamErr;

  // Where the new atom goes: after the last child, or before the index-th
  // child of this type (one past the last of them also appends).
  size_t at = offset + p.size;
  if (index >= 1) {
    size_t child = offset + kAtomHeaderSize;
    int32_t seen = 0;
    bool placed = false;
    for (uint32_t i = 0; i < p.child_count && !placed; ++i) {
      const Header h = ReadHeader(container.data(), child);
      if (h.type == type && ++seen == index) {
        at = child;
        placed = true;
      }
      child += h.size;
    }
    if (!placed && seen + 1 != index) return kParamErr;
  }

  const uint64_t atom_size = uint64_t(kAtomHeaderSize) + size;
  const uint64_t root_size = container.size() - kRootOffset;
  if (root_size + atom_size > std::numeric_limits<uint32_t>::max()) return kParamErr;
  const size_t old_size = container.size();
  if (!container.Resize(old_size + size_t(atom_size))) return kMemFullErr;

  uint8_t* block = container.data();
  std::memmove(block + at + atom_size, block + at, old_size - at);
  uint8_t* atom = block + at;
  std::memset(atom, 0, kAtomHeaderSize);
  WriteU32(atom + kSizeOffset, uint32_t(atom_size));
  WriteU32(atom + kTypeOffset, type);
  WriteU32(atom + kIdOffset, id);
  if (size != 0) std::memcpy(atom + kAtomHeaderSize, data, size);
  // Headers up to the parent's lie before the new atom, so the walk still
  // finds them where they were.
  AdjustSizes(block, offset, int64_t(atom_size));
  WriteU16(block + offset + kChildCountOffset, uint16_t(p.child_count + 1));
  if (out) *out = Atom(at);
  return kNoErr;
}

Status SetAtomData(MemoryBlock& container, Atom atom, const void* data, uint32_t size) {
  const size_t offset = Resolve(container, atom);
  if (offset == 0 || (size != 0 && data == nullptr)) return kParamErr;
  const Header h = ReadHeader(container.data(), offset);
  if (!IsLeaf(h)) return kParamErr;

  const size_t data_at = offset + kAtomHeaderSize;
  const uint32_t old_data_size = h.size - uint32_t(kAtomHeaderSize);
  const size_t old_size = container.size();
  const size_t tail_at = data_at + old_data_size;  // first byte after the leaf
  const int64_t delta = int64_t(size) - int64_t(old_data_size);

  if (delta > 0) {
    const uint64_t root_size = old_size - kRootOffset;
    if (root_size + uint64_t(delta) > std::numeric_limits<uint32_t>::max()) return kParamErr;
    if (!container.Resize(old_size + size_t(delta))) return kMemFullErr;
    uint8_t* block = container.data();
    std::memmove(block + tail_at + delta, block + tail_at, old_size - tail_at);
  } else if (delta < 0) {
    // Rotate the surplus old bytes to the end and cut them off, so that a
    // refused shrink can be rotated back and leave the container as it was.
    uint8_t* block = container.data();
    const size_t surplus = size_t(-delta);
    uint8_t* first = block + data_at + size;
    std::rotate(first, first + surplus, block + old_size);
    if (!container.Resize(old_size - surplus)) {
      std::rotate(first, block + old_size - surplus, block + old_size);
      return kMemFullErr;
    }
  }
  uint8_t* block = container.data();
  if (size != 0) std::memmove(block + data_at, data, size);
  if (delta != 0) AdjustSizes(block, offset, delta);
  return kNoErr;
}

Status CopyAtomData(const MemoryBlock& container, Atom atom, void* out, uint32_t max_size, uint32_t* copied) {
  const size_t offset = Resolve(container, atom);
  if (offset == 0 || (max_size != 0 && out == nullptr)) return kParamErr;
  const Header h = ReadHeader(container.data(), offset);
  if (!IsLeaf(h)) return kParamErr;
  const uint32_t n = std::min(max_size, h.size - uint32_t(kAtomHeaderSize));
  if (n != 0) std::memcpy(out, container.data() + offset + kAtomHeaderSize, n);
  if (copied) *copied = n;
  return kNoErr;
}

int64_t AtomDataSize(const MemoryBlock& container, Atom atom) {
  const size_t offset = Resolve(container, atom);
  if (offset == 0) return -1;
  const Header h = ReadHeader(container.data(), offset);
  if (!IsLeaf(h)) return -1;
  return int64_t(h.size) - int64_t(kAtomHeaderSize);
}

}  // namespace media
