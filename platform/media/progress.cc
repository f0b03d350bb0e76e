/*
 * Passes an operation's progress to its callback and takes a non-zero answer as a request to stop.
 * Call records the time and fraction of each report, and Update measures from these whether
 * another is due. Once stopped_ is set, the callback is not called again.
 */
#include "platform/media/progress.h"

#include <algorithm>
#include <atomic>

namespace media {
namespace {

std::atomic<ProgressProbe> g_probe{nullptr};

}  // namespace

void SetProgressProbe(ProgressProbe probe) { g_probe.store(probe, std::memory_order_relaxed); }

bool ProgressReporter::Call(int16_t message, Fixed fraction, Clock::time_point now) {
  last_call_ = now;
  last_fraction_ = fraction;
  if (!proc_ || stopped_) return !stopped_;
  if (proc_(movie_, message, operation_, fraction, refcon_) != 0) stopped_ = true;
  return !stopped_;
}

bool ProgressReporter::Open() { return Call(kProgressOpen, 0, now_()); }

bool ProgressReporter::Update(double fraction) {
  if (stopped_) return false;
  // Strictly below one: only the close message reports completion.
  Fixed fixed = Fixed(std::clamp(fraction, 0.0, 1.0) * kFixedOne);
  // The lower bound keeps the fraction from falling below the last one reported.
  fixed = std::clamp<Fixed>(fixed, last_fraction_, kFixedOne - 1);
  const Clock::time_point now = now_();
  const Clock::duration since = now - last_call_;
  // Grown by at least 1/1000: 1000 * delta >= 0x10000.
  const bool grown = int64_t(fixed - last_fraction_) * 1000 >= kFixedOne;
  // With kFixedOne at 0x10000, growth of 66 units counts (66000 against 65536) and 65 does not.
  bool due = since >= kProgressMaxInterval || (grown && since >= kProgressMinInterval);
  if (!due && now - last_probe_ >= kProgressProbeInterval) {
    last_probe_ = now;
    const ProgressProbe probe = g_probe.load(std::memory_order_relaxed);
    due = probe && probe();
  }
  if (!due) return true;
  return Call(kProgressUpdate, fixed, now);
}

bool ProgressReporter::Close() { return Call(kProgressClose, kFixedOne, now_()); }

}  // namespace media
