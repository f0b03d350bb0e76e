// Codecs a cancelled operation is done with, closed off the caller's thread.
//
// Closing a codec that runs threads waits for each of them to finish the
// frame it holds (an H.264 encoder's frame threads and look-ahead hold
// several frames, its decoder's one each): tens of milliseconds of work
// whose result a cancelled operation throws away, between the cancel and
// the operation's return. After a cancel the codecs go to one closer thread
// instead, which frees them in the order given; what it still holds when
// the process ends is closed by a static destructor, on the way out.
//
// A process that ends as soon as its cancelled job has (the export agent)
// may end with _exit and leave the kernel to stop those threads.
#ifndef PLATFORM_MEDIA_CODEC_CLOSER_H_
#define PLATFORM_MEDIA_CODEC_CLOSER_H_

#include "platform/media/av_handles.h"

namespace media {

/// Takes c (may be null) and closes it on the closer thread, or here and
/// now when no thread could be had.
void CloseLater(CodecContextPtr c);

/// Returns once everything handed to CloseLater before the call is closed.
void WaitForClosedCodecs();

}  // namespace media

#endif  // PLATFORM_MEDIA_CODEC_CLOSER_H_
