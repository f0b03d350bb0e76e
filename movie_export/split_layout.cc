/*
 * Works out where one export is cut and turns planned export jobs into the parts and the join that
 * carry the split out. LayOutSplit asks the media helper for the movie's length and the key frames
 * near the ideal cuts, then turns the chosen cuts into stretches and weights that the naming and
 * duration functions read by index. The job functions edit an already planned job in place, so
 * planning has to come first. Nothing is kept between calls.
 */
#include "movie_export/split_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "movie_export/duration_query.h"
#include "platform/media/exporter_table.h"
#include "protocol/job_keys.h"
#include "protocol/message_keys.h"

namespace movie_export {
namespace {

// The exporter rows that write one track (platform/media/exporter_table.h).
constexpr int32_t kTrackMask = int32_t(media::kWritesVideo | media::kWritesAudio | media::kSplitPart);

// Rounds to whole hundredths before dividing, so that a carry reaches the minutes: 59.999 gives
// 6000 hundredths and prints 1:00.00, not 0:60.00.
std::string Clock(double seconds) {
  const long long centis = std::llround(std::max(seconds, 0.0) * 100);
  char text[32];
  snprintf(text, sizeof text, "%lld:%02lld.%02lld", centis / 6000, centis / 100 % 60, centis % 100);
  return text;
}

}  // namespace

export_agent::Format SplitFormat(const ExportRequest& request) {
  std::optional<export_agent::Format> format = export_agent::FindFormat(request.format);
  if (!format && !request.output.empty() && !request.output_is_directory)
    format = export_agent::FormatForPath(request.output);
  return format ? *format : export_agent::FormatTable().front();
}

// Tests that need only the request and the format come first, so that the helper is not run for an
// export that cannot be split.
std::optional<SplitLayout> LayOutSplit(const ExportRequest& request, const export_agent::Format& format,
                                       const std::string& input, const std::string& media_helper, int slots) {
  if (media_helper.empty() || (request.split.parts < 2 && !request.split.auto_parts)) return std::nullopt;
  if (!format.writes_picture || !format.writes_sound) return std::nullopt;
  const std::optional<double> whole = QueryMovieDuration(media_helper, input);
  if (!whole) return std::nullopt;
  const double from = request.from_s.value_or(0);
  const double to = std::min(*whole, request.to_s.value_or(*whole));
  const int parts = request.split.auto_parts ? AutoSplitParts(to - from, slots) : request.split.parts;
  // Also catches a range that starts past the movie's end: from 50 in a 40-second movie gives a
  // length of -10.
  if (parts < 2 || to - from < 2 * kMinPartSeconds) return std::nullopt;
  SplitSource source;
  source.from_s = from;
  source.to_s = to;
  source.frame_rate = request.frame_rate;
  // ChooseCuts rebuilds the ideal times from the number of pairs returned here, so there must be
  // one pair per ideal cut, in the same order.
  const std::optional<KeyFramesAround> keys =
      QueryKeyFramesAround(media_helper, input, IdealCuts(from, to, parts));
  if (!keys) return std::nullopt;
  source.frame_s = keys->frame_s;
  source.key_frames = keys->around;
  // Cuts that do not fit are dropped, so there may be fewer stretches than parts asked for.
  const std::vector<Cut> cuts = ChooseCuts(source);
  if (cuts.empty()) return std::nullopt;
  SplitLayout layout;
  layout.sound = keys->sound;
  for (size_t k = 0; k <= cuts.size(); ++k) {
    SplitStretch s;
    // With one cut {from_s 10, to_s 9.99}, the first stretch ends at 9.99 but has next_s 10, where
    // the second starts. The outer ends keep the request's own values, unset ones included.
    s.from_s = k == 0 ? request.from_s : std::optional<double>(cuts[k - 1].from_s);
    s.to_s = k == cuts.size() ? request.to_s : std::optional<double>(cuts[k].to_s);
    s.next_s = k == cuts.size() ? std::nullopt : std::optional<double>(cuts[k].from_s);
    layout.stretches.push_back(s);
    // The last stretch runs to the end of the range: its weight is what is
    // left of it.
    const double stretch_from = s.from_s.value_or(from);
    layout.weights.push_back(std::max(s.to_s.value_or(*whole) - stretch_from, 1.0));
    layout.picture_seconds += layout.weights.back();
  }
  return layout;
}

std::string SegmentWords(const SplitLayout& layout, size_t k, double range_from) {
  const SplitStretch& s = layout.stretches[k];
  return "segment " + std::to_string(k + 1) + " of " + std::to_string(layout.stretches.size()) + " (" +
         Clock(s.from_s.value_or(range_from)) + " to " + (s.to_s ? Clock(*s.to_s) : std::string("the end")) +
         ")";
}

std::optional<int64_t> SegmentDurationUs(const SplitLayout& layout, size_t k, double range_from) {
  const SplitStretch& s = layout.stretches[k];
  if (!s.next_s) return std::nullopt;
  // Each end is rounded before subtracting, so that the lengths add up without drift: starts at 0,
  // 3.3333334 and 6.6666668 give 3333333 and 3333334, together exactly the third start's 6666667.
  return std::llround(*s.next_s * 1e6) - std::llround(s.from_s.value_or(range_from) * 1e6);
}

void MakeSplitPart(uint32_t tracks, export_agent::PlannedJob* plan) {
  plan->job.Set(protocol::kExpComponentFlags,
                export_agent::Value::Integer(int32_t(tracks | media::kSplitPart)));
  // The mask covers both track bits, so the track not asked for is required to be absent rather
  // than ignored.
  plan->job.Set(protocol::kExpComponentFlagsMask, export_agent::Value::Integer(kTrackMask));
}

void MakeSplitJoin(const std::string& picture_script, const std::string& sound_script,
                   export_agent::PlannedJob* plan) {
  plan->job.Set(protocol::kExpType, export_agent::Value::String(protocol::kJobTypeJoin));
  plan->job.Set(protocol::kExpMovieIn, export_agent::Value::Data(std::vector<uint8_t>(picture_script.begin(),
                                                                                      picture_script.end())));
  if (!sound_script.empty()) {
    plan->job.Set(protocol::kExpSoundMovieIn,
                  export_agent::Value::Data(std::vector<uint8_t>(sound_script.begin(), sound_script.end())));
  }
}

std::string SplitJoinRefusal(const std::string& agent_output) {
  const size_t at = agent_output.find("join: ");
  // Only the first marker counts; the 6 below is its length, and text without a final newline is
  // taken to its end.
  if (at == std::string::npos) return std::string();
  const size_t end = agent_output.find('\n', at);
  return agent_output.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6);
}

export_agent::Value SummedProgressMessage(const export_agent::Value& message, double summed) {
  // Keys in the order the agents' messages have them (byte order).
  export_agent::Value out;
  const export_agent::Value* operation = message.Find(protocol::kOperationKey);
  double op = 0;
  if (operation && operation->ReadNumber(&op))
    out.Set(protocol::kOperationKey, export_agent::Value::Integer(int32_t(op)));
  out.Set(protocol::kProgressKey, export_agent::Value::Real(float(summed)));
  return out;
}

// A sound script has no effect without a picture script.
void ApplySplitTask(const SplitTask& task, export_agent::PlannedJob* plan) {
  if (task.part_tracks) MakeSplitPart(task.part_tracks, plan);
  if (!task.join_picture_script.empty())
    MakeSplitJoin(task.join_picture_script, task.join_sound_script, plan);
}

}  // namespace movie_export
