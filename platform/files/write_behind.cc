#include "platform/files/write_behind.h"

#include <fcntl.h>

#include <cerrno>
#include <system_error>

namespace files {

WriteBehind::~WriteBehind() { Stop(); }

void WriteBehind::Start(int fd) {
  if (thread_.joinable() || fd < 0) return;
  try {
    thread_ = std::thread([this, fd] { Run(fd); });
  } catch (const std::system_error&) {
    // No thread: the sync writes it all.
  }
}

void WriteBehind::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  stop_changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void WriteBehind::Run(int fd) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_changed_.wait_for(lock, kInterval, [this] { return stop_; })) {
    lock.unlock();
    // The whole file: pages already on their way are left alone. A file
    // system that cannot do this (EINVAL, ESPIPE) is synced at the end.
    if (sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0 && errno != EINTR) return;
    lock.lock();
  }
}

}  // namespace files
