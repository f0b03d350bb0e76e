// libFuzzer target for the export-session reader: the input is a
// serialised session. Whatever the bytes, the reader either refuses them or
// gives a description whose required parts are there.
#include <cstdlib>
#include <cstring>

#include "platform/media/export_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<media::MemoryBlock> block = media::MemoryBlock::New(size);
  if (!block) return 0;
  if (size) std::memcpy(block->data(), data, size);
  std::unique_ptr<media::SessionDescription> session = media::ParseExportSession(*block);
  if (!session) return 0;
  if (!session->dictionary || !session->source_movie || session->destination.empty() ||
      session->destination[0] != '/') {
    std::abort();
  }
  return 0;
}
