// Decodes a movie file with FFmpeg and reports what a test checks: the
// container, codecs, size, frame rate, duration, frame count, bit rate, key
// frames, whether the 'moov' box precedes 'mdat', and every packet (for
// comparing two files packet by packet).
#ifndef TESTS_SUPPORT_MEDIA_PROBE_H_
#define TESTS_SUPPORT_MEDIA_PROBE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct ProbedPacket {
  int stream = 0;  // the stream's type: 'v', 'a' or '?'
  int64_t pts_us = 0;
  int64_t dts_us = 0;
  int size = 0;
  bool key = false;
  uint32_t crc = 0;  // of the packet's bytes
  bool operator==(const ProbedPacket&) const = default;
};

/// A colour description as FFmpeg names its parts ("bt709", "smpte2084",
/// "bt2020nc", "tv"; "unknown" when absent).
struct ColourLabels {
  std::string primaries;
  std::string transfer;
  std::string matrix;
  std::string range;
  bool operator==(const ColourLabels&) const = default;
};

struct MediaProbe {
  bool ok = false;
  std::string error;
  std::string container;    // FFmpeg's demuxer name, e.g. "mov,mp4,m4a,3gp,3g2,mj2"
  std::string major_brand;  // ISO family: the 'ftyp' major brand
  std::string video_codec;  // FFmpeg codec name, empty without video
  std::string video_profile;
  std::string audio_codec;
  int width = 0;
  int height = 0;
  double frame_rate = 0;        // average, frames per second
  double duration_s = 0;        // the container's
  int64_t video_frames = 0;     // decoded
  double video_duration_s = 0;  // decoded frames * frame duration
  double video_bit_rate = 0;    // bits per second, from packet sizes
  ColourLabels colour;          // of the video stream
  ColourLabels frame_colour;    // of its first decoded frame
  std::string field_order;      // of the video stream: "progressive", "tt", "bb", ... or "unknown"
  std::string frame_fields;     // of its first decoded frame: "progressive", "tff" or "bff"
  int key_frames = 0;
  int max_key_frame_distance = 0;  // video packets from one key frame to the next
  int sample_rate = 0;
  int channels = 0;
  int64_t audio_samples = 0;  // decoded
  int decode_errors = 0;
  bool moov_before_mdat = false;
  std::vector<ProbedPacket> packets;
};

MediaProbe ProbeMedia(const std::string& path);

/// The four-character types of the file's top-level ISO boxes, in order
/// (empty for a file that is not ISO-family).
std::vector<std::string> TopLevelBoxes(const std::string& path);

}  // namespace testing_support

#endif  // TESTS_SUPPORT_MEDIA_PROBE_H_
