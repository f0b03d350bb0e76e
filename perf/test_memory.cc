/*
 * Sums the regions of an address space into byte totals. A gather hands this process's region
 * source and page size to gettaskinfo, which clears the record, walks the regions and sorts each
 * by start address and share mode. Each gather therefore replaces the previous totals instead of
 * adding to them.
 */
#include "perf/test_memory.h"

#include <unistd.h>

#include <new>

#include "platform/kernel/proc_region_source.h"

namespace {

// The two address ranges the system's shared libraries are placed in, each
// inclusive at both ends.
bool InSharedLibraryRanges(uint64_t address) {
  return (address >= 0x90000000u && address <= 0xB0000000u) ||
         (address >= 0x00007FFF60000000u && address <= 0x0000800000000000u);
}

}  // namespace

int32_t ZRTestMemoryNew(_ZRTestMemory** record) {
  *record = new (std::nothrow) _ZRTestMemory();
  return *record ? 0 : -108;
}

void ZRTestMemoryFree(_ZRTestMemory* record) { delete record; }

int32_t gettaskinfo(kernel::RegionSource& regions, int32_t task, uint64_t page_size, _ZRTestMemory* record) {
  if (!record) return 0;
  // The process ID is the one member that must survive the clearing, so it is saved and put back.
  const int32_t pid = record->processID;
  *record = _ZRTestMemory{};
  record->processID = pid;
  if (regions.BeginWalk(task) != kernel::ReadResult::kOk) return 0;

  kernel::Region r;
  while (regions.NextRegion(&r)) {
    const uint64_t priv = uint64_t{r.private_pages} * page_size;
    // Only the start address decides; a region that begins inside a range and runs past its end
    // still counts as inside.
    const bool inside = InSharedLibraryRanges(r.start);
    // Added before the skip below, so private pages of shared regions in the ranges are still
    // recorded here.
    if (inside) record->residentPrivateInSharedRanges += priv;
    // Inside the ranges only private regions count further.
    if (inside && r.share_mode != kernel::kSharePrivate) continue;
    uint64_t shared_pages = r.shared_pages;
    // Charges this process its share of the pages, rounded down to whole pages: 10 shared pages
    // with 4 references count as 2, or 8192 bytes with 4096-byte pages. The test also avoids
    // dividing by zero.
    if (r.ref_count > 1) shared_pages /= r.ref_count;
    const uint64_t shr = shared_pages * page_size;
    record->residentShared += shr;
    switch (r.share_mode) {
      case kernel::kSharePrivate:
        record->residentPrivate += priv;
        record->virtualPrivate += r.size_bytes;
        break;
      case kernel::kShareShared:
        record->virtualShared += r.size_bytes;
        break;
      case kernel::kShareCopyOnWrite:
        record->virtualCopyOnWrite += r.size_bytes;
        record->residentSharedCopyOnWrite += shr;
        // With a single reference nobody else uses the shared pages, so they count as private too:
        // 3 shared and 2 private pages of 4096 bytes add 20480 to residentPrivate.
        if (r.ref_count == 1) {
          record->residentPrivate += shr;
          record->virtualPrivate += r.size_bytes;
        }
        record->residentPrivate += priv;
        record->virtualPrivate += priv;
        break;
      // Other share modes contribute only to residentShared, added above.
      default:
        break;
    }
  }
  return 0;
}

int32_t ZRTestMemoryGatherMemoryData(_ZRTestMemory* record) {
  // One source for the life of the process: its buffer is reused, so a
  // gather allocates nothing once the first has sized it.
  static kernel::ProcRegionSource* const self_regions = new kernel::ProcRegionSource();
  gettaskinfo(*self_regions, kernel::kSelf, static_cast<uint64_t>(getpagesize()), record);
  return 1;
}

int64_t ZRTestMemoryGetResidentPrivate(const _ZRTestMemory* record) {
  return static_cast<int64_t>(record->residentPrivate);
}

void ZRTestMemorySetProcessID(_ZRTestMemory* record, int32_t pid) { record->processID = pid; }
