// Memory records: the memory footprint of this process as byte totals,
// from a walk over every region of its address space, each region
// classified by how it is shared. The figure the rest of the system reads is
// the resident private memory: the bytes of physical memory that belong to
// this process alone.
#ifndef PERF_TEST_MEMORY_H_
#define PERF_TEST_MEMORY_H_

#include <cstdint>

/// How a region's pages are shared, with the values of the kernel layer.
enum RegionShareMode : uint8_t {
  SM_COW = 1,      // copy-on-write: private mapping of a file or of pages another process shares
  SM_PRIVATE = 2,  // private anonymous memory with resident pages
  SM_EMPTY = 3,    // nothing resident, nothing behind it
  SM_SHARED = 4,   // a shared mapping
};

/// What the walk needs of one region.
struct RegionTopInfo {
  uint32_t obj_id;
  uint32_t ref_count;
  uint32_t private_pages_resident;
  uint32_t shared_pages_resident;
  uint8_t share_mode;
};

/// The regions of one task in address order. Next finds the first region
/// that ends above *address, moves *address to its start and sets *size and
/// *info; false when there is none (the end of the address space).
class TaskRegions {
 public:
  virtual ~TaskRegions() = default;
  virtual bool Next(uint64_t* address, uint64_t* size, RegionTopInfo* info) = 0;
};

/// Byte totals of the last gather. A counted region starts outside the
/// shared-library ranges, or inside them and is private.
struct _ZRTestMemory {
  uint64_t virtualPrivate;
  uint64_t residentPrivate;
  uint64_t residentPrivateInSharedRanges;
  uint64_t virtualShared;
  uint64_t residentShared;
  uint64_t virtualCopyOnWrite;
  uint64_t residentSharedCopyOnWrite;
  int32_t processID;
};

/// Allocates a zero-filled record into *record: 0, or -108 (and null).
int32_t ZRTestMemoryNew(_ZRTestMemory** record);
/// Frees the record; null is ignored.
void ZRTestMemoryFree(_ZRTestMemory* record);
/// Walks this process's regions into the record: always 1 (a walk has no
/// failure; an unreadable address space gives zero totals).
int32_t ZRTestMemoryGatherMemoryData(_ZRTestMemory* record);
/// Zeroes the seven totals and adds up task's regions with pages of
/// page_size bytes. A null record is left alone. Always 0.
int32_t gettaskinfo(TaskRegions& task, uint64_t page_size, _ZRTestMemory* record);
int64_t ZRTestMemoryGetResidentPrivate(const _ZRTestMemory* record);
/// Only stored: a gather always measures the calling process.
void ZRTestMemorySetProcessID(_ZRTestMemory* record, int32_t pid);

#endif  // PERF_TEST_MEMORY_H_
