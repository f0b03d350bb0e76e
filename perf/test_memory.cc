#include "perf/test_memory.h"

#include <new>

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

int32_t gettaskinfo(TaskRegions& task, uint64_t page_size, _ZRTestMemory* record) {
  if (!record) return 0;
  const int32_t pid = record->processID;
  *record = _ZRTestMemory{};
  record->processID = pid;

  uint64_t address = 0, size = 0;
  RegionTopInfo info;
  while (task.Next(&address, &size, &info)) {
    const uint64_t priv = uint64_t{info.private_pages_resident} * page_size;
    const bool counted = !InSharedLibraryRanges(address) || info.share_mode == SM_PRIVATE;
    if (InSharedLibraryRanges(address)) record->residentPrivateInSharedRanges += priv;
    if (counted) {
      uint64_t shared_pages = info.shared_pages_resident;
      if (info.ref_count > 1) shared_pages /= info.ref_count;
      const uint64_t shr = shared_pages * page_size;
      record->residentShared += shr;
      switch (info.share_mode) {
        case SM_PRIVATE:
          record->residentPrivate += priv;
          record->virtualPrivate += size;
          break;
        case SM_SHARED:
          record->virtualShared += size;
          break;
        case SM_COW:
          record->virtualCopyOnWrite += size;
          record->residentSharedCopyOnWrite += shr;
          if (info.ref_count == 1) {
            record->residentPrivate += shr;
            record->virtualPrivate += size;
          }
          record->residentPrivate += priv;
          record->virtualPrivate += priv;
          break;
        default:
          break;
      }
    }
    address += size;
  }
  return 0;
}

int64_t ZRTestMemoryGetResidentPrivate(const _ZRTestMemory* record) {
  return static_cast<int64_t>(record->residentPrivate);
}

void ZRTestMemorySetProcessID(_ZRTestMemory* record, int32_t pid) { record->processID = pid; }
