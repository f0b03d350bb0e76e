/*
 * Reads a task's smaps file in one go and sets a cursor over the text, both for ProcRegionSource
 * and for ProcTask::BeginRegions.
 */
#include "platform/kernel/proc_region_source.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace kernel {

ProcRegionSource::ProcRegionSource(std::string root) : proc_(std::move(root)) {
  // An empty root becomes "/", giving "/proc".
  if (proc_.empty() || proc_.back() != '/') proc_ += '/';
  proc_ += "proc";
}

ReadResult BeginSmapsWalk(int dirfd, const char* path, uint64_t salt, FileBuffer* buffer, SmapsCursor* cursor,
                          int* error) {
  *cursor = SmapsCursor();
  const int read_error = buffer->ReadAt(dirfd, path);
  if (read_error == 0) {
    *cursor = SmapsCursor(buffer->text(), static_cast<uint32_t>(sysconf(_SC_PAGESIZE)), salt);
    return ReadResult::kOk;
  }
  // Unlike TaskGoneError, this treats only ENOENT as gone; ESRCH gives an empty walk.
  if (read_error == ENOENT) return ReadResult::kGone;
  // ESRCH: the task has no memory any more (it has exited and waits to be reaped).
  if (read_error == ESRCH || read_error == EACCES || read_error == EPERM) return ReadResult::kOk;
  *error = read_error;
  return ReadResult::kFailed;
}

ReadResult ProcRegionSource::BeginWalk(int32_t pid) {
  const std::string path =
      proc_ + "/" + (pid == kSelf ? std::string("self") : std::to_string(pid)) + "/smaps";
  // Uses the real pid for kSelf, so a process gets the same salt whether it is named by kSelf or
  // by number.
  const uint64_t salt = static_cast<uint64_t>(pid == kSelf ? getpid() : pid);
  return BeginSmapsWalk(AT_FDCWD, path.c_str(), salt, &buffer_, &cursor_, &error_);
}

}  // namespace kernel
