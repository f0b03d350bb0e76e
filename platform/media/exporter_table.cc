/*
 * Looks up exporters in two constant tables that share one range of component numbers: full
 * formats are 1 to 7, split parts 0x1001 to 0x100A. FindExporter turns a description into a
 * number, and can be called again with that number to go on to the next match; ExporterKindOf
 * turns a number back into its row. Numbers come from row positions, so moving or inserting a row
 * renumbers those after it.
 */
#include "platform/media/exporter_table.h"

#include <iterator>

namespace media {
namespace {

constexpr uint32_t kWritesBoth = kWritesVideo | kWritesAudio;

// Row order decides which format wins a loose search: a description with all fields zero finds
// 'MooV' first.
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

// The parts of a split export: the same encoders, one track each.
constexpr uint32_t kVideoPart = kWritesVideo | kSplitPart;
constexpr uint32_t kAudioPart = kWritesAudio | kSplitPart;
constexpr ExporterKind kParts[] = {
    {Code("MooV"), kVideoPart, "mov", ".mov", "libx264", nullptr, nullptr, true, "mov", "MOV picture"},
    {Code("mpg4"), kVideoPart, "mp4", ".mp4", "libx264", nullptr, nullptr, true, "mp4", "MPEG-4 picture"},
    {Code("M4V "), kVideoPart, "ipod", ".m4v", "libx264", nullptr, nullptr, true, "m4v", "M4V picture"},
    {Code("3gpp"), kVideoPart, "3gp", ".3gp", "libx264", "baseline", nullptr, true, "3gp", "3GPP picture"},
    {Code("webm"), kVideoPart, "webm", ".webm", "libvpx-vp9", nullptr, nullptr, false, "webm",
     "WebM picture"},
    {Code("MooV"), kAudioPart, "mov", ".mov", nullptr, nullptr, "aac", true, "mov", "MOV sound"},
    {Code("mpg4"), kAudioPart, "mp4", ".mp4", nullptr, nullptr, "aac", true, "mp4", "MPEG-4 sound"},
    {Code("M4V "), kAudioPart, "ipod", ".m4v", nullptr, nullptr, "aac", true, "m4v", "M4V sound"},
    {Code("3gpp"), kAudioPart, "3gp", ".3gp", nullptr, nullptr, "aac", true, "3gp", "3GPP sound"},
    {Code("webm"), kAudioPart, "webm", ".webm", nullptr, nullptr, "libopus", false, "webm", "WebM sound"},
};
constexpr size_t kPartCount = std::size(kParts);

// Zero fields match anything, and flags count only where the mask has a bit. With flags 0x200, a
// mask of 0x300 finds the audio-only rows, while a mask of 0x200 also accepts those that write
// video.
bool Matches(const ExporterKind& kind, const ComponentDescription& desc) {
  if (desc.type && desc.type != kExporterType) return false;
  if (desc.subtype && desc.subtype != kind.subtype) return false;
  if (desc.manufacturer && desc.manufacturer != kExporterManufacturer) return false;
  return (kind.flags & desc.flags_mask) == (desc.flags & desc.flags_mask);
}

}  // namespace

const ExporterKind* ExporterKinds(size_t* count) {
  *count = kKindCount;
  return kKinds;
}

Component FindExporter(Component after, const ComponentDescription& desc) {
  // A 1-based number equals the 0-based index of the row after it, so the search resumes at after
  // itself; a part's number is past the end and skips this loop.
  for (size_t i = after; i < kKindCount; ++i) {
    if (Matches(kKinds[i], desc)) return Component(i + 1);
  }
  // The parts only for a description that asks for them.
  if (!(desc.flags_mask & desc.flags & kSplitPart)) return 0;
  // Coming from the full rows starts at the first part; after 0x1001, i starts at 1, the second
  // part.
  for (size_t i = after > kFirstPartComponent ? after - kFirstPartComponent : 0; i < kPartCount; ++i) {
    if (Matches(kParts[i], desc)) return Component(kFirstPartComponent + i + 1);
  }
  return 0;
}

const ExporterKind* ExporterKindOf(Component component) {
  if (component > kFirstPartComponent && component <= kFirstPartComponent + kPartCount)
    return &kParts[component - kFirstPartComponent - 1];
  // Numbers between the two ranges, such as 8 or 0x1000, and those past the last part end here as
  // null.
  if (component == 0 || component > kKindCount) return nullptr;
  return &kKinds[component - 1];
}

}  // namespace media
