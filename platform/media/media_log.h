// The media layer's log. FFmpeg's own messages and the layer's reports of
// failed FFmpeg calls are kept in memory and never printed: the agent's
// standard output and error carry exact diagnostic lines that nothing else
// may interleave with.
#ifndef PLATFORM_MEDIA_MEDIA_LOG_H_
#define PLATFORM_MEDIA_MEDIA_LOG_H_

#include <string>
#include <vector>

namespace media {

/// Routes FFmpeg's log into this one. Safe to call repeatedly and from any
/// thread; every entry point of the layer calls it first.
void InstallMediaLog();

/// Records that an FFmpeg call failed: "call(detail): FFmpeg's message".
void LogFailedCall(const char* call, int averror, const std::string& detail = {});

/// Records a failure of the layer's own (a check, not an FFmpeg call).
void LogMediaError(const std::string& line);

/// The most recent error lines, oldest first (at most 64): FFmpeg's errors
/// and the layer's failed calls. For diagnostics only.
std::vector<std::string> RecentMediaLog();

}  // namespace media

#endif  // PLATFORM_MEDIA_MEDIA_LOG_H_
