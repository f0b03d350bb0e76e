/*
 * Builds the reference text for one movie as a single segment, in which a trim point that is not
 * given keeps the segment's default.
 */
#include "host/reference_movie.h"

#include <cmath>

#include "platform/media/reference_movie.h"

namespace host {
namespace {

// Rounds to the nearest microsecond, since many decimal fractions have no exact binary form and
// cutting could lose one; 12.5 gives 12500000.
int64_t Microseconds(double s) { return std::llround(s * 1e6); }

}  // namespace

std::optional<std::string> ReferenceMovieText(const std::string& absolute_path, std::optional<double> in_s,
                                              std::optional<double> out_s) {
  if (!media::CanNameInReference(absolute_path)) return std::nullopt;
  media::ConcatSegment segment{absolute_path};
  if (in_s) segment.inpoint_us = Microseconds(*in_s);
  if (out_s) segment.outpoint_us = Microseconds(*out_s);
  return media::WriteConcatScript({segment});
}

}  // namespace host
