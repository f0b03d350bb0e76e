// Times as the layer counts them: a frame's length in a stream's time
// base, and a time written for the person reading a log line.
#ifndef PLATFORM_MEDIA_MEDIA_TIME_H_
#define PLATFORM_MEDIA_MEDIA_TIME_H_

#include <cstdint>
#include <string>

extern "C" {
#include <libavutil/rational.h>
}

namespace media {

/// One frame at `rate` frames per second, in time base tb; 0 when rate is
/// not a rate (0/0, negative).
int64_t FrameDuration(AVRational rate, AVRational tb);

/// "m:ss.cc" of us microseconds (negative counts as 0).
std::string ClockText(int64_t us);

}  // namespace media

#endif  // PLATFORM_MEDIA_MEDIA_TIME_H_
