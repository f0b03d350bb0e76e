/*
 * Reads the video record of a settings container into plain numbers an export can use. A container
 * without such a record is no error and gives the defaults.
 */
#include "platform/media/export_settings.h"

#include <algorithm>

#include "platform/media/media_log.h"
#include "platform/media/video_settings.h"

namespace media {

Status ReadExportSettings(const MemoryBlock& container, ExportSettings* settings) {
  Status status;
  const Atom video = FindVideoSettings(container, &status);
  if (status != kNoErr) {
    LogMediaError("settings: not a well-formed atom container");
    return status;
  }
  // Filled apart from *settings, so that an error return leaves the caller's values as they were.
  ExportSettings s;
  if (video != 0) {
    VideoSettingsRecord r;
    if (ReadVideoSettings(container, video, &r) != kNoErr) {
      LogMediaError("settings: unreadable 'vide' record");
      return kParamErr;
    }
    // 16.16 to whole pixels, rounding down.
    s.width = r.width >> 16;
    s.height = r.height >> 16;
    s.has_quality = r.has_temporal;
    // Quality out of range is pulled to the nearest limit, 1500 becoming 1024, while negative
    // sizes and rates below are refused.
    s.temporal_quality = std::clamp(int32_t(r.temporal_quality), 0, kMaxTemporalQuality);
    s.frame_rate = r.frame_rate;
    s.key_frame_rate = int32_t(r.key_frame_rate);
    s.data_rate = int32_t(r.data_rate);
    if (s.width < 0 || s.height < 0 || s.frame_rate < 0 || s.key_frame_rate < 0 || s.data_rate < 0) {
      LogMediaError("settings: negative size or rate");
      return kParamErr;
    }
  }
  *settings = s;
  return kNoErr;
}

}  // namespace media
