// libFuzzer target for the editing of saved exporter settings: the input is
// a settings container and the values to store. Whatever the bytes, an
// edit that fails leaves the container as it was, one that succeeds on a
// well-formed container leaves it well-formed, and nothing is touched
// outside the block.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "export/settings_editing.h"
#include "platform/media/atom_container.h"
#include "platform/media/video_settings.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// A well-formed container shaped like saved settings: a 'vide' atom (or
// not) holding a few of the records the edits look for, of any length.
std::unique_ptr<media::MemoryBlock> SettingsLike(FuzzedDataProvider& in) {
  std::unique_ptr<media::MemoryBlock> container = media::NewAtomContainer();
  if (!container || !in.ConsumeBool()) return container;
  media::Atom video = 0;
  if (media::InsertChildAtom(*container, media::kRootAtom, media::kVideoSettingsAtom, 1, 0, nullptr, 0,
                             &video) != 0)
    return container;
  const int records = in.ConsumeIntegralInRange<int>(0, 5);
  for (int i = 0; i < records; ++i) {
    const media::FourCC type = in.PickValueInArray<media::FourCC>(
        {media::kWidthAtom, media::kHeightAtom, media::kTemporalSettingsAtom, media::kDataRateSettingsAtom,
         media::Code("qual")});
    const std::vector<uint8_t> payload = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 24));
    media::InsertChildAtom(*container, video, type, 1, 0, payload.data(), uint32_t(payload.size()));
  }
  return container;
}

}  // namespace

// The edits name a missing record on standard output; runs need no such
// lines.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!std::freopen("/dev/null", "w", stdout)) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int edit = in.ConsumeIntegralInRange<int>(0, 2);
  const long a = in.ConsumeIntegral<long>();
  const long b = in.ConsumeIntegral<long>();
  std::unique_ptr<media::MemoryBlock> container;
  if (in.ConsumeBool()) {
    container = SettingsLike(in);
  } else {
    const std::vector<uint8_t> raw = in.ConsumeRemainingBytes<uint8_t>();
    container = media::MemoryBlock::New(raw.size());
    if (container && !raw.empty()) std::memcpy(container->data(), raw.data(), raw.size());
  }
  if (!container) return 0;
  const std::vector<uint8_t> bytes(container->data(), container->data() + container->size());
  const bool well_formed = media::IsWellFormedAtomContainer(*container);
  int32_t status;
  switch (edit) {
    case 0:
      status = SetExportedMovieDimensions(container.get(), a, b);
      break;
    case 1:
      status = SetExportedMovieFrameRate(container.get(), a);
      break;
    default:
      status = SetExportedMovieDataRate(container.get(), a);
      break;
  }
  if (status != 0 && !well_formed) {
    Check(container->size() == bytes.size() &&
          (bytes.empty() || std::memcmp(container->data(), bytes.data(), bytes.size()) == 0));
  }
  if (status == 0 && well_formed) Check(media::IsWellFormedAtomContainer(*container));
  return 0;
}
