/*
 * Builds a one-segment concat script from a path and optional trim times, refusing a path the form
 * cannot carry.
 */
#include "host/reference_movie.h"

#include <cmath>

#include "platform/media/reference_movie.h"

namespace host {
namespace {

int64_t Microseconds(double s) { return std::llround(s * 1e6); }

}  // namespace

std::optional<std::string> ReferenceMovieText(const std::string& absolute_path, std::optional<double> in_s,
                                              std::optional<double> out_s, TrimTimeLine time_line) {
  if (!media::CanNameInReference(absolute_path)) return std::nullopt;
  media::ConcatSegment segment{absolute_path};
  const bool on_movie = time_line == TrimTimeLine::kMovie;
  // Times become whole microseconds, rounded to nearest: 12.5 gives 12500000. An absent time
  // leaves the segment's own default in place.
  if (in_s) (on_movie ? segment.from_us : segment.inpoint_us) = Microseconds(*in_s);
  if (out_s) (on_movie ? segment.to_us : segment.outpoint_us) = Microseconds(*out_s);
  return media::WriteConcatScript({segment});
}

}  // namespace host
