// libFuzzer target for opening a movie from memory: the input is the bytes
// of a movie block, opened the way every job opens its movie. Whatever the
// bytes, the open either fails with a status or gives a movie whose
// description can be read and which can be disposed of.
#include <cstring>

#include "platform/media/ffmpeg_framework.h"
#include "platform/media/movie_open.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static media::FfmpegMedia* framework = [] {
    auto* m = new media::FfmpegMedia();
    media::EnterLocalOnly(*m);
    return m;
  }();
  std::unique_ptr<media::MemoryBlock> block = media::MemoryBlock::New(size);
  if (!block) return 0;
  if (size) std::memcpy(block->data(), data, size);
  std::unique_ptr<media::Movie> movie;
  if (media::OpenMovieFromMemory(*framework, *block, &movie) != 0 || !movie) return 0;
  (void)framework->GetMovieDuration(*movie);
  (void)framework->GetMovieBox(*movie);
  movie.reset();
  return 0;
}
