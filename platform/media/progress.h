// The progress protocol of export, flatten and session perform: message 0
// (open, fraction 0) first, then message 1 (update) whenever the fraction
// has grown by at least 1/1000 or 100 ms have passed since the last call,
// then message 2 (close, 0x10000) once the output is complete. A non-zero
// answer from the callback stops the operation, which then returns -128.
#ifndef PLATFORM_MEDIA_PROGRESS_H_
#define PLATFORM_MEDIA_PROGRESS_H_

#include <chrono>
#include <cstdint>

#include "platform/media/media.h"

namespace media {

class ProgressReporter {
 public:
  /// proc may be null: then nothing is called and nothing is ever stopped.
  ProgressReporter(ProgressProc proc, Movie* movie, intptr_t refcon, int16_t operation)
      : proc_(proc), movie_(movie), refcon_(refcon), operation_(operation) {}

  /// Each returns false when the callback asked to stop (now or earlier).
  bool Open();
  /// Cheap enough to call after every packet and frame: calls the callback
  /// only when it is due. fraction is clamped to [0, 1) and never goes back.
  bool Update(double fraction);
  bool Close();

  bool stopped() const { return stopped_; }

 private:
  bool Call(int16_t message, Fixed fraction);

  ProgressProc proc_;
  Movie* movie_;
  intptr_t refcon_;
  int16_t operation_;
  Fixed last_fraction_ = 0;
  std::chrono::steady_clock::time_point last_call_;
  bool stopped_ = false;
};

}  // namespace media

#endif  // PLATFORM_MEDIA_PROGRESS_H_
