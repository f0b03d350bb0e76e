// The exporter table: find with wildcards and flag masks, open, can-do and
// the one property.
#include "platform/media/exporter_table.h"

#include <gtest/gtest.h>

#include "platform/media/ffmpeg_framework.h"

namespace {

using media::Code;

// Walks the whole search: 0 starts it, each handle found is passed back to get the next match, and
// 0 ends it. The result keeps the order of the finds, so the comparisons below check order as well
// as membership. Each handle must also open.
std::vector<media::FourCC> FindAll(media::Media& m, const media::ComponentDescription& desc) {
  std::vector<media::FourCC> subtypes;
  for (media::Component c = m.FindNextExporter(0, desc); c != 0; c = m.FindNextExporter(c, desc)) {
    EXPECT_TRUE(m.OpenExporter(c));
    subtypes.push_back(media::ExporterKindOf(c)->subtype);
  }
  return subtypes;
}

TEST(ExporterTableTest, FindWithWildcardsAndFlags) {
  media::FfmpegMedia m;
  const std::vector<media::FourCC> all = {Code("MooV"), Code("mpg4"), Code("M4V "), Code("3gpp"),
                                          Code("webm"), Code("WAVE"), Code("AIFF")};
  media::ComponentDescription any;
  EXPECT_EQ(FindAll(m, any), all);
  media::ComponentDescription exporters;
  exporters.type = media::kExporterType;
  exporters.manufacturer = media::kExporterManufacturer;
  EXPECT_EQ(FindAll(m, exporters), all);

  media::ComponentDescription video;
  video.flags = 0x100;
  video.flags_mask = 0x100;
  // The first five entries of the list are those with 0x100 set.
  EXPECT_EQ(FindAll(m, video), (std::vector<media::FourCC>(all.begin(), all.begin() + 5)));
  media::ComponentDescription sound_only;
  sound_only.flags = 0x200;
  // The mask covers 0x100 too, so a match needs that bit clear as well as 0x200 set, which rules
  // out the five found above.
  sound_only.flags_mask = 0x300;
  EXPECT_EQ(FindAll(m, sound_only), (std::vector<media::FourCC>{Code("WAVE"), Code("AIFF")}));
  // Flags outside the mask do not matter.
  media::ComponentDescription masked_out;
  masked_out.flags = 0x8000;
  EXPECT_EQ(FindAll(m, masked_out), all);

  // Zero fields match anything, so each description fails on its one criterion alone.
  for (media::ComponentDescription none : {media::ComponentDescription{Code("eat "), 0, 0, 0, 0},
                                           media::ComponentDescription{0, Code("mp3 "), 0, 0, 0},
                                           media::ComponentDescription{0, 0, Code("appl"), 0, 0},
                                           media::ComponentDescription{0, 0, 0, 0x400, 0x400}}) {
    EXPECT_EQ(m.FindNextExporter(0, none), 0u);
  }
  // The parts of a split export only when asked for: one track each.
  for (const uint32_t track : {media::kWritesVideo, media::kWritesAudio}) {
    media::ComponentDescription part;
    part.flags = track | media::kSplitPart;
    // With all three bits in the mask, a match has exactly the one track bit plus kSplitPart. The
    // empty mask of the first search found only the seven whole exporters.
    part.flags_mask = media::kWritesVideo | media::kWritesAudio | media::kSplitPart;
    EXPECT_EQ(FindAll(m, part), (std::vector<media::FourCC>(all.begin(), all.begin() + 5)));
    part.subtype = Code("webm");
    const media::ExporterKind* kind = media::ExporterKindOf(m.FindNextExporter(0, part));
    ASSERT_TRUE(kind);
    EXPECT_EQ(kind->video_encoder != nullptr, track == media::kWritesVideo);
    EXPECT_EQ(kind->audio_encoder != nullptr, track == media::kWritesAudio);
  }
  // Resuming after the seventh handle ends the wildcard search, and an out-of-range handle ends it
  // too instead of starting over.
  EXPECT_EQ(m.FindNextExporter(7, any), 0u);
  EXPECT_EQ(m.FindNextExporter(1000, any), 0u);
}

TEST(ExporterTableTest, OpenCanDoAndProperty) {
  media::FfmpegMedia m;
  EXPECT_FALSE(m.OpenExporter(0));
  EXPECT_FALSE(m.OpenExporter(8));
  std::unique_ptr<media::Exporter> e = m.OpenExporter(1);
  ASSERT_TRUE(e);
  EXPECT_EQ(m.ExporterCanDo(*e, -13), 1);
  EXPECT_EQ(m.ExporterCanDo(*e, -14), 0);
  const uint8_t one = 1;
  EXPECT_EQ(m.SetExporterProperty(*e, media::kExporterType, Code("hrau"), 1, &one), 0);
  // The same property with a wrong size. The refusal has to come before the value is read, since
  // only one byte stands behind the pointer.
  EXPECT_EQ(m.SetExporterProperty(*e, media::kExporterType, Code("hrau"), 4, &one), media::kParamErr);
}

}  // namespace
