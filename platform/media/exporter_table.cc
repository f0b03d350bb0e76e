#include "platform/media/exporter_table.h"

#include <iterator>

namespace media {
namespace {

constexpr ExporterKind kKinds[] = {
    {Code("MooV"), kWritesVideo | kWritesAudio, "mov", ".mov", "libx264", nullptr, "aac", true},
    {Code("mpg4"), kWritesVideo | kWritesAudio, "mp4", ".mp4", "libx264", nullptr, "aac", true},
    {Code("M4V "), kWritesVideo | kWritesAudio, "ipod", ".m4v", "libx264", nullptr, "aac", true},
    {Code("3gpp"), kWritesVideo | kWritesAudio, "3gp", ".3gp", "libx264", "baseline", "aac", true},
    {Code("webm"), kWritesVideo | kWritesAudio, "webm", ".webm", "libvpx-vp9", nullptr, "libopus", false},
    {Code("WAVE"), kWritesAudio, "wav", ".wav", nullptr, nullptr, "pcm_s16le", false},
    {Code("AIFF"), kWritesAudio, "aiff", ".aiff", nullptr, nullptr, "pcm_s16be", false},
};
constexpr size_t kKindCount = std::size(kKinds);

}  // namespace

const ExporterKind* ExporterKinds(size_t* count) {
  *count = kKindCount;
  return kKinds;
}

Component FindExporter(Component after, const ComponentDescription& desc) {
  for (size_t i = after; i < kKindCount; ++i) {
    const ExporterKind& kind = kKinds[i];
    if (desc.type && desc.type != kExporterType) continue;
    if (desc.subtype && desc.subtype != kind.subtype) continue;
    if (desc.manufacturer && desc.manufacturer != kExporterManufacturer) continue;
    if ((kind.flags & desc.flags_mask) != (desc.flags & desc.flags_mask)) continue;
    return Component(i + 1);
  }
  return 0;
}

const ExporterKind* ExporterKindOf(Component component) {
  if (component == 0 || component > kKindCount) return nullptr;
  return &kKinds[component - 1];
}

}  // namespace media
