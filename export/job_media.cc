#include "export/job_media.h"

#include <cstdio>
#include <cstring>

void EnterFramework(media::Media& m) {
  m.Enter();
  const uint8_t restrict_to_local_files = 1;
  m.SetProcessProperty(media::kLocalFilesOnlyProperty.property_class,
                       media::kLocalFilesOnlyProperty.property_id, 1, &restrict_to_local_files);
}

std::unique_ptr<media::MemoryBlock> CopyToNewBlock(media::Media& m, const plist::Data& bytes) {
  std::unique_ptr<media::MemoryBlock> block = m.NewMemoryBlock(bytes.length());
  if (block && bytes.length() > 0) memcpy(block->data(), bytes.bytes().data(), bytes.length());
  return block;
}

int32_t OpenMovieFromBlock(media::Media& m, media::MemoryBlock& block, std::unique_ptr<media::Movie>* movie) {
  using media::Code;
  media::MemoryBlock* block_ref = &block;
  const uint8_t active = 1;
  const uint8_t dont_ask = 1;
  media::PropertyRecord records[] = {
      {Code("dloc"), Code("rezh"), 4, &block_ref, 0},
      {Code("mprp"), Code("actv"), 1, &active, 0},
      {Code("mins"), Code("aurn"), 1, &dont_ask, 0},
  };
  const media::Status status = m.OpenMovie(records, 3, movie);
  if (status == 0 && *movie) return 0;

  const media::Status current = m.GetMoviesError();
  const media::Status sticky = m.GetMoviesStickyError();
  printf("NewMovieFromProperties %ld GetMovieError %d Stickie %d\n", long(status), int(current), int(sticky));
  movie->reset();
  if (status != 0) return status;
  if (current != 0) return current;
  if (sticky != 0) return sticky;
  return -50;
}
