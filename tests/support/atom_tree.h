// Atom containers written from a tree, for the bytes a test expects or
// feeds in: written here independently of the product's own container code,
// so that a test compares that code against the layout, not against itself.
#ifndef TESTS_SUPPORT_ATOM_TREE_H_
#define TESTS_SUPPORT_ATOM_TREE_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/media/media.h"
#include "platform/media/memory_block.h"

namespace testing_support {

using Bytes = std::vector<uint8_t>;

/// One atom: a leaf with data, or a parent of children (a tree with both
/// writes both, which no well-formed container has).
struct AtomNode {
  AtomNode(media::FourCC t, uint32_t i = 1, Bytes d = {}, std::vector<AtomNode> c = {})
      : type(t), id(i), data(std::move(d)), children(std::move(c)) {}
  media::FourCC type;
  uint32_t id;
  Bytes data;
  std::vector<AtomNode> children;
};

/// The atom's bytes: its 20-byte header (size, type, id, reserved 0, the
/// child count as 16 bits, reserved 0), then its data and its children's.
Bytes SerializeAtom(const AtomNode& atom);

/// A whole container: the 12-byte header, then the root ('sean', id 1)
/// holding top.
Bytes AtomContainerBytes(std::vector<AtomNode> top);

/// A block holding a copy of bytes, and the bytes a block holds.
std::unique_ptr<media::MemoryBlock> BlockOfBytes(const Bytes& bytes);
Bytes BytesOfBlock(const media::MemoryBlock& block);

}  // namespace testing_support

#endif  // TESTS_SUPPORT_ATOM_TREE_H_
