// The audio pipeline of an export on a thread of its own, reading from
// demuxers of its own over the same spans: audio encoders are
// single-threaded and would otherwise hold up the video pipeline on the
// caller's thread. Encoded packets wait in a bounded queue for the caller's
// thread, which alone muxes and calls the progress callback.
#ifndef PLATFORM_MEDIA_AUDIO_WORKER_H_
#define PLATFORM_MEDIA_AUDIO_WORKER_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/media/av_handles.h"
#include "platform/media/media.h"
#include "platform/media/movie_input.h"
#include "platform/media/pipeline.h"

namespace media {

class AudioWorker {
 public:
  using Prepare = std::function<void(Pipeline&, AVPacket*)>;
  /// The pipeline (encoder open, output stream made) belongs to the worker
  /// from Start() until it has finished or been stopped; its input stream
  /// is switched to the worker's own demuxers, one per span. prepare
  /// readies each encoded packet for the muxer, on the worker's thread. The
  /// spans' pieces outlive the worker.
  AudioWorker(std::vector<Span> spans, bool local_only, Pipeline& pipeline, Prepare prepare);
  /// Stops the worker.
  ~AudioWorker();
  AudioWorker(const AudioWorker&) = delete;
  AudioWorker& operator=(const AudioWorker&) = delete;

  /// False when no thread could be had (the caller then runs the pipeline
  /// itself).
  bool Start();

  /// Ends the work early and waits for the thread.
  void Stop();

  /// Moves the queued packets out, waiting up to `wait` for one when none
  /// is queued. *finished: the worker has ended and everything it made is
  /// in *out.
  void Take(std::vector<PacketPtr>* out, std::chrono::milliseconds wait, bool* finished);

  /// The worker's result, once finished.
  Status status();

 private:
  static constexpr size_t kMaxQueued = 256;

  void Main();
  Status Work();
  Status Push(AVPacket* packet);

  std::vector<Span> spans_;
  bool local_only_;
  Pipeline& pipeline_;
  Prepare prepare_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<PacketPtr> queue_;
  bool stop_ = false;
  bool finished_ = false;
  Status status_ = kNoErr;
  std::thread thread_;  // last: joined before the rest goes
};

}  // namespace media

#endif  // PLATFORM_MEDIA_AUDIO_WORKER_H_
