// The progress protocol of export, flatten and session perform: message 0
// (open, fraction 0) first, then message 1 (update) at a cadence rather than
// per packet: when the fraction has grown by at least 1/1000 and at least
// 5 ms have passed since the last call, or when 25 ms have passed whatever
// the fraction did; then message 2 (close, 0x10000) once the output is
// complete. Every call is also the operation's cancellation check, so the
// 25 ms bound is what a cancel waits for at most between two packets,
// unless the process set a probe: between two calls the reporter asks it,
// at most once a millisecond, whether the callback has news (a cancel
// waiting on the agent's link), and calls the callback at once when it has.
// A non-zero answer from the callback stops the operation, which then
// returns -128.
#ifndef PLATFORM_MEDIA_PROGRESS_H_
#define PLATFORM_MEDIA_PROGRESS_H_

#include <chrono>
#include <cstdint>

#include "platform/media/media.h"

namespace media {

/// An update is due once the fraction grew by 1/1000 and this much time
/// passed since the last call...
inline constexpr std::chrono::milliseconds kProgressMinInterval{5};
/// ...or once this much time passed, grown or not.
inline constexpr std::chrono::milliseconds kProgressMaxInterval{25};
/// The probe is asked at most this often.
inline constexpr std::chrono::milliseconds kProgressProbeInterval{1};

/// True when the progress callback should be called now. Cheap (a poll of
/// a socket), and called on whichever thread reports progress.
using ProgressProbe = bool (*)();
/// Process-wide; null (the default) leaves the cadence alone.
void SetProgressProbe(ProgressProbe probe);

class ProgressReporter {
 public:
  using Clock = std::chrono::steady_clock;
  /// Reads the time; tests pass a fake one.
  using Now = Clock::time_point (*)();

  /// proc may be null: then nothing is called and nothing is ever stopped.
  ProgressReporter(ProgressProc proc, Movie* movie, intptr_t refcon, int16_t operation, Now now = &Clock::now)
      : proc_(proc), movie_(movie), refcon_(refcon), operation_(operation), now_(now) {}

  /// Each returns false when the callback asked to stop (now or earlier).
  bool Open();
  /// Cheap enough to call after every packet and frame: calls the callback
  /// only when it is due. fraction is clamped to [0, 1) and never goes back.
  bool Update(double fraction);
  bool Close();

  bool stopped() const { return stopped_; }

 private:
  bool Call(int16_t message, Fixed fraction, Clock::time_point now);

  ProgressProc proc_;
  Movie* movie_;
  intptr_t refcon_;
  int16_t operation_;
  Now now_;
  Fixed last_fraction_ = 0;
  Clock::time_point last_call_;
  Clock::time_point last_probe_;
  bool stopped_ = false;
};

}  // namespace media

#endif  // PLATFORM_MEDIA_PROGRESS_H_
