/*
 * Tests a container of nested atoms kept in one flat memory block, where an atom is named by the
 * byte offset of its header. Expected results are built as Node trees, serialized and compared
 * byte for byte with the block after each edit, so wrong sizes, counts or positions all show. Most
 * tests start from the Base container, whose offsets are fixed as constants and checked by a test
 * of their own. Refused calls must return kParamErr and leave the bytes as they were.
 */
#include "platform/media/atom_container.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/atom_tree.h"

namespace media {
namespace {

using testing_support::AtomContainerBytes;
using testing_support::BlockOfBytes;
using testing_support::Bytes;
using testing_support::BytesOfBlock;
using testing_support::SerializeAtom;
// The expected bytes of a container, as a tree.
using Node = testing_support::AtomNode;

// Numbers in the container are big-endian, so the highest byte goes out first.
void PutU32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}
// Overwrites four bytes in place without a bounds check; at + 3 must lie inside b.
void SetU32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}
uint32_t GetU32(const MemoryBlock& b, size_t at) {
  const uint8_t* p = b.data() + at;
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
void SetU16(Bytes& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v >> 8);
  b[at + 1] = uint8_t(v);
}

constexpr FourCC kVide = Code("vide");
constexpr FourCC kHegt = Code("hegt");
constexpr FourCC kTprl = Code("tprl");
constexpr FourCC kSoun = Code("soun");

// The base container and its atom offsets:
//   12 root ─ 32 'vide' ─ 52 'hegt' (4 bytes)
//                       └ 76 'tprl' (12 bytes)
//           └ 108 'soun' (2 bytes)            total 130
Bytes Base() {
  // An atom's size counts its 20-byte header: hegt is 24, tprl 32 and soun 22. A parent adds its
  // children, so vide is 20 + 24 + 32 = 76 and the root 20 + 76 + 22 = 118; with the 12-byte
  // container header the total is 130.
  return AtomContainerBytes(
      {Node{kVide, 1, {}, {Node{kHegt, 1, {0, 0xF0, 0, 0}}, Node{kTprl, 1, Bytes(12, 7)}}},
       Node{kSoun, 1, {0xAB, 0xCD}}});
}
// These offsets hold for an unedited Base() alone; an edit that changes a size moves the atoms
// behind it.
constexpr Atom kVideAt = 32, kHegtAt = 52, kTprlAt = 76, kSounAt = 108;

TEST(AtomContainerTest, NewContainerHasTheExactLayout) {
  const Bytes expected = {0, 0, 0, 0,  0,   0,   0,   0,   0, 0, 0, 0,  // header, lock count 0
                          0, 0, 0, 20, 's', 'e', 'a', 'n', 0, 0, 0, 1,  // root size, type, id
                          0, 0, 0, 0,  0,   0,   0,   0};               // reserved, 0 children
  std::unique_ptr<MemoryBlock> block = NewAtomContainer();
  ASSERT_TRUE(block);
  EXPECT_EQ(BytesOfBlock(*block), expected);
  EXPECT_EQ(AtomContainerBytes({}), expected);
  EXPECT_TRUE(IsWellFormedAtomContainer(*block));
}

TEST(AtomContainerTest, BaseOffsetsAreWhereTheTestsExpectThem) {
  const Bytes base = Base();
  // If Base() changes, this test fails first and explains failures in those that use the
  // constants.
  ASSERT_EQ(base.size(), 130u);
  std::unique_ptr<MemoryBlock> block = BlockOfBytes(base);
  EXPECT_EQ(FindChildAtom(*block, kRootAtom, kVide, 1, 0), kVideAt);
  EXPECT_EQ(FindChildAtom(*block, kVideAt, kHegt, 1, 0), kHegtAt);
  EXPECT_EQ(FindChildAtom(*block, kVideAt, kTprl, 1, 0), kTprlAt);
  EXPECT_EQ(FindChildAtom(*block, kRootAtom, kSoun, 1, 0), kSounAt);
}

struct FormatCase {
  const char* name;
  // Changes the serialized bytes in place, so that one rule of the format can be broken at a time.
  std::function<void(Bytes&)> mutate;
  bool well_formed;
};

// Each case changes the base container; a malformed result must make every
// find report nothing and every edit fail with -50 without touching a byte.
TEST(AtomContainerTest, FormatCases) {
  // The sizes are one off the true ones: 118 for the root, 76 for vide, 32 for tprl. The child
  // count is the 16-bit number at offset 14 of an atom header. A count of 0 makes any atom a leaf
  // whose remaining bytes are data, so those cases stay well formed. A count of 1 on soun fails
  // because its 2 data bytes cannot hold a child header.
  const std::vector<FormatCase> cases = {
      {"unchanged", [](Bytes&) {}, true},
      {"empty block", [](Bytes& b) { b.clear(); }, false},
      {"header only", [](Bytes& b) { b.resize(12); }, false},
      {"root header cut", [](Bytes& b) { b.resize(31); }, false},
      {"last byte cut", [](Bytes& b) { b.pop_back(); }, false},
      {"trailing byte", [](Bytes& b) { b.push_back(0); }, false},
      {"an atom after the root",
       [](Bytes& b) {
         // The root's own size is still right here; the fault is that bytes follow it.
         const Bytes extra = SerializeAtom(Node{kSoun, 1});
         b.insert(b.end(), extra.begin(), extra.end());
       },
       false},
      {"root size one less", [](Bytes& b) { SetU32(b, 12, 117); }, false},
      {"root size one more", [](Bytes& b) { SetU32(b, 12, 119); }, false},
      {"root size huge", [](Bytes& b) { SetU32(b, 12, 0xFFFFFFFF); }, false},
      {"child size one more", [](Bytes& b) { SetU32(b, kVideAt, 77); }, false},
      {"child size one less", [](Bytes& b) { SetU32(b, kVideAt, 75); }, false},
      {"leaf size below header", [](Bytes& b) { SetU32(b, kSounAt, 19); }, false},
      {"leaf size zero", [](Bytes& b) { SetU32(b, kHegtAt, 0); }, false},
      {"nested leaf overruns parent", [](Bytes& b) { SetU32(b, kTprlAt, 33); }, false},
      {"child count too high", [](Bytes& b) { SetU16(b, kVideAt + 14, 3); }, false},
      {"child count too low", [](Bytes& b) { SetU16(b, kVideAt + 14, 1); }, false},
      {"child count maximal", [](Bytes& b) { SetU16(b, 12 + 14, 0xFFFF); }, false},
      {"root count zero: a leaf root", [](Bytes& b) { SetU16(b, 12 + 14, 0); }, true},
      {"parent count zero: a leaf", [](Bytes& b) { SetU16(b, kVideAt + 14, 0); }, true},
      {"leaf with a child count", [](Bytes& b) { SetU16(b, kSounAt + 14, 1); }, false},
      {"reserved bytes set", [](Bytes& b) { b[0] = 1, b[kVideAt + 12] = 1, b[kVideAt + 19] = 1; }, true},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = Base();
    c.mutate(bytes);
    std::unique_ptr<MemoryBlock> block = BlockOfBytes(bytes);
    EXPECT_EQ(IsWellFormedAtomContainer(*block), c.well_formed);
    // The calls below expect refusals, which hold for malformed containers alone.
    if (c.well_formed) continue;
    EXPECT_EQ(FindChildAtom(*block, kRootAtom, kVide, 1, 0), 0u);
    EXPECT_EQ(FindChildAtom(*block, kRootAtom, kSoun, 0, 1), 0u);
    const uint8_t four[4] = {1, 2, 3, 4};
    uint8_t out[4] = {};
    EXPECT_EQ(InsertChildAtom(*block, kRootAtom, kHegt, 1, 0, four, 4), kParamErr);
    EXPECT_EQ(SetAtomData(*block, kHegtAt, four, 4), kParamErr);
    EXPECT_EQ(CopyAtomData(*block, kHegtAt, out, 4), kParamErr);
    // Failure is -1 because 0 is a valid answer, the size of an empty leaf.
    EXPECT_EQ(AtomDataSize(*block, kSounAt), -1);
    EXPECT_EQ(BytesOfBlock(*block), bytes);
  }
}

TEST(AtomContainerTest, FindByIdAndByIndex) {
  std::unique_ptr<MemoryBlock> block = BlockOfBytes(AtomContainerBytes({
      Node{kSoun, 5, {1}},  // 32
      Node{kVide, 1, {}},   // 53
      Node{kSoun, 1, {2}},  // 73
      Node{kSoun, 9, {3}},  // 94
  }));
  EXPECT_EQ(FindChildAtom(*block, kRootAtom, kSoun, 1, 0), 73u);
  EXPECT_EQ(FindChildAtom(*block, kRootAtom, kSoun, 9, 0), 94u);
  EXPECT_EQ(FindChildAtom(*block, kRootAtom, kSoun, 2, 0), 0u);
  // With id 0 the index picks the n-th child of the type, counted from 1 in stored order. The vide
  // atom between the first two is skipped, so index 2 gives offset 73.
  EXPECT_EQ(FindChildAtom(*block, kRootAtom, kSoun, 0, 1), 32u);
  EXPECT_EQ(FindChildAtom(*block, kRootAtom, kSoun, 0, 2), 73u);
  EXPECT_EQ(FindChildAtom(*block, kRootAtom, kSoun, 0, 3), 94u);
  EXPECT_EQ(FindChildAtom(*block, kRootAtom, kSoun, 0, 4), 0u);
  // With neither an id nor a positive index there is nothing to search for, and the result is 0,
  // the same as for no match.
  EXPECT_EQ(FindChildAtom(*block, kRootAtom, kSoun, 0, 0), 0u);
  EXPECT_EQ(FindChildAtom(*block, kRootAtom, kSoun, 0, -1), 0u);
  EXPECT_EQ(FindChildAtom(*block, kRootAtom, kHegt, 1, 0), 0u);
  // The root's header offset names the root as well as 0 does.
  EXPECT_EQ(FindChildAtom(*block, 12, kVide, 1, 0), 53u);
  // An empty atom and a leaf have no children.
  EXPECT_EQ(FindChildAtom(*block, 53, kSoun, 0, 1), 0u);
  EXPECT_EQ(FindChildAtom(*block, 32, kSoun, 0, 1), 0u);
}

// References must name an atom header, not any offset whose bytes look like
// one: here a leaf's data holds a plausible atom with a child.
TEST(AtomContainerTest, ReferencesThatAreNoAtomFindNothingAndEditNothing) {
  const Bytes fake = SerializeAtom(Node{kVide, 1, {}, {Node{kHegt, 1, {9, 9, 9, 9}}}});
  const Bytes bytes = AtomContainerBytes({Node{kSoun, 1, fake}});
  std::unique_ptr<MemoryBlock> block = BlockOfBytes(bytes);
  ASSERT_TRUE(IsWellFormedAtomContainer(*block));
  // The real soun header is at 32, so its data starts at 52, where the false vide lies; the false
  // hegt follows 20 bytes later. Both look valid when read alone, so a reference has to be reached
  // by walking from the root.
  const Atom fake_vide = 32 + 20, fake_hegt = fake_vide + 20;
  EXPECT_EQ(FindChildAtom(*block, fake_vide, kHegt, 1, 0), 0u);
  const uint8_t four[4] = {};
  uint8_t out[4];
  EXPECT_EQ(SetAtomData(*block, fake_hegt, four, 4), kParamErr);
  EXPECT_EQ(InsertChildAtom(*block, fake_vide, kHegt, 2, 0, four, 4), kParamErr);
  EXPECT_EQ(CopyAtomData(*block, fake_hegt, out, 4), kParamErr);
  EXPECT_EQ(AtomDataSize(*block, fake_hegt), -1);
  // These fall inside the container header (1 and 11), inside an atom header (33), at the end of
  // the block, and at the largest 32-bit offset, where adding the 20-byte header in 32 bits would
  // wrap to 19.
  for (Atom bad : {Atom(1), Atom(11), Atom(33), Atom(bytes.size()), Atom(0xFFFFFFFF)}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(FindChildAtom(*block, bad, kSoun, 1, 0), 0u);
    EXPECT_EQ(SetAtomData(*block, bad, four, 4), kParamErr);
    EXPECT_EQ(AtomDataSize(*block, bad), -1);
  }
  EXPECT_EQ(BytesOfBlock(*block), bytes);
}

struct InsertCase {
  const char* name;
  Atom parent;
  FourCC type;
  // With n atoms of the type among the parent's children, 0 appends after all children, 1 to n
  // inserts before that one, and n + 1 appends too.
  int16_t index;
  std::vector<Node> expected;  // the whole tree after the insertion
  // The offset of the new atom once it is in place.
  Atom expected_atom;
};

TEST(AtomContainerTest, InsertPlacesTheAtomAndUpdatesEveryEnclosingSize) {
  const Node hegt{kHegt, 1, {0, 0xF0, 0, 0}};
  const Node tprl{kTprl, 1, Bytes(12, 7)};
  const Node soun{kSoun, 1, {0xAB, 0xCD}};
  const Node added_tprl{kTprl, 2, {1, 2, 3}};
  const Node added_soun{kSoun, 2, {1, 2, 3}};
  // Three data bytes make an atom of 23 bytes. Appended to the root it lands at the old end, 130;
  // put before soun it takes offset 108 and moves soun to 131. Appended inside vide it also lands
  // at 108, where vide used to end, and vide grows from 76 to 99.
  const std::vector<InsertCase> cases = {
      {"index 0 appends at the root",
       kRootAtom,
       kSoun,
       0,
       {Node{kVide, 1, {}, {hegt, tprl}}, soun, added_soun},
       130},
      {"index 1 goes before the first of its type",
       kRootAtom,
       kSoun,
       1,
       {Node{kVide, 1, {}, {hegt, tprl}}, added_soun, soun},
       kSounAt},
      {"index n + 1 appends", kRootAtom, kSoun, 2, {Node{kVide, 1, {}, {hegt, tprl}}, soun, added_soun}, 130},
      {"index 0 appends inside a nested parent",
       kVideAt,
       kTprl,
       0,
       {Node{kVide, 1, {}, {hegt, tprl, added_tprl}}, soun},
       kSounAt},
      {"index 1 skips children of other types",
       kVideAt,
       kTprl,
       1,
       {Node{kVide, 1, {}, {hegt, added_tprl, tprl}}, soun},
       kTprlAt},
  };
  for (const InsertCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<MemoryBlock> block = BlockOfBytes(Base());
    Atom atom = 0;
    const FourCC type = c.type;
    // Base() already holds id 1 of these types, so the new atom gets 2, as in the expected trees.
    const uint32_t id = type == kSoun || type == kTprl ? 2 : 1;
    ASSERT_EQ(InsertChildAtom(*block, c.parent, type, id, c.index, "\x01\x02\x03", 3, &atom), kNoErr);
    EXPECT_EQ(atom, c.expected_atom);
    // Comparing the whole block covers the sizes and child counts of the parents as well as the
    // place of the new atom.
    EXPECT_EQ(BytesOfBlock(*block), AtomContainerBytes(c.expected));
    EXPECT_TRUE(IsWellFormedAtomContainer(*block));
  }
}

TEST(AtomContainerTest, InsertIntoEmptyAtomsAndWithoutData) {
  std::unique_ptr<MemoryBlock> block = NewAtomContainer();
  Atom vide = 0, hegt = 0;
  // A null pointer is accepted when the size is 0.
  ASSERT_EQ(InsertChildAtom(*block, kRootAtom, kVide, 1, 0, nullptr, 0, &vide), kNoErr);
  // vide has no data yet, so it can still take a child and turn from an empty leaf into a parent.
  ASSERT_EQ(InsertChildAtom(*block, vide, kHegt, 1, 0, "\0\0\0\0", 4, &hegt), kNoErr);
  EXPECT_EQ(vide, 32u);
  EXPECT_EQ(hegt, 52u);
  EXPECT_EQ(BytesOfBlock(*block), AtomContainerBytes({Node{kVide, 1, {}, {Node{kHegt, 1, {0, 0, 0, 0}}}}}));
}

TEST(AtomContainerTest, InsertRefusals) {
  const Bytes base = Base();
  std::unique_ptr<MemoryBlock> block = BlockOfBytes(base);
  const uint8_t four[4] = {};
  EXPECT_EQ(InsertChildAtom(*block, kRootAtom, kSoun, 1, 3, four, 4), kParamErr) << "index n + 2";
  EXPECT_EQ(InsertChildAtom(*block, kRootAtom, kSoun, 1, -1, four, 4), kParamErr) << "negative index";
  // An atom holds either data or children. soun has two data bytes, so it cannot become a parent.
  EXPECT_EQ(InsertChildAtom(*block, kSounAt, kHegt, 1, 0, four, 4), kParamErr) << "leaf with data";
  EXPECT_EQ(InsertChildAtom(*block, kRootAtom, kHegt, 1, 0, nullptr, 4), kParamErr) << "no data";
  // The buffer has four bytes, so the size must be refused before anything is copied from it.
  // Adding the header to 0xFFFFFFF0 already passes 32 bits.
  EXPECT_EQ(InsertChildAtom(*block, kRootAtom, kHegt, 1, 0, four, 0xFFFFFFF0u), kParamErr)
      << "root size past 32 bits";
  EXPECT_EQ(BytesOfBlock(*block), base);
}

// 65535 children is the most a parent can have; the walk over them stays
// linear, and a count that claims them without the bytes is malformed.
TEST(AtomContainerTest, WidestParent) {
  std::vector<Node> children(0xFFFF, Node{kSoun, 1, {}});
  // The one atom of another type stands last, so finding it means passing over the 65534 before
  // it.
  children.back().type = kVide;
  const Bytes bytes = AtomContainerBytes(children);
  std::unique_ptr<MemoryBlock> block = BlockOfBytes(bytes);
  ASSERT_TRUE(IsWellFormedAtomContainer(*block));
  EXPECT_EQ(FindChildAtom(*block, kRootAtom, kVide, 1, 0), Atom(32 + 20 * 0xFFFE));
  // 0x7FFF is the largest index a signed 16-bit number can hold, so later children of a type are
  // reached by id.
  EXPECT_EQ(FindChildAtom(*block, kRootAtom, kSoun, 0, 0x7FFF), Atom(32 + 20 * 0x7FFE));
  // One more child would wrap the 16-bit count to 0 and turn the root into a leaf.
  EXPECT_EQ(InsertChildAtom(*block, kRootAtom, kSoun, 2, 0, nullptr, 0), kParamErr);
  EXPECT_EQ(BytesOfBlock(*block), bytes);

  Bytes one_child = AtomContainerBytes({Node{kSoun, 1, {}}});
  // The count claims 65535 children while the root has room for one.
  SetU16(one_child, 12 + 14, 0xFFFF);
  EXPECT_FALSE(IsWellFormedAtomContainer(*BlockOfBytes(one_child)));
}

// Nesting is limited only by size; a deep chain must be checked, searched and
// edited without recursion.
TEST(AtomContainerTest, DeepestNesting) {
  constexpr size_t kDepth = 200000;
  Bytes bytes(kContainerHeaderSize, 0);
  // There are kDepth + 1 atoms, as the root is level 0, each a bare 20-byte header: 12 + 200001 *
  // 20 = 4000032 bytes.
  const size_t total = kContainerHeaderSize + (kDepth + 1) * kAtomHeaderSize;
  for (size_t level = 0; level <= kDepth; ++level) {
    // Each atom reaches to the end of the block, since its one child fills the rest. The size is
    // taken before this header is appended, while bytes.size() is still the atom's own offset.
    PutU32(bytes, uint32_t(total - bytes.size()));
    PutU32(bytes, level == 0 ? kRootAtomType : kVide);
    PutU32(bytes, 1);
    // One 32-bit write covers two 16-bit fields; in big-endian order the value 1 leaves the
    // reserved half 0 and sets the count to 1.
    PutU32(bytes, level == kDepth ? 0 : 1);  // reserved, child count
    PutU32(bytes, 0);
  }
  std::unique_ptr<MemoryBlock> block = BlockOfBytes(bytes);
  ASSERT_TRUE(IsWellFormedAtomContainer(*block));
  const Atom deepest = Atom(total - kAtomHeaderSize);
  const Atom above = deepest - kAtomHeaderSize;
  EXPECT_EQ(FindChildAtom(*block, above, kVide, 1, 0), deepest);
  // One byte more in the innermost atom has to raise the size of all its 200000 ancestors.
  ASSERT_EQ(SetAtomData(*block, deepest, "\x05", 1), kNoErr);
  ASSERT_TRUE(IsWellFormedAtomContainer(*block));
  EXPECT_EQ(AtomDataSize(*block, deepest), 1);
  EXPECT_EQ(GetU32(*block, kContainerHeaderSize), total + 1 - kContainerHeaderSize);
  // The parent holds its own header, the child's header and the new byte: 20 + 20 + 1 = 41.
  EXPECT_EQ(GetU32(*block, above), 2 * kAtomHeaderSize + 1);

  SetU16(bytes, deepest + 14, 1);  // the innermost claims a child it does not have
  EXPECT_FALSE(IsWellFormedAtomContainer(*BlockOfBytes(bytes)));
}

struct SetDataCase {
  const char* name;
  Bytes data;
};

TEST(AtomContainerTest, SetDataResizesTheLeafAndItsParents) {
  // hegt starts with 4 data bytes and has tprl and soun behind it, so a new length also has to
  // move those. Growing to 40 bytes adds 36 to vide and the root, 76 to 112 and 118 to 154.
  const std::vector<SetDataCase> cases = {
      {"same size", {1, 2, 3, 4}},
      {"grows", Bytes(40, 0x5A)},
      {"shrinks", {9}},
      {"empties", {}},
  };
  for (const SetDataCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<MemoryBlock> block = BlockOfBytes(Base());
    // For the empty case the size is 0 and data() may be null, which must be accepted; the leaf
    // shrinks to its header.
    ASSERT_EQ(SetAtomData(*block, kHegtAt, c.data.data(), uint32_t(c.data.size())), kNoErr);
    EXPECT_EQ(BytesOfBlock(*block),
              AtomContainerBytes({Node{kVide, 1, {}, {Node{kHegt, 1, c.data}, Node{kTprl, 1, Bytes(12, 7)}}},
                                  Node{kSoun, 1, {0xAB, 0xCD}}}));
  }
}

TEST(AtomContainerTest, SetDataRefusesParents) {
  const Bytes base = Base();
  std::unique_ptr<MemoryBlock> block = BlockOfBytes(base);
  // vide and the root have children, and data written over them would destroy the tree.
  EXPECT_EQ(SetAtomData(*block, kVideAt, "\x01", 1), kParamErr);
  EXPECT_EQ(SetAtomData(*block, kRootAtom, "\x01", 1), kParamErr);
  // A null pointer is refused as soon as the size is not 0.
  EXPECT_EQ(SetAtomData(*block, kHegtAt, nullptr, 1), kParamErr);
  EXPECT_EQ(BytesOfBlock(*block), base);
}

TEST(AtomContainerTest, CopyDataAndDataSize) {
  std::unique_ptr<MemoryBlock> block = BlockOfBytes(Base());
  uint8_t out[8];
  // The filler shows where the copy stops: hegt has 4 bytes, so the last 4 of the buffer must keep
  // 0xEE.
  std::memset(out, 0xEE, sizeof out);
  uint32_t copied = 99;
  ASSERT_EQ(CopyAtomData(*block, kHegtAt, out, sizeof out, &copied), kNoErr);
  EXPECT_EQ(copied, 4u);
  EXPECT_EQ(Bytes(out, out + 8), (Bytes{0, 0xF0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE}));
  // A buffer shorter than the data is no error: 2 of the 12 bytes are copied, and copied reports
  // 2.
  ASSERT_EQ(CopyAtomData(*block, kTprlAt, out, 2, &copied), kNoErr);
  EXPECT_EQ(copied, 2u);
  EXPECT_EQ(out[0], 7);
  // This 0 is left from the copy of hegt; a 7 here would mean the limit of 2 was passed.
  EXPECT_EQ(out[2], 0);
  // A parent has no data of its own to copy, so the call is refused, and AtomDataSize gives -1 for
  // it below.
  EXPECT_EQ(CopyAtomData(*block, kVideAt, out, 4, &copied), kParamErr);
  EXPECT_EQ(CopyAtomData(*block, kHegtAt, nullptr, 4), kParamErr);
  EXPECT_EQ(AtomDataSize(*block, kTprlAt), 12);
  EXPECT_EQ(AtomDataSize(*block, kVideAt), -1);
}

}  // namespace
}  // namespace media
