// How failures met by the FFmpeg implementation become the media layer's
// status codes. One place, so that the same condition always answers the
// same code.
#ifndef PLATFORM_MEDIA_ERRORS_H_
#define PLATFORM_MEDIA_ERRORS_H_

#include "platform/media/media.h"
#include "platform/media/output_file.h"  // StatusFromOutputErrno

namespace media {

/// An FFmpeg error from writing the output (muxer, file): as
/// StatusFromOutputErrno for errno values, -36 for anything else.
Status StatusFromWriteError(int averror);

/// An FFmpeg error from handing a packet to the muxer: EINVAL is the muxer
/// refusing the packet itself (timestamps out of order), which is no file
/// error: bad_packet then; anything else as StatusFromWriteError.
Status StatusFromMuxError(int averror, Status bad_packet);

/// An FFmpeg error from opening or reading an input movie: -108 when memory
/// ran out, else -2048.
Status StatusFromReadError(int averror);

/// An FFmpeg error from setting up or running an encoder: -108 when memory
/// ran out, else -8960.
Status StatusFromEncoderError(int averror);

}  // namespace media

#endif  // PLATFORM_MEDIA_ERRORS_H_
