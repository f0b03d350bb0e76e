// The text of /proc/PID/smaps, turned into regions.
//
// Per region, from its header line (start-end perms offset major:minor inode path) and its
// "Key: N kB" lines:
// - private pages = (Private_Clean + Private_Dirty + Private_Hugetlb) / page size, shared pages =
//   (Shared_Clean + Shared_Dirty + Shared_Hugetlb) / page size;
// - share mode: a shared mapping is shared; a private mapping that is backed by a file or has
//   shared pages is copy-on-write; a private anonymous one with resident pages is private; one
//   without resident pages and without a file is empty;
// - a shared mapping reports all its resident pages as the object's shared pages, whether or not
//   another process maps them at the moment, because the accounting reads a shared object's size
//   from its shared pages alone (pages only this process holds would otherwise count nowhere);
// - reference count = shared pages / (Pss - private pages) rounded, at least 2 when shared pages
//   exist, else 1 (Pss gives each page 1 / the number of its mappings);
// - object id: a 32-bit hash of (device, inode, offset) for file-backed and shared mappings, so
//   that the same object has the same id in every process; of (salt, start) otherwise, where the
//   salt names the task, so that anonymous memory is never taken for another task's;
// - protection from the permissions, maximum protection from VmFlags (mr, mw, me).

#ifndef PLATFORM_KERNEL_SMAPS_H_
#define PLATFORM_KERNEL_SMAPS_H_

#include <cstdint>
#include <string_view>

#include "platform/kernel/kernel.h"
#include "platform/kernel/regions.h"

namespace kernel {

/// Steps through the regions of an smaps text that the caller keeps alive meanwhile.
class SmapsCursor {
 public:
  SmapsCursor() = default;
  SmapsCursor(std::string_view text, uint32_t page_size, uint64_t anonymous_salt)
      : text_(text), page_size_(page_size), salt_(anonymous_salt) {}

  /// The next region; false at the end of the text or at a header that does not scan.
  bool Next(Region* region);

 private:
  std::string_view text_;
  size_t at_ = 0;
  uint32_t page_size_ = 4096;
  uint64_t salt_ = 0;
};

}  // namespace kernel

#endif  // PLATFORM_KERNEL_SMAPS_H_
