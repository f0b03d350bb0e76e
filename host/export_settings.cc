/*
 * Translates the requested video options into the media layer's record and returns its serialised
 * bytes, filling in defaults for what was not asked.
 */
#include "host/export_settings.h"

#include "platform/fixed_point.h"
#include "platform/media/video_settings.h"

namespace host {

std::vector<uint8_t> BuildSettingsContainer(const VideoSettings& settings, std::string* error) {
  media::VideoSettingsRecord record;
  // Both must be positive; one alone is ignored and the source's size kept.
  if (settings.width > 0 && settings.height > 0) {
    record.has_width = record.has_height = true;
    record.width = media::FixedFromInt(settings.width);
    record.height = media::FixedFromInt(settings.height);
  }
  // Written even when nothing in it was asked for: the quality is then 512 and both rates 0.
  record.has_temporal = true;
  record.temporal_quality = uint32_t(settings.quality.value_or(Quality::kNormal));
  record.frame_rate = FixedFromDouble(settings.frame_rate.value_or(0));
  record.key_frame_rate = settings.key_frame_interval.value_or(0);
  if (settings.data_rate_bytes_per_second) {
    record.has_data_rate = true;
    record.data_rate = uint32_t(*settings.data_rate_bytes_per_second);
  }
  std::unique_ptr<media::MemoryBlock> container;
  const media::Status status = media::WriteVideoSettings(record, &container);
  if (status == media::kMemFullErr) {
    *error = "no memory for the exporter settings";
    return {};
  }
  if (status != 0) {
    *error = "the exporter settings could not be built (" + std::to_string(status) + ")";
    return {};
  }
  // Copied out because the block is freed when container goes out of scope.
  return std::vector<uint8_t>(container->data(), container->data() + container->size());
}

}  // namespace host
