#include "movie_export/split_plan.h"

#include <algorithm>
#include <cmath>

namespace movie_export {
namespace {

// Times closer than this are the same time: the reference carries
// microseconds.
constexpr double kTimeGrain = 2e-6;

// The key frame nearest to ideal, or -1.
double NearestKeyFrame(double ideal, const std::pair<double, double>& around) {
  const auto [before, after] = around;
  if (before < 0) return after;
  if (after < 0) return before;
  return ideal - before <= after - ideal ? before : after;
}

// The cut for the part that starts at key frame key at output rate rate:
// the grid time nearest to key at which the first half of an output frame
// holds a source frame (key + j * frame_s), so that the part's first
// output frame is the one an export in one go shows there. A source frame
// on the grid time itself starts the part: the part before ends a quarter
// of an output frame earlier. Nothing when no grid time near key qualifies.
std::optional<Cut> GridCut(double from_s, double key, double rate, double frame_s) {
  const double slot = 1 / rate;
  const double x = (key - from_s) * rate;
  std::optional<Cut> best;
  for (double m = std::floor(x) - 3; m <= std::ceil(x) + 3; ++m) {
    const double g = from_s + m * slot;
    // The first source frame at or after g, and the one before it.
    const double j = frame_s > 0 ? std::ceil((g - key) / frame_s - kTimeGrain / frame_s) : 0;
    const double t = frame_s > 0 ? key + j * frame_s : key;
    const double before = frame_s > 0 ? t - frame_s : -1e9;
    const bool on_grid = std::fabs(t - g) <= kTimeGrain;
    const bool holds =
        on_grid || (t - g > kTimeGrain && t - g < slot / 2 - kTimeGrain && g - before > kTimeGrain);
    if (!holds || (best && std::fabs(g - key) >= std::fabs(best->from_s - key))) continue;
    best = Cut{on_grid ? g - slot / 4 : g, g};
  }
  return best;
}

}  // namespace

int AutoSplitParts(double length_s, int slots) {
  if (length_s < kAutoSplitMinSeconds || slots < 2) return 1;
  return std::max(1, std::min(slots, int(length_s / kAutoSplitMinPartSeconds)));
}

std::vector<double> IdealCuts(double from_s, double to_s, int parts) {
  std::vector<double> cuts;
  for (int i = 1; i < parts; ++i) cuts.push_back(from_s + (to_s - from_s) * i / parts);
  return cuts;
}

std::vector<Cut> ChooseCuts(const SplitSource& source) {
  const std::vector<double> ideal = IdealCuts(source.from_s, source.to_s, int(source.key_frames.size()) + 1);
  std::vector<Cut> cuts;
  double last = source.from_s;
  for (size_t i = 0; i < ideal.size(); ++i) {
    const double key = NearestKeyFrame(ideal[i], source.key_frames[i]);
    if (key < 0) continue;
    Cut cut{key, key};
    if (source.frame_rate && *source.frame_rate > 0) {
      const std::optional<Cut> grid = GridCut(source.from_s, key, *source.frame_rate, source.frame_s);
      if (!grid) continue;
      cut = *grid;
    } else {
      cut.to_s = key - (source.frame_s > 0 ? source.frame_s / 4 : 0.001);
    }
    if (cut.from_s < last + kMinPartSeconds || cut.from_s > source.to_s - kMinPartSeconds) continue;
    cuts.push_back(cut);
    last = cut.from_s;
  }
  return cuts;
}

}  // namespace movie_export
