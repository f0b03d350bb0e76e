// The media framework steps the jobs share besides entering it
// (media::EnterLocalOnly): copying a job's bytes into a memory block, and
// opening the job's movie with the jobs' diagnostics.
#ifndef EXPORT_JOB_MEDIA_H_
#define EXPORT_JOB_MEDIA_H_

#include <cstdint>
#include <memory>

#include "platform/media/media.h"
#include "platform/plist/value.h"

/// A new block holding a copy of bytes; null when out of memory.
std::unique_ptr<media::MemoryBlock> CopyToNewBlock(media::Media& m, const plist::Data& bytes);

/// Opens the movie the block holds (media::OpenMovieFromMemory). On
/// failure prints "NewMovieFromProperties <status> GetMovieError <current>
/// Stickie <sticky>" on standard output and returns the first non-zero of
/// the call's status, the current and the sticky movie error, else -50.
int32_t OpenMovieFromBlock(media::Media& m, media::MemoryBlock& block, std::unique_ptr<media::Movie>* movie);

#endif  // EXPORT_JOB_MEDIA_H_
