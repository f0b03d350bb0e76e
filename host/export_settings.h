// Building the exporter settings the parent sends with an export: the
// video settings record of platform/media/video_settings.h. The parent
// writes, under 'vide':
//   'wdth', 'hegt'  the output size, when one was asked for
//   'tprl'          temporal quality, frame rate (0 = the source's) and
//                   key-frame interval (0 = the encoder's default)
//   'drat'          data rate in bytes per second (0 = quality-driven) and
//                   three further fields, 0
#ifndef HOST_EXPORT_SETTINGS_H_
#define HOST_EXPORT_SETTINGS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host {

/// Temporal quality on the exporters' 0..1024 scale.
enum class Quality : uint32_t { kLow = 256, kNormal = 512, kHigh = 768, kBest = 1024 };

/// What the command line asked of the video; unset fields keep the
/// exporter's own choice.
struct VideoSettings {
  int width = 0;  // 0: the source's size (width and height go together)
  int height = 0;
  std::optional<double> frame_rate;
  std::optional<int64_t> data_rate_bytes_per_second;
  std::optional<uint32_t> key_frame_interval;
  std::optional<Quality> quality;

  /// True when only saved settings can carry the request (frame rate, data
  /// rate, key frames, quality); the size alone travels without them.
  bool NeedsContainer() const {
    return frame_rate || data_rate_bytes_per_second || key_frame_interval || quality;
  }
};

/// The serialised container for settings; an empty vector (and *error set)
/// if it could not be built.
std::vector<uint8_t> BuildSettingsContainer(const VideoSettings& settings, std::string* error);

}  // namespace host

#endif  // HOST_EXPORT_SETTINGS_H_
