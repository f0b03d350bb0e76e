/*
 * Writes atom trees depth first: the bytes of the children are built before their parent's header,
 * because the parent's size field has to cover them. AtomContainerBytes wraps the result of
 * SerializeAtom in the root atom and the container header.
 */
#include "tests/support/atom_tree.h"

#include <cstring>

namespace testing_support {
namespace {

constexpr size_t kContainerHeaderBytes = 12;
constexpr size_t kAtomHeaderBytes = 20;
constexpr media::FourCC kRootType = media::Code("sean");

void PutU32(Bytes& out, uint32_t v) {
  // Most significant byte first, so 0x01020304 is written as 01 02 03 04.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

}  // namespace

Bytes SerializeAtom(const AtomNode& atom) {
  Bytes payload = atom.data;
  for (const AtomNode& child : atom.children) {
    const Bytes b = SerializeAtom(child);
    payload.insert(payload.end(), b.begin(), b.end());
  }
  Bytes out;
  // The size counts the header itself: a leaf with 4 data bytes has size 24, and a parent holding
  // just that leaf has 44.
  PutU32(out, uint32_t(kAtomHeaderBytes + payload.size()));
  PutU32(out, atom.type);
  PutU32(out, atom.id);
  out.push_back(0);
  out.push_back(0);
  out.push_back(uint8_t(atom.children.size() >> 8));
  out.push_back(uint8_t(atom.children.size()));
  PutU32(out, 0);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes AtomContainerBytes(std::vector<AtomNode> top) {
  Bytes out(kContainerHeaderBytes, 0);
  const Bytes root = SerializeAtom(AtomNode{kRootType, 1, {}, std::move(top)});
  out.insert(out.end(), root.begin(), root.end());
  return out;
}

std::unique_ptr<media::MemoryBlock> BlockOfBytes(const Bytes& bytes) {
  std::unique_ptr<media::MemoryBlock> block = media::MemoryBlock::New(bytes.size());
  // An empty vector may have a null data(), which memcpy must not be given.
  if (block && !bytes.empty()) std::memcpy(block->data(), bytes.data(), bytes.size());
  return block;
}

Bytes BytesOfBlock(const media::MemoryBlock& block) {
  return Bytes(block.data(), block.data() + block.size());
}

}  // namespace testing_support
