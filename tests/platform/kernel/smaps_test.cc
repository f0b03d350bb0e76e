/*
 * Feeds smaps text to SmapsCursor and checks the regions it yields one at a time until Next
 * returns false. Block writes one region's text from its figures, and Parse collects the regions
 * of a whole text with a page size of 4 kB, so every page count is the kB figure divided by 4. The
 * salt given to Parse plays the part of the task: it must change the object ids of anonymous
 * memory and leave those of files alone.
 */
#include "platform/kernel/smaps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kernel {
namespace {

// The Size line always says 8 kB, whatever range the header gives, and the figures aren't checked
// against each other; a caller has to pass an Rss and Pss that fit the shared and private parts.
std::string Block(const std::string& header, int rss_kb, int pss_kb, int shared_clean, int shared_dirty,
                  int private_clean, int private_dirty, const std::string& vm_flags) {
  return header + "\nSize:               8 kB\nRss:            " + std::to_string(rss_kb) +
         " kB\nPss:            " + std::to_string(pss_kb) +
         " kB\nShared_Clean:   " + std::to_string(shared_clean) +
         " kB\nShared_Dirty:   " + std::to_string(shared_dirty) +
         " kB\nPrivate_Clean:  " + std::to_string(private_clean) +
         " kB\nPrivate_Dirty:  " + std::to_string(private_dirty) +
         " kB\nSwap:               0 kB\nVmFlags: " + vm_flags + "\n";
}

std::vector<Region> Parse(const std::string& text, uint64_t salt = 7) {
  SmapsCursor cursor(text, 4096, salt);
  std::vector<Region> regions;
  // One Region is reused for every call, so Next has to set each field again; a figure left from
  // the region before would end up in the copy.
  Region region;
  while (cursor.Next(&region)) regions.push_back(region);
  return regions;
}

TEST(SmapsTest, ShareModesReferenceCountsAndProtection) {
  struct Case {
    const char* name;
    std::string block;
    uint32_t share_mode, private_pages, shared_pages, ref_count, protection, max_protection;
  };
  // The reference count is the shared kB over the Pss left after the private kB, and 1 when
  // nothing is shared. The file text gives 16 / (4 - 0) = 4 and the memory shared after a fork 8 /
  // (10 - 8) = 4. Protection comes from the header's rwx letters, the maximum from the mr, mw and
  // me flags, which is why the untouched region has none of the first and all of the second.
  const std::vector<Case> cases = {
      {"private anonymous with pages",
       Block("00400000-00410000 rw-p 00000000 00:00 0 [heap]", 16, 16, 0, 0, 0, 16, "rd wr mr mw"),
       kSharePrivate, 4, 0, 1, kProtRead | kProtWrite, kProtRead | kProtWrite},
      {"untouched anonymous", Block("00500000-00510000 ---p 00000000 00:00 0", 0, 0, 0, 0, 0, 0, "mr mw me"),
       kShareEmpty, 0, 0, 1, 0, kProtRead | kProtWrite | kProtExecute},
      {"file text shared with three others",
       Block("7f0000000000-7f0000010000 r-xp 00028000 08:01 1234 /usr/lib/libc.so.6", 16, 4, 16, 0, 0, 0,
             "rd ex mr me"),
       kShareCopyOnWrite, 0, 4, 4, kProtRead | kProtExecute, kProtRead | kProtExecute},
      {"file untouched",
       Block("7f0000020000-7f0000030000 r--p 00000000 08:01 1234 /usr/lib/libc.so.6", 0, 0, 0, 0, 0, 0,
             "rd mr"),
       kShareCopyOnWrite, 0, 0, 1, kProtRead, kProtRead},
      {"anonymous shared after fork",
       Block("00600000-00610000 rw-p 00000000 00:00 0", 16, 10, 8, 0, 0, 8, "rd wr mr mw"), kShareCopyOnWrite,
       2, 2, 4, kProtRead | kProtWrite, kProtRead | kProtWrite},
      // Pages of a shared mapping that only this process holds still are the object's pages.
      {"shared mapping held alone",
       Block("7f0000040000-7f0000050000 rw-s 00000000 08:01 99 /tmp/f", 16, 16, 0, 0, 8, 8, "rd wr sh mr mw"),
       kShareShared, 0, 4, 1, kProtRead | kProtWrite, kProtRead | kProtWrite},
      {"shared mapping held by two",
       Block("7f0000060000-7f0000070000 rw-s 00000000 08:01 99 /tmp/f", 16, 8, 0, 16, 0, 0, "rd wr sh mr mw"),
       kShareShared, 0, 4, 2, kProtRead | kProtWrite, kProtRead | kProtWrite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Region> regions = Parse(c.block);
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].share_mode, c.share_mode);
    EXPECT_EQ(regions[0].private_pages, c.private_pages);
    EXPECT_EQ(regions[0].shared_pages, c.shared_pages);
    EXPECT_EQ(regions[0].ref_count, c.ref_count);
    EXPECT_EQ(regions[0].protection, c.protection);
    EXPECT_EQ(regions[0].max_protection, c.max_protection);
    // The size comes from the header's addresses, 0x410000 - 0x400000 in the first case, and not
    // from the Size line.
    EXPECT_EQ(regions[0].size_bytes, 0x10000u);
    EXPECT_EQ(regions[0].reserved, 0u);
  }
}

// A region as the kernel writes it, every line of it: only Pss and the clean, dirty and huge
// pages of Private_ and Shared_ count, whatever the other lines that start as they do hold.
TEST(SmapsTest, EveryLineOfARegionAsTheKernelWritesIt) {
  // Pss_Dirty, SwapPss and the huge page lines hold figures that would spoil the results if
  // matched by a prefix or a suffix. The second region has neither Pss nor VmFlags, so anything
  // carried over from the first would show in it.
  const std::string text =
      "7f0000040000-7f0000080000 rw-p 00000000 fe:00 247498                     /usr/lib/x\n"
      "Size:                256 kB\nKernelPageSize:        4 kB\nMMUPageSize:           4 kB\n"
      "Rss:                 200 kB\nPss:                  64 kB\nPss_Dirty:            40 kB\n"
      "Shared_Clean:         96 kB\nShared_Dirty:          40 kB\nPrivate_Clean:         8 kB\n"
      "Private_Dirty:        16 kB\nReferenced:          200 kB\nAnonymous:            56 kB\n"
      "KSM:                   0 kB\nLazyFree:              0 kB\nAnonHugePages:       512 kB\n"
      "ShmemPmdMapped:      512 kB\nFilePmdMapped:       512 kB\nShared_Hugetlb:       32 kB\n"
      "Private_Hugetlb:       8 kB\nSwap:                512 kB\nSwapPss:             512 kB\n"
      "Locked:                0 kB\nTHPeligible:           0\nProtectionKey:         0\n"
      "VmFlags: rd wr mr mw me ac \n"
      "7f0000080000-7f0000081000 r--p 00000000 00:00 0\nRss:                   0 kB\n";
  const std::vector<Region> regions = Parse(text);
  ASSERT_EQ(regions.size(), 2u);
  // Private_Hugetlb counts with the clean and dirty pages: 32 kB are 8 pages. The shared sum is
  // 168 kB, or 42 pages.
  EXPECT_EQ(regions[0].private_pages, (8 + 16 + 8) / 4u);
  EXPECT_EQ(regions[0].shared_pages, (96 + 40 + 32) / 4u);
  // 168 kB shared over the 32 kB of Pss beyond the private pages: about five mappings.
  EXPECT_EQ(regions[0].ref_count, 5u);
  EXPECT_EQ(regions[0].share_mode, kShareCopyOnWrite);
  EXPECT_EQ(regions[0].max_protection, kProtRead | kProtWrite | kProtExecute);
  EXPECT_EQ(regions[1].share_mode, kShareEmpty);
  EXPECT_EQ(regions[1].size_bytes, 0x1000u);
}

TEST(SmapsTest, ObjectIdsNameTheFileObjectInEveryTaskAndAnonymousMemoryPerTask) {
  // Two parts of one file, with the same device and inode but offsets 0x28000 and 0x38000, then an
  // anonymous region.
  const std::string text = Block("7f0000000000-7f0000010000 r-xp 00028000 08:01 1234 /usr/lib/libc.so.6", 16,
                                 4, 16, 0, 0, 0, "rd ex") +
                           Block("7f0000010000-7f0000020000 r--p 00038000 08:01 1234 /usr/lib/libc.so.6", 16,
                                 4, 16, 0, 0, 0, "rd") +
                           Block("00600000-00610000 rw-p 00000000 00:00 0", 16, 10, 8, 0, 0, 8, "rd wr");
  // The same text under two salts stands for two tasks with identical mappings, so any difference
  // between the ids can come only from the salt.
  const std::vector<Region> one = Parse(text, 100);
  const std::vector<Region> other = Parse(text, 200);
  ASSERT_EQ(one.size(), 3u);
  ASSERT_EQ(other.size(), 3u);
  EXPECT_EQ(one[0].object_id, other[0].object_id);
  EXPECT_EQ(one[1].object_id, other[1].object_id);
  EXPECT_NE(one[0].object_id, one[1].object_id) << "another part of the file is another object";
  EXPECT_NE(one[2].object_id, other[2].object_id) << "anonymous memory belongs to its task";
  EXPECT_EQ(one[1].start, 0x7f0000010000u);
}

}  // namespace
}  // namespace kernel
