// The memory regions of one task, as the memory accounting classifies them.
//
// A region source reads a task's whole region table once per walk (on Linux one read of
// /proc/PID/smaps) and then hands the regions out one by one in ascending address order, so a walk
// costs one read of the kernel's table however many regions the task has. The figures of each
// region are those the accounting needs: resident pages split into private and shared, the
// object behind the region with its reference count, and the way the region is shared.

#ifndef PLATFORM_KERNEL_REGIONS_H_
#define PLATFORM_KERNEL_REGIONS_H_

#include <cstdint>

namespace kernel {

/// How a region's memory is shared (the values the accounting classifies by).
inline constexpr uint32_t kShareCopyOnWrite = 1;
inline constexpr uint32_t kSharePrivate = 2;
inline constexpr uint32_t kShareEmpty = 3;
inline constexpr uint32_t kShareShared = 4;
inline constexpr uint32_t kShareTrueShared = 5;
inline constexpr uint32_t kSharePrivateAliased = 6;

/// Protection bits.
inline constexpr uint32_t kProtRead = 1;
inline constexpr uint32_t kProtWrite = 2;
inline constexpr uint32_t kProtExecute = 4;

/// The pid that names the calling process.
inline constexpr int32_t kSelf = -1;

struct Region {
  uint64_t start = 0;       // first address
  uint64_t size_bytes = 0;  // length of the region
  /// Names the memory behind the region: the same file object (device, inode, offset) has the same
  /// id in every process; anonymous memory has an id of its own per task and region.
  uint32_t object_id = 0;
  /// How many mappings share the object's resident pages: about the number of processes that map
  /// them, at least 2 when some pages are shared, 1 otherwise.
  uint32_t ref_count = 1;
  uint32_t private_pages = 0;  // resident pages only this mapping holds
  uint32_t shared_pages = 0;   // resident pages other mappings hold too
  uint32_t share_mode = kShareEmpty;
  uint32_t protection = 0;      // current permissions
  uint32_t max_protection = 0;  // what the mapping may be given
  /// The reserved field of the region's basic information; 0 on Linux (no region is split from a
  /// shared submap).
  uint32_t reserved = 0;
};

/// Outcome of reading something about one task.
enum class ReadResult {
  kOk,      // read; figures that the caller may not read (another user's task) come back as zeros
  kGone,    // the task has ended
  kFailed,  // the kernel refused for another reason; the error number says why
};

/// The regions of one task at a time.
class RegionSource {
 public:
  virtual ~RegionSource() = default;

  /// Reads the region table of task `pid` (kSelf for the calling process) once, replacing any walk
  /// in progress. A task whose regions may not be read, or that has none (a kernel thread), gives
  /// an empty walk and kOk. kGone when the task has ended.
  virtual ReadResult BeginWalk(int32_t pid) = 0;

  /// The next region of the walk, in ascending address order; false at its end (and before any
  /// BeginWalk).
  virtual bool NextRegion(Region* region) = 0;
};

}  // namespace kernel

#endif  // PLATFORM_KERNEL_REGIONS_H_
