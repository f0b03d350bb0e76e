// The settings container movie-export builds, read back by the media
// layer's own settings reader.
#include "host/export_settings.h"

#include <gtest/gtest.h>

#include "platform/media/atom_container.h"
#include "platform/media/export_settings.h"

namespace host {
namespace {

// Copies the bytes into the memory block the media layer reads from, and checks the container's
// form before its contents. The checks are EXPECT because a function that returns a value cannot
// use ASSERT.
media::ExportSettings ReadBack(const std::vector<uint8_t>& bytes) {
  std::unique_ptr<media::MemoryBlock> block = media::MemoryBlock::New(bytes.size());
  memcpy(block->data(), bytes.data(), bytes.size());
  EXPECT_TRUE(media::IsWellFormedAtomContainer(*block));
  media::ExportSettings settings;
  EXPECT_EQ(media::ReadExportSettings(*block, &settings), 0);
  return settings;
}

// The rate shows the rounding: 29.97 x 65536 is 1964113.92, which becomes 1964114, or 0x001DF852;
// cutting the fraction off would end in 51. High quality comes back as 768.
TEST(ExportSettingsTest, EverySettingReachesTheExporter) {
  VideoSettings video;
  video.width = 320;
  video.height = 240;
  video.frame_rate = 29.97;
  video.data_rate_bytes_per_second = 100000;
  video.key_frame_interval = 50;
  video.quality = Quality::kHigh;
  std::string error;
  const media::ExportSettings s = ReadBack(BuildSettingsContainer(video, &error));
  EXPECT_EQ(s.width, 320);
  EXPECT_EQ(s.height, 240);
  EXPECT_TRUE(s.has_quality);
  EXPECT_EQ(s.temporal_quality, 768);
  EXPECT_EQ(s.frame_rate, 0x001DF852);  // 29.97 in 16.16, rounded
  EXPECT_EQ(s.key_frame_rate, 50);
  EXPECT_EQ(s.data_rate, 100000);
}

// With just the key frame interval set, a zero read back means that the value was left open.
// Quality is the exception, as it reads back as 512.
TEST(ExportSettingsTest, UnsetValuesLeaveTheExporterItsOwnChoice) {
  VideoSettings video;
  video.key_frame_interval = 12;
  std::string error;
  const media::ExportSettings s = ReadBack(BuildSettingsContainer(video, &error));
  EXPECT_EQ(s.width, 0);
  EXPECT_EQ(s.height, 0);
  EXPECT_EQ(s.temporal_quality, 512);  // normal: the encoder's usual default
  EXPECT_EQ(s.frame_rate, 0);          // the source's rate
  EXPECT_EQ(s.data_rate, 0);           // quality-driven
  EXPECT_EQ(s.key_frame_rate, 12);
}

// Width and height by themselves do not call for a container; a single further setting, here the
// quality, does.
TEST(ExportSettingsTest, OnlySettingsBeyondTheSizeNeedAContainer) {
  VideoSettings video;
  video.width = 640;
  video.height = 360;
  EXPECT_FALSE(video.NeedsContainer());
  video.quality = Quality::kLow;
  EXPECT_TRUE(video.NeedsContainer());
}

}  // namespace
}  // namespace host
