// The two steps every user of the framework takes before it reads a movie:
// entering it under the local-files-only restriction, and opening a movie
// from the bytes of a memory block with the one set of property records a
// movie open takes. Part of media_core: callers need nothing of FFmpeg.
#ifndef PLATFORM_MEDIA_MOVIE_OPEN_H_
#define PLATFORM_MEDIA_MOVIE_OPEN_H_

#include <memory>

#include "platform/media/media.h"
#include "platform/media/memory_block.h"

namespace media {

/// Enters m and restricts it to local files ('qges'/'rfst' = 1), so that no
/// movie can make the process open a network resource.
void EnterLocalOnly(Media& m);

/// Opens the movie block holds: 'dloc'/'rezh' naming the block,
/// 'mprp'/'actv' = 1 and 'mins'/'aurn' = 1 (never ask the user anything).
/// Returns the open's status; *movie is set on success. The block must
/// outlive every read of the movie (see media.h).
Status OpenMovieFromMemory(Media& m, const MemoryBlock& block, std::unique_ptr<Movie>* movie);

}  // namespace media

#endif  // PLATFORM_MEDIA_MOVIE_OPEN_H_
