/*
 * Answers separate questions about a movie file, each opening or measuring it afresh with no state
 * shared between calls. The duration comes from the media framework, which opens a small in-memory
 * script naming the file; the other answers come straight from the input layer. Microseconds and
 * framework time values are turned into seconds on return.
 */
#include "movie_export/media_helper/movie_duration.h"

#include <cstring>

#include "platform/media/flattener.h"
#include "platform/media/media.h"
#include "platform/media/movie_input.h"
#include "platform/media/movie_open.h"
#include "platform/media/reference_movie.h"

namespace movie_export {

std::optional<double> MovieDurationSeconds(const std::string& absolute_path) {
  if (!media::CanNameInReference(absolute_path)) return std::nullopt;
  const std::string reference = media::WriteConcatScript({media::ConcatSegment{absolute_path}});
  media::Media& m = media::Framework();
  media::EnterLocalOnly(m);
  std::unique_ptr<media::MemoryBlock> block = m.NewMemoryBlock(reference.size());
  if (!block) return std::nullopt;
  memcpy(block->data(), reference.data(), reference.size());

  // Declared after the block, so on every return the movie goes before the memory it was opened
  // from.
  std::unique_ptr<media::Movie> movie;
  if (media::OpenMovieFromMemory(m, *block, &movie) != 0 || !movie) return std::nullopt;
  const media::TimeValue duration = m.GetMovieDuration(*movie);
  movie.reset();
  if (duration <= 0) return std::nullopt;
  return double(duration) / double(media::kTimeValuesPerSecond);
}

std::optional<MovieStart> MovieStartSeconds(const std::string& absolute_path) {
  media::MovieSource resolved;
  media::MovieInfo info;
  if (media::ResolveMovie(media::MovieSource::FromFile(absolute_path), true, &resolved, &info) != 0)
    return std::nullopt;
  // A single piece starting at 1400000 us gives 1.4 and true; two pieces, or a start below 0, give
  // false.
  return MovieStart{double(info.start_us) / 1e6, info.pieces.size() == 1 && info.start_us >= 0};
}

std::optional<std::pair<double, double>> MovieReadableSeconds(const std::string& absolute_path) {
  int64_t read_us = 0;
  int64_t expected_us = 0;
  // Only the promised length must be above 0: a read length of 0 is still an answer.
  if (media::MeasureMovieFile(absolute_path, &read_us, &expected_us) != 0 || expected_us <= 0)
    return std::nullopt;
  return std::make_pair(double(read_us) / 1e6, double(expected_us) / 1e6);
}

std::string MovieFlattenRefusal(const std::string& absolute_path) {
  std::unique_ptr<media::MovieInput> input;
  if (media::MovieInput::Open(media::MovieSource::FromFile(absolute_path), true, &input) != 0) return {};
  return media::FlattenRefusal(*input);
}

}  // namespace movie_export
