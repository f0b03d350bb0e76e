#include "platform/media/errors.h"

#include <cerrno>

extern "C" {
#include <libavutil/error.h>
}

namespace media {

Status StatusFromWriteError(int averror) {
  // AVERROR(e) is -e for every errno value; FFmpeg's own codes are tags far
  // outside that range.
  if (averror < 0 && averror > -4096) return StatusFromOutputErrno(-averror);
  return kIoErr;
}

Status StatusFromMuxError(int averror, Status bad_packet) {
  return averror == AVERROR(EINVAL) ? bad_packet : StatusFromWriteError(averror);
}

Status StatusFromReadError(int averror) { return averror == AVERROR(ENOMEM) ? kMemFullErr : kNotAMovie; }

Status StatusFromEncoderError(int averror) {
  return averror == AVERROR(ENOMEM) ? kMemFullErr : kEncoderFailed;
}

}  // namespace media
