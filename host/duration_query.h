// Asking the media helper how long a movie plays (movie-export itself does
// not load the media libraries; see movie-export-media).
#ifndef HOST_DURATION_QUERY_H_
#define HOST_DURATION_QUERY_H_

#include <optional>
#include <string>

namespace host {

/// Runs `helper duration PATH` and reads the seconds it prints. Nothing
/// when the helper cannot run or does not know.
std::optional<double> QueryMovieDuration(const std::string& helper, const std::string& absolute_path);

/// The part of a movie of duration_s that [from_s, to_s) selects.
double TrimmedSeconds(double duration_s, std::optional<double> from_s, std::optional<double> to_s);

}  // namespace host

#endif  // HOST_DURATION_QUERY_H_
