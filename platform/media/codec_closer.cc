/*
 * Frees codec contexts on one background thread, so that callers need not wait for a slow close.
 * CloseLater queues a context, starting the thread on first use, and WaitForClosedCodecs blocks
 * until those queued so far are gone.
 */
#include "platform/media/codec_closer.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace media {
namespace {

class Closer {
 public:
  Closer() = default;
  /// Closes what is left, then lets the thread go.
  ~Closer() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  Closer(const Closer&) = delete;
  Closer& operator=(const Closer&) = delete;

  void Add(CodecContextPtr c) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { Main(); });
      } catch (const std::system_error&) {
        // Without a thread the context is closed right here, outside the lock. It is not counted
        // in added_, so Wait does not hang on it.
        lock.unlock();
        c.reset();
        return;
      }
    }
    queue_.push_back(std::move(c));
    ++added_;
    changed_.notify_all();
  }

  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // A snapshot, so later additions do not prolong the wait: with 3 added it returns once closed_
    // reaches 3, even if a fourth is queued meanwhile.
    const uint64_t target = added_;
    changed_.wait(lock, [&] { return closed_ >= target; });
  }

 private:
  void Main() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      // Tested instead of stop_, so the queue is drained before the thread ends.
      if (queue_.empty()) return;
      CodecContextPtr c = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      c.reset();
      lock.lock();
      ++closed_;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<CodecContextPtr> queue_;
  uint64_t added_ = 0;
  uint64_t closed_ = 0;
  bool stop_ = false;
  std::thread thread_;  // last: started once the rest is there
};

Closer& TheCloser() {
  static Closer closer;
  return closer;
}

}  // namespace

void CloseLater(CodecContextPtr c) {
  if (c) TheCloser().Add(std::move(c));
}

void WaitForClosedCodecs() { TheCloser().Wait(); }

}  // namespace media
