#include "perf/test_memory.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct FakeRegion {
  uint64_t start, size;
  RegionTopInfo info;
};

class FakeRegions : public TaskRegions {
 public:
  explicit FakeRegions(std::vector<FakeRegion> regions) : regions_(std::move(regions)) {}
  bool Next(uint64_t* address, uint64_t* size, RegionTopInfo* info) override {
    for (const FakeRegion& r : regions_) {
      if (r.start + r.size > *address) {
        *address = r.start;
        *size = r.size;
        *info = r.info;
        return true;
      }
    }
    return false;
  }

 private:
  std::vector<FakeRegion> regions_;
};

constexpr uint64_t kPage = 4096;

RegionTopInfo Info(uint8_t mode, uint32_t refs, uint32_t priv, uint32_t shared) {
  return RegionTopInfo{7, refs, priv, shared, mode};
}

// One region through the walk; the totals in pages.
struct Totals {
  uint64_t virtual_private, resident_private, in_shared_ranges, virtual_shared, resident_shared, virtual_cow,
      resident_shared_cow;
};

TEST(TestMemoryTest, EachRegionIsCountedByItsModeAndPlace) {
  const uint64_t out = 0x400000;             // an ordinary address
  const uint64_t low_range = 0x90000000;     // the start of the lower shared-library range
  const uint64_t high_end = 0x800000000000;  // the inclusive end of the upper range
  struct Case {
    const char* what;
    uint64_t start;
    RegionTopInfo info;
    Totals pages;  // size is 10 pages throughout
  };
  const Case cases[] = {
      {"private outside", out, Info(SM_PRIVATE, 1, 4, 0), {10, 4, 0, 0, 0, 0, 0}},
      {"shared outside", out, Info(SM_SHARED, 2, 0, 6), {0, 0, 0, 10, 3, 0, 0}},
      {"cow, one reference", out, Info(SM_COW, 1, 3, 2), {13, 5, 0, 0, 2, 10, 2}},
      {"cow, four references", out, Info(SM_COW, 4, 1, 10), {1, 1, 0, 0, 2, 10, 2}},
      {"empty outside", out, Info(SM_EMPTY, 1, 0, 5), {0, 0, 0, 0, 5, 0, 0}},
      {"shared inside", low_range, Info(SM_SHARED, 1, 2, 6), {0, 0, 2, 0, 0, 0, 0}},
      {"cow inside", 0xB0000000, Info(SM_COW, 1, 2, 6), {0, 0, 2, 0, 0, 0, 0}},
      {"private inside counts in full", high_end, Info(SM_PRIVATE, 1, 4, 0), {10, 4, 4, 0, 0, 0, 0}},
      {"just past the upper range", high_end + kPage, Info(SM_SHARED, 1, 0, 1), {0, 0, 0, 10, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeRegions regions({{c.start, 10 * kPage, c.info}});
    _ZRTestMemory m{};
    m.residentPrivate = 12345;  // replaced by every gather
    m.processID = 42;
    EXPECT_EQ(0, gettaskinfo(regions, kPage, &m));
    EXPECT_EQ(c.pages.virtual_private * kPage, m.virtualPrivate);
    EXPECT_EQ(c.pages.resident_private * kPage, m.residentPrivate);
    EXPECT_EQ(c.pages.in_shared_ranges * kPage, m.residentPrivateInSharedRanges);
    EXPECT_EQ(c.pages.virtual_shared * kPage, m.virtualShared);
    EXPECT_EQ(c.pages.resident_shared * kPage, m.residentShared);
    EXPECT_EQ(c.pages.virtual_cow * kPage, m.virtualCopyOnWrite);
    EXPECT_EQ(c.pages.resident_shared_cow * kPage, m.residentSharedCopyOnWrite);
    EXPECT_EQ(42, m.processID);
  }
}

TEST(TestMemoryTest, RegionsAddUpAndAnEmptyTaskGivesZeros) {
  FakeRegions regions({{0x1000, kPage, Info(SM_PRIVATE, 1, 1, 0)},
                       {0x10000, 2 * kPage, Info(SM_PRIVATE, 1, 2, 0)},
                       {0x20000, 4 * kPage, Info(SM_COW, 1, 0, 4)}});
  _ZRTestMemory m{};
  gettaskinfo(regions, kPage, &m);
  EXPECT_EQ(7 * kPage, ZRTestMemoryGetResidentPrivate(&m));
  EXPECT_EQ(7 * kPage, m.virtualPrivate);

  FakeRegions none({});
  gettaskinfo(none, kPage, &m);
  EXPECT_EQ(0, ZRTestMemoryGetResidentPrivate(&m));
  EXPECT_EQ(0u, m.virtualPrivate);
  EXPECT_EQ(0, gettaskinfo(none, kPage, nullptr));
}

}  // namespace
