// What an exporter takes from saved settings: the video settings record
// (video_settings.h), as whole pixels and checked rates. A missing size
// reads as 0 (the movie box, else the source size); unknown atoms are
// ignored.
#ifndef PLATFORM_MEDIA_EXPORT_SETTINGS_H_
#define PLATFORM_MEDIA_EXPORT_SETTINGS_H_

#include <cstdint>

#include "platform/media/media.h"
#include "platform/media/memory_block.h"

namespace media {

constexpr int32_t kMaxTemporalQuality = 1024;

struct ExportSettings {
  int32_t width = 0;  // pixels, 0 = not set
  int32_t height = 0;
  bool has_quality = false;  // a 'tprl' record was present
  int32_t temporal_quality = 0;
  Fixed frame_rate = 0;  // 16.16, 0 = the source rate
  int32_t key_frame_rate = 0;
  int32_t data_rate = 0;  // bytes per second, 0 = quality-driven
};

/// -50 for a container that is not well formed, or a negative size, frame
/// rate, key-frame rate or data rate; *settings is left alone then.
Status ReadExportSettings(const MemoryBlock& container, ExportSettings* settings);

}  // namespace media

#endif  // PLATFORM_MEDIA_EXPORT_SETTINGS_H_
