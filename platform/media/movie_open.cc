/*
 * Wraps the framework's property calls for opening movies. The restriction is set right after
 * entering, hence before any movie opened later; an open passes records that point at local
 * variables, which therefore need to last only for that call.
 */
#include "platform/media/movie_open.h"

#include <iterator>

namespace media {

void EnterLocalOnly(Media& m) {
  m.Enter();
  const uint8_t on = 1;
  m.SetProcessProperty(kLocalFilesOnlyProperty.property_class, kLocalFilesOnlyProperty.property_id, 1, &on);
}

Status OpenMovieFromMemory(Media& m, const MemoryBlock& block, std::unique_ptr<Movie>* movie) {
  const MemoryBlock* handle = &block;
  const uint8_t on = 1;
  PropertyRecord records[] = {
      {kMovieMemoryBlockProperty.property_class, kMovieMemoryBlockProperty.property_id, 4, &handle, 0},
      {kMovieActiveProperty.property_class, kMovieActiveProperty.property_id, 1, &on, 0},
      {kMovieDontAskUserProperty.property_class, kMovieDontAskUserProperty.property_id, 1, &on, 0},
  };
  return m.OpenMovie(records, std::size(records), movie);
}

}  // namespace media
