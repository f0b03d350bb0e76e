/*
 * Runs a Lane over the spans on a second thread and hands its packets to the caller through a
 * bounded queue. Push fills the queue and blocks while it is full; Take empties it and wakes Push.
 * One mutex guards the queue, stop_, finished_ and status_, and one condition variable serves both
 * directions.
 */
#include "platform/media/audio_worker.h"

#include <system_error>

#include "platform/media/media_log.h"

namespace media {

AudioWorker::AudioWorker(std::vector<Span> spans, bool local_only, Pipeline& pipeline, Prepare prepare)
    : spans_(std::move(spans)), local_only_(local_only), pipeline_(pipeline), prepare_(std::move(prepare)) {}

AudioWorker::~AudioWorker() { Stop(); }

bool AudioWorker::Start() {
  try {
    thread_ = std::thread([this] { Main(); });
  } catch (const std::system_error&) {
    LogMediaError("audio worker: no thread");
    return false;
  }
  return true;
}

void AudioWorker::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  // Joined without the lock, because the worker needs mutex_ to see stop_ and to finish in Main. A
  // repeated call finds nothing to join.
  if (thread_.joinable()) thread_.join();
}

void AudioWorker::Take(std::vector<PacketPtr>* out, std::chrono::milliseconds wait, bool* finished) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (queue_.empty() && !finished_ && wait.count() > 0) {
    changed_.wait_for(lock, wait, [this] { return !queue_.empty() || finished_; });
  }
  for (PacketPtr& p : queue_) out->push_back(std::move(p));
  queue_.clear();
  *finished = finished_;
  changed_.notify_all();  // room again for a blocked Push
}

Status AudioWorker::status() {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_;
}

void AudioWorker::Main() {
  // Runs unlocked, since Push and the cancel check take mutex_ themselves. No Push can follow it,
  // so finished_ together with a drained queue means nothing more comes.
  const Status s = Work();
  std::lock_guard<std::mutex> lock(mutex_);
  status_ = s;
  finished_ = true;
  changed_.notify_all();
}

Status AudioWorker::Work() {
  Lane lane(
      spans_, local_only_, nullptr, {&pipeline_},
      [this](Pipeline& p, AVPacket* packet) {
        prepare_(p, packet);
        return Push(packet);
      },
      [this] {
        std::lock_guard<std::mutex> lock(mutex_);
        return stop_ ? kUserCanceled : kNoErr;
      });
  return lane.Run();
}

Status AudioWorker::Push(AVPacket* packet) {
  PacketPtr copy(av_packet_alloc());
  if (!copy) return kMemFullErr;
  // Takes over the packet's data and leaves the caller's packet blank for reuse.
  av_packet_move_ref(copy.get(), packet);
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return stop_ || queue_.size() < kMaxQueued; });
  if (stop_) return kUserCanceled;
  queue_.push_back(std::move(copy));
  changed_.notify_all();
  return kNoErr;
}

}  // namespace media
