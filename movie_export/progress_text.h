// Pieces of text the progress displays and the summary share.
#ifndef MOVIE_EXPORT_PROGRESS_TEXT_H_
#define MOVIE_EXPORT_PROGRESS_TEXT_H_

#include <cstdint>
#include <optional>
#include <string>

#include "export_agent/batch.h"

namespace movie_export {

/// "812 B", "14.2 kB", "3.4 MB", "1.1 GB" (powers of 1000).
std::string FormatBytes(int64_t bytes);
/// Elapsed or remaining time: "0:07", "12:40", "1:02:03".
std::string FormatClock(double seconds);
/// A short duration: "0.4 s", "12.3 s", "2:05".
std::string FormatSeconds(double seconds);
/// "[##########..........]" with width characters between the brackets.
std::string ProgressBar(double fraction, int width);

/// "Trip.mov → Trip 1.mp4" (file names only, in their terminal form); the
/// input alone until the output is known.
std::string JobLabel(const export_agent::JobStatus& job);
/// How many times real time the job runs (media seconds per second), when
/// it can be told.
std::optional<double> JobSpeed(const export_agent::JobStatus& job, export_agent::Clock::time_point now);
/// Seconds left, when it can be told.
std::optional<double> JobSecondsLeft(const export_agent::JobStatus& job, export_agent::Clock::time_point now);
/// Wall time from the agent's start to its end (or now).
double JobSeconds(const export_agent::JobStatus& job, export_agent::Clock::time_point now);

/// The words a failed or cancelled job is reported with, as they are (for
/// --json).
std::string JobErrorText(const export_agent::JobStatus& job);
/// The same in their terminal form, for the displays and the summary: the
/// names and the agent's or a script's words in it can hold any byte.
std::string JobErrorLine(const export_agent::JobStatus& job);

/// What a job's publish step is doing or did: "publishing", "uploading",
/// "published", "uploaded"; empty for a job without one that has begun.
std::string PublishStepText(const export_agent::JobStatus& job);

}  // namespace movie_export

#endif  // MOVIE_EXPORT_PROGRESS_TEXT_H_
