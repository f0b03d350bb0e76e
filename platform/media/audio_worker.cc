#include "platform/media/audio_worker.h"

#include <system_error>

#include "platform/media/media_log.h"

namespace media {

AudioWorker::AudioWorker(const MovieSource& source, bool local_only, Pipeline& pipeline, int64_t seek_us,
                         Prepare prepare)
    : source_(source),
      local_only_(local_only),
      pipeline_(pipeline),
      seek_us_(seek_us),
      prepare_(std::move(prepare)) {}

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
  const Status s = Work();
  std::lock_guard<std::mutex> lock(mutex_);
  status_ = s;
  finished_ = true;
  changed_.notify_all();
}

Status AudioWorker::Work() {
  if (Status s = MovieInput::Open(source_, local_only_, &input_); s != kNoErr) return s;
  AVFormatContext* in = input_->format();
  const int index = pipeline_.in->index;
  if (index >= int(in->nb_streams)) return kNotAMovie;
  pipeline_.in = in->streams[index];  // the same stream, as this demuxer has it
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    in->streams[i]->discard = i == unsigned(index) ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
  if (seek_us_ > 0) {
    const int r = avformat_seek_file(in, -1, INT64_MIN, seek_us_, seek_us_, 0);
    if (r < 0) LogFailedCall("avformat_seek_file", r);  // decoding from the start drops the same frames
  }
  Lane lane(
      *input_, {&pipeline_},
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
  av_packet_move_ref(copy.get(), packet);
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return stop_ || queue_.size() < kMaxQueued; });
  if (stop_) return kUserCanceled;
  queue_.push_back(std::move(copy));
  changed_.notify_all();
  return kNoErr;
}

}  // namespace media
