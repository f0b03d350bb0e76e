// The media framework steps the jobs share: entering the framework, copying
// a job's bytes into a memory block, opening the job's movie.
#ifndef EXPORT_JOB_MEDIA_H_
#define EXPORT_JOB_MEDIA_H_

#include <cstdint>
#include <memory>

#include "platform/media/media.h"
#include "platform/plist/value.h"

/// Enters the framework and restricts it to local files ('qges'/'rfst' =
/// 1), so that no job can make the agent open a network resource.
void EnterFramework(media::Media& m);

/// A new block holding a copy of bytes; null when out of memory.
std::unique_ptr<media::MemoryBlock> CopyToNewBlock(media::Media& m, const plist::Data& bytes);

/// Opens the movie the block holds, never asking the user anything. On
/// failure prints "NewMovieFromProperties <status> GetMovieError <current>
/// Stickie <sticky>" on standard output and returns the first non-zero of
/// the call's status, the current and the sticky movie error, else -50.
int32_t OpenMovieFromBlock(media::Media& m, media::MemoryBlock& block, std::unique_ptr<media::Movie>* movie);

#endif  // EXPORT_JOB_MEDIA_H_
