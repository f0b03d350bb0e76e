// Opening the job's movie from its memory block, shared by the export and
// the flatten job.
#ifndef EXPORT_MOVIE_OPEN_H_
#define EXPORT_MOVIE_OPEN_H_

#include <cstdint>
#include <memory>

#include "platform/media/media.h"

/// Opens the movie the block holds, never asking the user anything. On
/// failure prints "NewMovieFromProperties <status> GetMovieError <current>
/// Stickie <sticky>" on standard output and returns the first non-zero of
/// the call's status, the current and the sticky movie error, else -50.
int32_t OpenMovieFromBlock(media::Media& m, media::MemoryBlock& block, std::unique_ptr<media::Movie>* movie);

#endif  // EXPORT_MOVIE_OPEN_H_
