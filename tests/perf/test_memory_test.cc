#include "perf/test_memory.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>

#include <cstdio>
#include <vector>

namespace {

// A task with the given regions; a walk of any other task finds it gone.
class FakeRegions : public kernel::RegionSource {
 public:
  explicit FakeRegions(std::vector<kernel::Region> regions) : regions_(std::move(regions)) {}
  kernel::ReadResult BeginWalk(int32_t pid) override {
    next_ = 0;
    walking_ = pid == kernel::kSelf;
    return walking_ ? kernel::ReadResult::kOk : kernel::ReadResult::kGone;
  }
  bool NextRegion(kernel::Region* region) override {
    if (!walking_ || next_ == regions_.size()) return false;
    *region = regions_[next_++];
    return true;
  }

 private:
  std::vector<kernel::Region> regions_;
  size_t next_ = 0;
  bool walking_ = false;
};

constexpr uint64_t kPage = 4096;

kernel::Region At(uint64_t start, uint64_t pages, uint32_t mode, uint32_t refs, uint32_t priv,
                  uint32_t shared) {
  kernel::Region r;
  r.start = start;
  r.size_bytes = pages * kPage;
  r.share_mode = mode;
  r.ref_count = refs;
  r.private_pages = priv;
  r.shared_pages = shared;
  return r;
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
    uint32_t mode, refs, priv, shared;
    Totals pages;  // size is 10 pages throughout
  };
  const Case cases[] = {
      {"private outside", out, kernel::kSharePrivate, 1, 4, 0, {10, 4, 0, 0, 0, 0, 0}},
      {"shared outside", out, kernel::kShareShared, 2, 0, 6, {0, 0, 0, 10, 3, 0, 0}},
      {"cow, one reference", out, kernel::kShareCopyOnWrite, 1, 3, 2, {13, 5, 0, 0, 2, 10, 2}},
      {"cow, four references", out, kernel::kShareCopyOnWrite, 4, 1, 10, {1, 1, 0, 0, 2, 10, 2}},
      {"empty outside", out, kernel::kShareEmpty, 1, 0, 5, {0, 0, 0, 0, 5, 0, 0}},
      {"shared inside", low_range, kernel::kShareShared, 1, 2, 6, {0, 0, 2, 0, 0, 0, 0}},
      {"cow inside", 0xB0000000, kernel::kShareCopyOnWrite, 1, 2, 6, {0, 0, 2, 0, 0, 0, 0}},
      {"private inside counts in full", high_end, kernel::kSharePrivate, 1, 4, 0, {10, 4, 4, 0, 0, 0, 0}},
      {"just past the upper range", high_end + kPage, kernel::kShareShared, 1, 0, 1, {0, 0, 0, 10, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeRegions regions({At(c.start, 10, c.mode, c.refs, c.priv, c.shared)});
    _ZRTestMemory m{};
    m.residentPrivate = 12345;  // replaced by every gather
    m.processID = 42;
    EXPECT_EQ(0, gettaskinfo(regions, kernel::kSelf, kPage, &m));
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
  FakeRegions regions({At(0x1000, 1, kernel::kSharePrivate, 1, 1, 0),
                       At(0x10000, 2, kernel::kSharePrivate, 1, 2, 0),
                       At(0x20000, 4, kernel::kShareCopyOnWrite, 1, 0, 4)});
  _ZRTestMemory m{};
  gettaskinfo(regions, kernel::kSelf, kPage, &m);
  EXPECT_EQ(7 * kPage, ZRTestMemoryGetResidentPrivate(&m));
  EXPECT_EQ(7 * kPage, m.virtualPrivate);

  // A task that cannot be walked gives zeros, and so does one without regions.
  gettaskinfo(regions, 12345, kPage, &m);
  EXPECT_EQ(0, ZRTestMemoryGetResidentPrivate(&m));
  FakeRegions none({});
  gettaskinfo(none, kernel::kSelf, kPage, &m);
  EXPECT_EQ(0, ZRTestMemoryGetResidentPrivate(&m));
  EXPECT_EQ(0u, m.virtualPrivate);
  EXPECT_EQ(0, gettaskinfo(none, kernel::kSelf, kPage, nullptr));
}

}  // namespace

namespace {

// The kernel's count of this process's clean private bytes.
int64_t PrivateCleanBytes() {
  FILE* f = fopen("/proc/self/smaps_rollup", "r");
  if (!f) return 0;
  char line[256];
  long long kb = 0, v = 0;
  while (fgets(line, sizeof line, f)) {
    if (sscanf(line, "Private_Clean: %lld kB", &v) == 1) kb += v;
  }
  fclose(f);
  return kb * 1024;
}

// The resident private figure of a gather, and the clean private bytes as they were during it.
// Clean private pages (of files only this process maps) may be dropped or read again by the
// kernel at any time, and turn shared and back as other processes (other tests' processes, with
// the same libraries) map the same files and end: what they did is not this process's. So the
// reading is taken again until two gathers in a row agree and the clean count stayed the same
// around both (a process that came and went during one gather changes only that one).
struct Reading {
  int64_t resident_private = 0;
  int64_t clean = 0;
};

Reading Gather(_ZRTestMemory* m) {
  Reading r;
  for (int tries = 0; tries < 1000; ++tries) {
    r.clean = PrivateCleanBytes();
    EXPECT_EQ(1, ZRTestMemoryGatherMemoryData(m));
    r.resident_private = ZRTestMemoryGetResidentPrivate(m);
    const int64_t clean_between = PrivateCleanBytes();
    EXPECT_EQ(1, ZRTestMemoryGatherMemoryData(m));
    if (ZRTestMemoryGetResidentPrivate(m) == r.resident_private && clean_between == r.clean &&
        PrivateCleanBytes() == r.clean) {
      break;
    }
  }
  return r;
}

TEST(TestMemoryTest, TouchedPrivateMemoryShowsAsResidentPrivate) {
  _ZRTestMemory* m = nullptr;
  ASSERT_EQ(0, ZRTestMemoryNew(&m));
  const Reading before = Gather(m);
  EXPECT_GT(before.resident_private, 0);

  constexpr size_t kBytes = 64u << 20;
  void* block = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(MAP_FAILED, block);
  // Huge pages would let the kernel fill in pages of the block nobody
  // touched (or split them again) between the two readings.
  madvise(block, kBytes, MADV_NOHUGEPAGE);
  memset(block, 0x5a, kBytes);
  const Reading after = Gather(m);
  const int64_t grown = after.resident_private - before.resident_private - (after.clean - before.clean);
  EXPECT_NEAR(static_cast<double>(kBytes), static_cast<double>(grown), kBytes * 0.05);

  munmap(block, kBytes);
  EXPECT_EQ(1, ZRTestMemoryGatherMemoryData(nullptr));
  ZRTestMemoryFree(m);
  ZRTestMemoryFree(nullptr);
}

}  // namespace
