/*
 * Holds the fixed table of output formats and looks rows up by description or by component number.
 * Callers keep the number FindExporter returns and trade it for a row with ExporterKindOf.
 */
#include "platform/media/exporter_table.h"

#include <iterator>

namespace media {
namespace {

constexpr uint32_t kWritesBoth = kWritesVideo | kWritesAudio;

// Row order decides both the component numbers and which row a loose description finds first:
// 'MooV' is 1 and 'AIFF' is 7. A row added in the middle renumbers those after it.
constexpr ExporterKind kKinds[] = {
    {Code("MooV"), kWritesBoth, "mov", ".mov", "libx264", nullptr, "aac", true, "mov",
     "MOV movie, H.264 video and AAC audio"},
    {Code("mpg4"), kWritesBoth, "mp4", ".mp4", "libx264", nullptr, "aac", true, "mp4",
     "MPEG-4, H.264 video and AAC audio"},
    {Code("M4V "), kWritesBoth, "ipod", ".m4v", "libx264", nullptr, "aac", true, "m4v",
     "MPEG-4 with the M4V brand, H.264 and AAC"},
    {Code("3gpp"), kWritesBoth, "3gp", ".3gp", "libx264", "baseline", "aac", true, "3gp",
     "3GPP, H.264 constrained baseline and AAC-LC"},
    {Code("webm"), kWritesBoth, "webm", ".webm", "libvpx-vp9", nullptr, "libopus", false, "webm",
     "WebM, VP9 video and Opus audio"},
    {Code("WAVE"), kWritesAudio, "wav", ".wav", nullptr, nullptr, "pcm_s16le", false, "wav",
     "WAV, 16-bit PCM audio only"},
    {Code("AIFF"), kWritesAudio, "aiff", ".aiff", nullptr, nullptr, "pcm_s16be", false, "aiff",
     "AIFF, 16-bit PCM audio only"},
};
constexpr size_t kKindCount = std::size(kKinds);

}  // namespace

const ExporterKind* ExporterKinds(size_t* count) {
  *count = kKindCount;
  return kKinds;
}

Component FindExporter(Component after, const ComponentDescription& desc) {
  // A component number is its row index + 1, which is also the index of the next row, so after = 1
  // resumes at 'mpg4'.
  for (size_t i = after; i < kKindCount; ++i) {
    const ExporterKind& kind = kKinds[i];
    if (desc.type && desc.type != kExporterType) continue;
    if (desc.subtype && desc.subtype != kind.subtype) continue;
    if (desc.manufacturer && desc.manufacturer != kExporterManufacturer) continue;
    // Only masked bits count: flags and mask of 0x100 skip 'WAVE' (0x200), and a zero mask passes
    // every row.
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
