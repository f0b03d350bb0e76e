// Writing a file to the disk while it is still being written: every few
// milliseconds the kernel is asked to start writing what is dirty in the
// page cache (sync_file_range, without waiting), so that the sync before
// the file is named finds little left to wait for. For files written once
// from start to end: a file whose data is moved afterwards would go to the
// disk twice.
#ifndef PLATFORM_FILES_WRITE_BEHIND_H_
#define PLATFORM_FILES_WRITE_BEHIND_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace files {

class WriteBehind {
 public:
  static constexpr std::chrono::milliseconds kInterval{10};

  WriteBehind() = default;
  /// Stops.
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  /// Starts the writing of fd (open for writing; it outlives Stop) on a
  /// thread of its own; once only. Without a thread the file is simply
  /// written out by the sync.
  void Start(int fd);
  /// Ends the thread (at once: it waits on nothing but its interval and the
  /// call it is in).
  void Stop();
  bool started() const { return thread_.joinable(); }

 private:
  void Run(int fd);

  std::mutex mutex_;
  std::condition_variable stop_changed_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace files

#endif  // PLATFORM_FILES_WRITE_BEHIND_H_
