// What a split export is made of, wherever its parts run (here, through the
// batch runner: split_job.h; or as tasks of a Slurm job: slurm/): the
// stretches of the picture, each part's weight in the progress shown and
// the words that name it, and how a planned export becomes one part or the
// join of the parts.
#ifndef MOVIE_EXPORT_SPLIT_LAYOUT_H_
#define MOVIE_EXPORT_SPLIT_LAYOUT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "export_agent/batch.h"
#include "movie_export/command_line.h"
#include "movie_export/split_plan.h"

namespace movie_export {

/// Weights of the parts in the progress shown, against the picture's
/// seconds: the sound and the join are quick next to the picture.
constexpr double kSplitSoundWeight = 0.05;
constexpr double kSplitJoinWeight = 0.03;

/// One stretch of the picture: [from_s, to_s) from the movie's start
/// (nullopt: the range's own start or end).
struct SplitStretch {
  std::optional<double> from_s;
  std::optional<double> to_s;
  std::optional<double> next_s;  // where the next stretch starts (nullopt: the last)
};

/// How one export is split.
struct SplitLayout {
  std::vector<SplitStretch> stretches;
  bool sound = false;           // the movie has sound: one more part writes it
  std::vector<double> weights;  // the picture parts' (their seconds)
  double picture_seconds = 0;   // their sum
};

/// The format every job of a split export writes.
export_agent::Format SplitFormat(const ExportRequest& request);

/// The layout of the export of input that request asks for (format: what
/// it writes), found with the media helper; nullopt when it is exported in
/// one piece (not asked, sound only, too short, no key frame where a cut
/// would go, the helper missing). slots: the CPU slots `--split auto`
/// counts on.
std::optional<SplitLayout> LayOutSplit(const ExportRequest& request, const export_agent::Format& format,
                                       const std::string& input, const std::string& media_helper, int slots);

/// "segment K of N (m:ss.cc to m:ss.cc)", the words for picture part k
/// (from 0) in what the user sees; range_from: where the range starts.
std::string SegmentWords(const SplitLayout& layout, size_t k, double range_from);

/// Where picture part k lies in the joined picture: its length up to where
/// the next part starts, in microseconds (nullopt for the last part, which
/// lasts as long as it is).
std::optional<int64_t> SegmentDurationUs(const SplitLayout& layout, size_t k, double range_from);

/// A planned export made a part that writes only tracks (media::kWritesVideo
/// or media::kWritesAudio), through the exporter's row for that track.
void MakeSplitPart(uint32_t tracks, export_agent::PlannedJob* plan);

/// A planned export made the join of its parts: picture_script and
/// sound_script (empty: no sound) are concat scripts of the parts
/// (media::WriteConcatScript).
void MakeSplitJoin(const std::string& picture_script, const std::string& sound_script,
                   export_agent::PlannedJob* plan);

/// What the join's media layer said of parts it refused, from what its
/// agent printed; empty when it said nothing of them.
std::string SplitJoinRefusal(const std::string& agent_output);

/// The progress message shown for a split export when one of its jobs sent
/// message, a progress message: summed (the fraction of the whole done),
/// with message's operation.
export_agent::Value SummedProgressMessage(const export_agent::Value& message, double summed);

/// Applies task to a planned export (nothing when task is empty).
void ApplySplitTask(const SplitTask& task, export_agent::PlannedJob* plan);

}  // namespace movie_export

#endif  // MOVIE_EXPORT_SPLIT_LAYOUT_H_
