#include "host/export_settings.h"

#include <cmath>

#include "export/settings_editing.h"
#include "platform/big_endian.h"
#include "platform/media/atom_container.h"

namespace host {
namespace {}  // namespace

int32_t FixedFromDouble(double value) {
  const double fixed = std::round(value * 65536.0);
  if (fixed >= 2147483647.0) return 0x7fffffff;
  if (fixed <= -2147483648.0) return int32_t(0x80000000);
  return int32_t(fixed);
}

std::vector<uint8_t> BuildSettingsContainer(const VideoSettings& settings, std::string* error) {
  std::unique_ptr<media::MemoryBlock> container = media::NewAtomContainer();
  if (!container) {
    *error = "no memory for the exporter settings";
    return {};
  }
  media::Atom video = 0;
  media::Status status =
      media::InsertChildAtom(*container, media::kRootAtom, kVideoSettingsAtom, 1, 0, nullptr, 0, &video);

  if (status == 0 && settings.width > 0 && settings.height > 0) {
    uint8_t width[4], height[4];
    StoreBigEndian32(width, uint32_t(media::FixedFromInt(settings.width)));
    StoreBigEndian32(height, uint32_t(media::FixedFromInt(settings.height)));
    status = media::InsertChildAtom(*container, video, kWidthAtom, 1, 0, width, 4);
    if (status == 0) status = media::InsertChildAtom(*container, video, kHeightAtom, 1, 0, height, 4);
  }
  if (status == 0) {
    uint8_t temporal[kTemporalSettingsSize] = {};
    StoreBigEndian32(temporal + 0, uint32_t(settings.quality.value_or(Quality::kNormal)));
    StoreBigEndian32(temporal + kTemporalFrameRateOffset,
                     uint32_t(FixedFromDouble(settings.frame_rate.value_or(0))));
    StoreBigEndian32(temporal + 8, settings.key_frame_interval.value_or(0));
    status =
        media::InsertChildAtom(*container, video, kTemporalSettingsAtom, 1, 0, temporal, sizeof temporal);
  }
  if (status == 0 && settings.data_rate_bytes_per_second) {
    uint8_t data_rate[kDataRateSettingsSize] = {};
    StoreBigEndian32(data_rate + kDataRateOffset, uint32_t(*settings.data_rate_bytes_per_second));
    status =
        media::InsertChildAtom(*container, video, kDataRateSettingsAtom, 1, 0, data_rate, sizeof data_rate);
  }
  if (status != 0) {
    *error = "the exporter settings could not be built (" + std::to_string(status) + ")";
    return {};
  }
  return std::vector<uint8_t>(container->data(), container->data() + container->size());
}

}  // namespace host
