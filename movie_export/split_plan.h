// Where a split export cuts the movie's picture: into stretches of near
// equal length, each starting at a key frame of the source, so that every
// stretch can be exported by an agent of its own and the parts joined
// without encoding them again (split_job.h).
//
// A stretch starts exactly at its key frame, which is its first frame at
// time 0 (a later first frame would need an empty edit at the start of the
// part, which ISO files keep only to the millisecond); the stretch before
// ends a quarter frame earlier, so that the key frame is never shown by both
// whatever the rounding of the times. At a new frame rate (--fps) a cut lies
// on the output's frame grid instead (a whole number of output frames from
// the start of the range), at a grid time whose first half-frame holds a
// frame of the source and that no source frame is close to: the part then
// shows at its first output frame what an export in one go shows there.
#ifndef MOVIE_EXPORT_SPLIT_PLAN_H_
#define MOVIE_EXPORT_SPLIT_PLAN_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace movie_export {

/// --split: a number of parts, or one per CPU slot for a long movie.
struct SplitRequest {
  int parts = 0;  // 0: not split
  bool auto_parts = false;
};

/// What a task of a split export run elsewhere (a Slurm task) is to do with
/// the export it plans: write one track, or join the parts (hidden options
/// of the command line).
struct SplitTask {
  uint32_t part_tracks = 0;         // --split-part=picture|sound
  std::string join_picture_script;  // --split-join=SCRIPT
  std::string join_sound_script;    // --split-join-sound=SCRIPT
  bool empty() const { return part_tracks == 0 && join_picture_script.empty(); }
};

/// The shortest movie `--split auto` splits, in seconds: below it the
/// agents' start-up and the join cost more than the parts win.
constexpr double kAutoSplitMinSeconds = 60;
/// The shortest part `--split auto` makes.
constexpr double kAutoSplitMinPartSeconds = 10;
/// The shortest part any split makes: a part is at least a few groups of
/// pictures long.
constexpr double kMinPartSeconds = 1;

/// How many parts `--split auto` makes of a range of length_s with slots
/// CPU slots: 1 (no split) for a range shorter than kAutoSplitMinSeconds.
int AutoSplitParts(double length_s, int slots);

/// The ideal cut times for parts parts of [from_s, to_s): equal lengths.
std::vector<double> IdealCuts(double from_s, double to_s, int parts);

struct SplitSource {
  double from_s = 0;  // the range exported, from the movie's start
  double to_s = 0;
  /// Per ideal cut: the last key frame at or before it and the first after
  /// it (-1: none).
  std::vector<std::pair<double, double>> key_frames;
  double frame_s = 0;                // one frame of the source (0: unknown)
  std::optional<double> frame_rate;  // --fps
};

struct Cut {
  double to_s = 0;    // where the stretch before it ends
  double from_s = 0;  // where the next one starts (to_s <= from_s)
};

/// The cuts, increasing, strictly inside (from_s, to_s): one per ideal cut
/// that lands on a usable key frame. Cuts that would make a part shorter
/// than kMinPartSeconds are left out (fewer parts). Empty: the range is not
/// split.
std::vector<Cut> ChooseCuts(const SplitSource& source);

}  // namespace movie_export

#endif  // MOVIE_EXPORT_SPLIT_PLAN_H_
