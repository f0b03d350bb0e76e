// RegionSource over /proc: one read of /proc/PID/smaps (or /proc/self/smaps) per walk.

#ifndef PLATFORM_KERNEL_PROC_REGION_SOURCE_H_
#define PLATFORM_KERNEL_PROC_REGION_SOURCE_H_

#include <string>

#include "platform/kernel/proc_file.h"
#include "platform/kernel/regions.h"
#include "platform/kernel/smaps.h"

namespace kernel {

class ProcRegionSource final : public RegionSource {
 public:
  /// `root` is the directory /proc is found under: "/" on a live system, a fixture tree in tests.
  explicit ProcRegionSource(std::string root = "/");

  ReadResult BeginWalk(int32_t pid) override;
  bool NextRegion(Region* region) override { return cursor_.Next(region); }

  /// The error number of the last kFailed.
  int error() const { return error_; }

 private:
  std::string proc_;  // root + "proc"
  FileBuffer buffer_;
  SmapsCursor cursor_;
  int error_ = 0;
};

/// Starts `cursor` over the smaps file `path` relative to `dirfd`, read into `buffer`: kOk with an
/// empty walk when the file may not be read or the task has no memory any more (a zombie), kGone
/// when the task has been reaped. Shared by every
/// region reader over /proc.
ReadResult BeginSmapsWalk(int dirfd, const char* path, uint64_t salt, FileBuffer* buffer, SmapsCursor* cursor,
                          int* error);

/// True for the error numbers that mean the task has ended.
inline bool TaskGoneError(int error) { return error == ENOENT || error == ESRCH; }

}  // namespace kernel

#endif  // PLATFORM_KERNEL_PROC_REGION_SOURCE_H_
