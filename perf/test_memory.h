// Memory records: the memory footprint of this process as byte totals,
// from a walk over every region of its address space, each region
// classified by how it is shared. The figure the rest of the system reads is
// the resident private memory: the bytes of physical memory that belong to
// this process alone.
#ifndef PERF_TEST_MEMORY_H_
#define PERF_TEST_MEMORY_H_

#include <cstdint>

#include "platform/kernel/regions.h"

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
/// Zeroes the seven totals and adds up the regions of task (a pid, or
/// kernel::kSelf) with pages of page_size bytes. A null record is left
/// alone; a task whose regions cannot be read gives zero totals. Always 0.
int32_t gettaskinfo(kernel::RegionSource& regions, int32_t task, uint64_t page_size, _ZRTestMemory* record);
int64_t ZRTestMemoryGetResidentPrivate(const _ZRTestMemory* record);
/// Only stored: a gather always measures the calling process.
void ZRTestMemorySetProcessID(_ZRTestMemory* record, int32_t pid);

#endif  // PERF_TEST_MEMORY_H_
