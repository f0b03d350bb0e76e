/*
 * Copies a job's bytes into a framework memory block and opens a movie from it, reducing any
 * failure to one nonzero status.
 */
#include "export/job_media.h"

#include <cstdio>
#include <cstring>

#include "platform/media/movie_open.h"

std::unique_ptr<media::MemoryBlock> CopyToNewBlock(media::Media& m, const plist::Data& bytes) {
  std::unique_ptr<media::MemoryBlock> block = m.NewMemoryBlock(bytes.length());
  if (block && bytes.length() > 0) memcpy(block->data(), bytes.bytes().data(), bytes.length());
  return block;
}

int32_t OpenMovieFromBlock(media::Media& m, media::MemoryBlock& block, std::unique_ptr<media::Movie>* movie) {
  const media::Status status = media::OpenMovieFromMemory(m, block, movie);
  if (status == 0 && *movie) return 0;

  const media::Status current = m.GetMoviesError();
  const media::Status sticky = m.GetMoviesStickyError();
  printf("NewMovieFromProperties %ld GetMovieError %d Stickie %d\n", long(status), int(current), int(sticky));
  movie->reset();
  // The first nonzero code wins: status 0 without a movie, current 0 and sticky -43 give -43. With
  // all three 0, -50 keeps a missing movie from passing as success.
  if (status != 0) return status;
  if (current != 0) return current;
  if (sticky != 0) return sticky;
  return -50;
}
