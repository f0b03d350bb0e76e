// Atom containers: the serialised exporter settings. All fields big-endian.
//
//   container header, 12 bytes: 10 reserved bytes (0), lock count (u16, 0)
//   root atom at offset 12: type 'sean', id 1; its children are the
//   container's top-level atoms.
//
// Every atom has a 20-byte header:
//   offset 0  size (u32: header plus data or children)
//   offset 4  type (u32)
//   offset 8  id (u32)
//   offset 12 reserved (u16, 0)
//   offset 14 child count (u16)
//   offset 16 reserved (u32, 0)
// A leaf (child count 0) has its data after the header; any other atom has
// its children there, one after another.
//
// An atom reference (Atom) is the offset of the atom's header in the
// container; reference 0 names the root. A container whose sizes do not nest
// exactly, or that is shorter than its header, is malformed: finds in it
// report nothing, edits fail with -50.
#ifndef PLATFORM_MEDIA_ATOM_CONTAINER_H_
#define PLATFORM_MEDIA_ATOM_CONTAINER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/media/media.h"
#include "platform/media/memory_block.h"

namespace media {

using Atom = uint32_t;
constexpr Atom kRootAtom = 0;
constexpr size_t kContainerHeaderSize = 12;
constexpr size_t kAtomHeaderSize = 20;
constexpr FourCC kRootAtomType = Code("sean");

/// Makes an empty, well-formed container (header and a childless root).
std::unique_ptr<MemoryBlock> NewAtomContainer();

/// True when every size in the container nests exactly.
bool IsWellFormedAtomContainer(const MemoryBlock& container);

/// The child of parent with this type and id (index 0), or, with id 0, the
/// index-th (1-based) child of this type. Returns 0 when there is none or
/// the container is malformed.
Atom FindChildAtom(const MemoryBlock& container, Atom parent, FourCC type, uint32_t id, int16_t index);

/// Inserts a new leaf child (type, id) with the given data. index 0 appends
/// it after the parent's last child; i >= 1 inserts it before the i-th child
/// of that type. Updates the sizes of every enclosing atom and the parent's
/// child count. *out (optional) receives the new atom. -50 for a malformed
/// container or a parent that is a leaf with data; -108 when the block
/// cannot grow.
/// Also -50: a negative index or one above n + 1, where n is the number of
/// children of that type (n + 1 appends); a parent that already has 65535
/// children; sizes that would outgrow 32 bits. data must not point into the
/// container. On failure the container is unchanged.
Status InsertChildAtom(MemoryBlock& container, Atom parent, FourCC type, uint32_t id, int16_t index,
                       const void* data, uint32_t size, Atom* out = nullptr);

/// Replaces a leaf atom's data (resizing it and its enclosing atoms).
/// -50 for a malformed container, a bad atom or one with children; -108 when
/// the block cannot be resized. data must not point into the container. On
/// failure the container is unchanged.
Status SetAtomData(MemoryBlock& container, Atom atom, const void* data, uint32_t size);

/// Copies up to max_size bytes of a leaf's data into out; *copied (optional)
/// receives the number of bytes copied. -50 for a malformed container or a
/// bad atom.
Status CopyAtomData(const MemoryBlock& container, Atom atom, void* out, uint32_t max_size,
                    uint32_t* copied = nullptr);

/// The size of a leaf atom's data, or -1 for a bad atom.
int64_t AtomDataSize(const MemoryBlock& container, Atom atom);

}  // namespace media

#endif  // PLATFORM_MEDIA_ATOM_CONTAINER_H_
