/*
 * Measures a movie by opening it through a small reference held in memory and dividing the
 * duration the media framework reports by its time scale; a failed step yields nothing.
 */
#include "host/movie_duration.h"

#include <cstring>

#include "host/reference_movie.h"
#include "platform/media/media.h"

namespace host {

std::optional<double> MovieDurationSeconds(const std::string& absolute_path) {
  std::optional<std::string> reference = ReferenceMovieText(absolute_path, std::nullopt, std::nullopt);
  if (!reference) return std::nullopt;
  media::Media& m = media::Framework();
  m.Enter();
  const uint8_t local_only = 1;
  m.SetProcessProperty(media::Code("qges"), media::Code("rfst"), 1, &local_only);
  std::unique_ptr<media::MemoryBlock> block = m.NewMemoryBlock(reference->size());
  if (!block) return std::nullopt;
  memcpy(block->data(), reference->data(), reference->size());

  // The records hold the addresses of these locals, so they must stay in scope until OpenMovie
  // returns.
  media::MemoryBlock* block_ref = block.get();
  const uint8_t active = 1;
  const uint8_t dont_ask = 1;
  media::PropertyRecord records[] = {
      {media::Code("dloc"), media::Code("rezh"), 4, &block_ref, 0},
      {media::Code("mprp"), media::Code("actv"), 1, &active, 0},
      {media::Code("mins"), media::Code("aurn"), 1, &dont_ask, 0},
  };
  std::unique_ptr<media::Movie> movie;
  if (m.OpenMovie(records, 3, &movie) != 0 || !movie) return std::nullopt;
  const media::TimeValue duration = m.GetMovieDuration(*movie);
  movie.reset();
  if (duration <= 0) return std::nullopt;
  // Dividing as double keeps fractions: a duration of one and a half times the scale gives 1.5.
  return double(duration) / double(media::kMovieTimeScale);
}

}  // namespace host
