/*
 * Runs the three edits of an atom container (dimensions, frame rate, data rate) on containers
 * built in memory. A tree of Node values goes through Settings() to become bytes, BlockOfBytes()
 * turns those into a block that an edit can change, and BytesOfBlock() reads the block back.
 * Expected results are built with the same Settings(), so a comparison covers the whole container,
 * headers and neighbouring atoms included. Returned status and printed text are checked beside the
 * bytes, because a missing record shows up in the text while the status stays 0.
 */
#include "export/settings_editing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/media/atom_container.h"
#include "tests/support/atom_tree.h"

namespace {

using media::FourCC;
using media::MemoryBlock;
using testing_support::BlockOfBytes;
using testing_support::Bytes;
using testing_support::BytesOfBlock;

constexpr FourCC kVide = media::Code("vide");
constexpr FourCC kHegt = media::Code("hegt");
constexpr FourCC kWdth = media::Code("wdth");
constexpr FourCC kTprl = media::Code("tprl");
constexpr FourCC kDrat = media::Code("drat");
constexpr FourCC kSoun = media::Code("soun");

constexpr const char kTemporalLine[] = "Couldn't find scTemporalSettingsType atom\n";
constexpr const char kDataRateLine[] = "Couldn't find scDataRateSettingsType atom\n";

// An atom of the settings; every one has id 1.
struct Node : testing_support::AtomNode {
  // Copying the children into AtomNode values slices them, which loses nothing because Node adds
  // no fields of its own.
  Node(FourCC t, Bytes d = {}, std::vector<Node> c = {})
      : AtomNode(t, 1, std::move(d), std::vector<AtomNode>(c.begin(), c.end())) {}
};

Bytes Settings(std::vector<Node> top) {
  return testing_support::AtomContainerBytes(std::vector<testing_support::AtomNode>(top.begin(), top.end()));
}

// 'tprl': quality 0x200, frame rate 15.0, key frames every 0x1E.
const Bytes kTprlRecord = {0, 0, 2, 0, 0, 0x0F, 0, 0, 0, 0, 0, 0x1E};
// 'drat': data rate 0x1000, then three fields 1, 2, 3.
const Bytes kDratRecord = {0, 0, 0x10, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3};
// Placed beside 'vide' in many trees below. Its bytes must come out unchanged, so an edit that
// damages a neighbour of 'vide' fails the comparison.
const Node kSound{kSoun, {0xAB, 0xCD, 0xEF}, {}};

// One edit applied to a container, with what it must print.
struct Edit {
  const char* name;
  std::function<int32_t(MemoryBlock*)> run;
  // Empty for the dimensions edit, which creates the atoms it lacks instead of reporting them.
  std::string missing_line;
};

// The arguments are bound here so that table tests can run each edit the same way. The frame rate
// is 16.16 fixed point: 0x001D is 29 and 0xF851 / 65536 is about 0.97, giving 29.97.
std::vector<Edit> AllEdits() {
  return {
      {"dimensions", [](MemoryBlock* c) { return SetExportedMovieDimensions(c, 640, 480); }, ""},
      {"frame rate", [](MemoryBlock* c) { return SetExportedMovieFrameRate(c, 0x001DF851); }, kTemporalLine},
      {"data rate", [](MemoryBlock* c) { return SetExportedMovieDataRate(c, 5000); }, kDataRateLine},
  };
}

// Runs edit with standard output captured; returns the status.
int32_t RunCaptured(const Edit& edit, MemoryBlock* container, std::string* printed) {
  // The capture has to end before the caller's expectations run. Otherwise a failure message would
  // land in the captured text, and a second capture cannot start while one is open.
  testing::internal::CaptureStdout();
  const int32_t status = edit.run(container);
  *printed = testing::internal::GetCapturedStdout();
  return status;
}

TEST(SettingsEditingTest, NullContainerIsAParameterError) {
  for (const Edit& edit : AllEdits()) {
    SCOPED_TRACE(edit.name);
    std::string printed;
    EXPECT_EQ(RunCaptured(edit, nullptr, &printed), -50);
    EXPECT_EQ(printed, "");
  }
}

// The bytes serve both as the input and as the expected result.
struct UntouchedCase {
  const char* name;
  Bytes bytes;
  int32_t status;
};

// Containers that no edit may change: what each returns and that nothing is
// printed.
TEST(SettingsEditingTest, ContainersLeftAlone) {
  Bytes cut = Settings({Node{kVide, {}, {Node{kTprl, kTprlRecord, {}}}}});
  // Drops the last data byte of 'tprl', so the sizes in the headers promise more than the block
  // holds.
  cut.pop_back();
  Bytes oversized = Settings({Node{kVide, {}, {Node{kTprl, kTprlRecord, {}}}}});
  // The first top atom starts at 32 and the header of 'vide' takes 20 bytes, so index 55 is the
  // low byte of the big-endian size of 'tprl'.
  oversized[32 + 20 + 3] += 1;  // 'tprl' claims one byte more than 'vide' holds
  // Status 0 goes with well-formed containers that have no top-level 'vide', and -50 with
  // malformed ones. A 'tprl' at the top level does not count as a temporal record, and its
  // presence there brings no message either.
  const std::vector<UntouchedCase> cases = {
      {"no 'vide'", Settings({kSound, Node{kTprl, kTprlRecord, {}}}), 0},
      {"empty container", Settings({}), 0},
      {"'vide' below another atom", Settings({Node{kSoun, {}, {Node{kVide, {}, {}}}}}), 0},
      {"truncated", cut, -50},
      {"oversized child", oversized, -50},
      {"shorter than its header", Bytes(20, 0), -50},
  };
  for (const UntouchedCase& c : cases) {
    for (const Edit& edit : AllEdits()) {
      SCOPED_TRACE(std::string(c.name) + ", " + edit.name);
      // A fresh block for each edit keeps a change made by one from hiding or causing a failure in
      // the next.
      std::unique_ptr<MemoryBlock> block = BlockOfBytes(c.bytes);
      std::string printed;
      EXPECT_EQ(RunCaptured(edit, block.get(), &printed), c.status);
      EXPECT_EQ(printed, "");
      EXPECT_EQ(BytesOfBlock(*block), c.bytes);
    }
  }
}

TEST(SettingsEditingTest, MissingRecordsPrintOnceAndAreNotCreated) {
  // The 'hegt' child means the search has to pass over a sibling before it can conclude that the
  // record is missing.
  const Bytes bytes = Settings({Node{kVide, {}, {Node{kHegt, {0, 0, 0, 0}, {}}}}, kSound});
  for (const Edit& edit : AllEdits()) {
    if (edit.missing_line.empty()) continue;
    SCOPED_TRACE(edit.name);
    std::unique_ptr<MemoryBlock> block = BlockOfBytes(bytes);
    std::string printed;
    EXPECT_EQ(RunCaptured(edit, block.get(), &printed), 0);
    EXPECT_EQ(printed, edit.missing_line);
    EXPECT_EQ(BytesOfBlock(*block), bytes);
  }
}

// New atoms go at the end of the children of 'vide', 'hegt' before 'wdth'. Each takes a 20-byte
// header and 4 data bytes, so 'vide' grows by 48 bytes and the sound atom behind it has to move
// along.
TEST(SettingsEditingTest, ZeroDimensionsCreateBothAtomsAfterTheOthers) {
  std::unique_ptr<MemoryBlock> block =
      BlockOfBytes(Settings({Node{kVide, {}, {Node{kTprl, kTprlRecord, {}}}}, kSound}));
  testing::internal::CaptureStdout();
  EXPECT_EQ(SetExportedMovieDimensions(block.get(), 0, 0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  const Bytes zero(4, 0);
  EXPECT_EQ(
      BytesOfBlock(*block),
      Settings({Node{kVide, {}, {Node{kTprl, kTprlRecord, {}}, Node{kHegt, zero, {}}, Node{kWdth, zero, {}}}},
                kSound}));
}

// Sizes are stored as big-endian 16.16 values: 640 is 0x0280 and becomes 02 80 00 00, 480 is
// 0x01E0 and becomes 01 E0 00 00. Here 'wdth' comes before 'hegt', the reverse of the creation
// order, so the atoms must be found by type and not by position.
TEST(SettingsEditingTest, DimensionsOverwriteExistingAtomsInPlace) {
  std::unique_ptr<MemoryBlock> block = BlockOfBytes(Settings(
      {Node{kVide,
            {},
            {Node{kWdth, {0, 1, 0, 0}, {}}, Node{kTprl, kTprlRecord, {}}, Node{kHegt, {0, 1, 0, 0}, {}}}},
       kSound}));
  EXPECT_EQ(SetExportedMovieDimensions(block.get(), 640, 480), 0);
  EXPECT_EQ(BytesOfBlock(*block),
            Settings({Node{kVide,
                           {},
                           {Node{kWdth, {0x02, 0x80, 0, 0}, {}}, Node{kTprl, kTprlRecord, {}},
                            Node{kHegt, {0x01, 0xE0, 0, 0}, {}}}},
                      kSound}));
}

// A 'vide' leaf holding data cannot take children: the width step's refusal
// is the result.
TEST(SettingsEditingTest, DimensionsReportTheWidthStep) {
  const Bytes bytes = Settings({Node{kVide, {1, 2, 3, 4}, {}}});
  std::unique_ptr<MemoryBlock> block = BlockOfBytes(bytes);
  EXPECT_EQ(SetExportedMovieDimensions(block.get(), 0, 0), -50);
  EXPECT_EQ(BytesOfBlock(*block), bytes);
}

struct RecordCase {
  const char* name;
  Bytes before;  // the record's data in the container
  Bytes after;   // its data after the edit; empty = the container is unchanged
  int32_t status;
};

// The rate replaces bytes 4 to 7 and leaves the fields around it alone. A 16-byte record comes
// back with 12 bytes, so the container shrinks and the atom after 'vide' moves up. A record under
// 12 bytes is refused without a change.
TEST(SettingsEditingTest, FrameRateGoesAtOffsetFourOfTheTemporalRecord) {
  Bytes rate = kTprlRecord;
  rate[4] = 0x00, rate[5] = 0x1D, rate[6] = 0xF8, rate[7] = 0x51;
  Bytes longer = kTprlRecord;
  longer.insert(longer.end(), {9, 9, 9, 9});
  const std::vector<RecordCase> cases = {
      {"12 bytes", kTprlRecord, rate, 0},
      {"longer: cut to the record", longer, rate, 0},
      {"11 bytes", Bytes(kTprlRecord.begin(), kTprlRecord.end() - 1), {}, -50},
      {"empty", {}, {}, -50},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Builds the input and the expected container from one tree, so that they differ in nothing
    // but the record.
    auto settings = [](const Bytes& record) {
      return Settings({Node{kVide, {}, {Node{kHegt, {0, 0, 0, 0}, {}}, Node{kTprl, record, {}}}}, kSound});
    };
    std::unique_ptr<MemoryBlock> block = BlockOfBytes(settings(c.before));
    testing::internal::CaptureStdout();
    EXPECT_EQ(SetExportedMovieFrameRate(block.get(), 0x001DF851), c.status);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(BytesOfBlock(*block), settings(c.after.empty() ? c.before : c.after));
  }
}

// The rate is signed: -2 is stored in two's complement as FF FF FF FE. The record needs its full
// 16 bytes, although the edit changes just the first four.
TEST(SettingsEditingTest, DataRateGoesAtOffsetZeroOfTheDataRateRecord) {
  Bytes rate = kDratRecord;
  rate[0] = 0xFF, rate[1] = 0xFF, rate[2] = 0xFF, rate[3] = 0xFE;
  const std::vector<RecordCase> cases = {
      {"16 bytes", kDratRecord, rate, 0},
      {"15 bytes", Bytes(kDratRecord.begin(), kDratRecord.end() - 1), {}, -50},
      {"12 bytes, a temporal record's size", kTprlRecord, {}, -50},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = [](const Bytes& record) {
      return Settings({kSound, Node{kVide, {}, {Node{kDrat, record, {}}, Node{kTprl, kTprlRecord, {}}}}});
    };
    std::unique_ptr<MemoryBlock> block = BlockOfBytes(settings(c.before));
    testing::internal::CaptureStdout();
    EXPECT_EQ(SetExportedMovieDataRate(block.get(), -2), c.status);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(BytesOfBlock(*block), settings(c.after.empty() ? c.before : c.after));
  }
}

// The three edits in the order a movie export runs them, on a container that
// lacks the size atoms: each leaves the others' results intact.
TEST(SettingsEditingTest, EditsCompose) {
  std::unique_ptr<MemoryBlock> block = BlockOfBytes(
      Settings({Node{kVide, {}, {Node{kTprl, kTprlRecord, {}}, Node{kDrat, kDratRecord, {}}}}, kSound}));
  // ASSERT stops the test at the first refusal, since the following edits work on the block this
  // one leaves behind.
  ASSERT_EQ(SetExportedMovieDimensions(block.get(), 0, 0), 0);
  ASSERT_EQ(SetExportedMovieFrameRate(block.get(), 0), 0);
  ASSERT_EQ(SetExportedMovieDataRate(block.get(), 0x12345678), 0);
  Bytes tprl = kTprlRecord;
  // A rate of 0 is written like another value: the stored 15.0 (00 0F 00 00) becomes four zero
  // bytes.
  std::fill(tprl.begin() + 4, tprl.begin() + 8, 0);
  Bytes drat = kDratRecord;
  drat[0] = 0x12, drat[1] = 0x34, drat[2] = 0x56, drat[3] = 0x78;
  const Bytes zero(4, 0);
  EXPECT_EQ(BytesOfBlock(*block), Settings({Node{kVide,
                                                 {},
                                                 {Node{kTprl, tprl, {}}, Node{kDrat, drat, {}},
                                                  Node{kHegt, zero, {}}, Node{kWdth, zero, {}}}},
                                            kSound}));
  // The byte comparison relies on the test's own builder; this asks the library's checker as well.
  EXPECT_TRUE(media::IsWellFormedAtomContainer(*block));
}

}  // namespace
