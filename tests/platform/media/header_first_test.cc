// The movie header written first after an edit of its edit lists: the
// media data moves on by the header's size, every chunk offset with it, a
// table whose offsets outgrow 32 bits becomes a co64, and the edits and
// durations are those asked for. Files built here byte by byte.
#include "platform/media/header_first.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/media/edit_list.h"
#include "tests/support/edit_lists.h"
#include "tests/support/media_probe.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::string;

Bytes U32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
Bytes U64(uint64_t v) { return U32(uint32_t(v >> 32)) + U32(uint32_t(v)); }
Bytes Box(const char* type, const Bytes& body) { return U32(uint32_t(8 + body.size())) + type + body; }
Bytes FullBox(const char* type, const Bytes& body) { return Box(type, U32(0) + body); }

// mvhd (version 0): creation, modification, time scale 1000, duration,
// then the rest of its 100 bytes as zeros.
Bytes Mvhd(uint32_t duration) {
  return FullBox("mvhd", U32(0) + U32(0) + U32(1000) + U32(duration) + Bytes(80, 0));
}
// tkhd (version 0): creation, modification, track ID, reserved, duration,
// then zeros to its 84 bytes.
Bytes Tkhd(uint32_t id, uint32_t duration) {
  return FullBox("tkhd", U32(0) + U32(0) + U32(id) + U32(0) + U32(duration) + Bytes(60, 0));
}
Bytes Trak(uint32_t id, const Bytes& offsets_table, const char* handler) {
  const Bytes hdlr = FullBox("hdlr", U32(0) + handler + Bytes(12, 0) + Bytes(1, 0));
  const Bytes mdhd = FullBox("mdhd", U32(0) + U32(0) + U32(90000) + U32(0) + U32(0));
  return Box("trak", Tkhd(id, 1234) +
                         Box("edts", FullBox("elst", U32(1) + U32(1234) + U32(0) + U32(0x10000))) +
                         Box("mdia", mdhd + hdlr + Box("minf", Box("stbl", offsets_table))));
}

class HeaderFirstTest : public ::testing::Test {
 protected:
  testing_support::TempDir dir_;
};

TEST_F(HeaderFirstTest, MovesTheMediaAndItsOffsetsAndWritesTheEdits) {
  const Bytes ftyp = Box("ftyp", "qt  " + U32(0x200) + "qt  ");
  const Bytes media = Box("mdat", "0123456789abcdef");
  const uint32_t first = uint32_t(ftyp.size() + 8);  // where the media's bytes start
  // Track 1's offsets stay small; track 2's last one passes 4 GiB once moved.
  const Bytes stco1 = FullBox("stco", U32(2) + U32(first) + U32(first + 10));
  const Bytes stco2 = FullBox("stco", U32(2) + U32(first + 4) + U32(0xFFFFFF00u));
  const Bytes moov = Box("moov", Mvhd(1234) + Trak(1, stco1, "vide") + Trak(2, stco2, "soun"));
  const std::string path = dir_.File("movie.mov");
  ASSERT_TRUE(testing_support::WriteFile(path, ftyp + media + moov));

  const std::vector<media::TrackEdits> edits = {
      {1, {{900, 1000}, {-1, 250}, {40000, 750}}},
      {2, {{0, 3000}}},
  };
  ASSERT_EQ(
      media::PutHeaderFirst(path, [&](media::IsoBox& m) { return media::SetEditLists(m, 1000, edits); }),
      media::kNoErr);

  const Bytes out = testing_support::ReadFileOrEmpty(path);
  ASSERT_EQ(out.substr(0, ftyp.size()), ftyp);
  ASSERT_EQ(out.substr(ftyp.size() + 4, 4), "moov");
  const uint32_t moov_size = uint32_t(uint8_t(out[ftyp.size()])) << 24 |
                             uint32_t(uint8_t(out[ftyp.size() + 1])) << 16 |
                             uint32_t(uint8_t(out[ftyp.size() + 2])) << 8 | uint8_t(out[ftyp.size() + 3]);
  EXPECT_EQ(out.substr(ftyp.size() + moov_size), media) << "the media, whole, right after the header";
  EXPECT_EQ(out.size(), ftyp.size() + moov_size + media.size());

  const Bytes header = out.substr(ftyp.size(), moov_size);
  EXPECT_NE(header.find(FullBox("stco", U32(2) + U32(first + moov_size) + U32(first + 10 + moov_size))),
            Bytes::npos);
  EXPECT_NE(
      header.find(FullBox("co64", U32(2) + U64(first + 4 + moov_size) + U64(0xFFFFFF00ull + moov_size))),
      Bytes::npos)
      << "offsets past 4 GiB in a co64";

  const testing_support::MovieEditLists lists = testing_support::ReadEditLists(path);
  ASSERT_TRUE(lists.ok);
  ASSERT_EQ(lists.tracks.size(), 2u);
  ASSERT_EQ(lists.tracks[0].entries.size(), 3u);
  EXPECT_EQ(lists.tracks[0].entries[0].duration, 1000);
  EXPECT_EQ(lists.tracks[0].entries[0].media_time, 900);
  EXPECT_EQ(lists.tracks[0].entries[1].media_time, -1);
  EXPECT_EQ(lists.tracks[0].entries[2].media_time, 40000);
  ASSERT_EQ(lists.tracks[1].entries.size(), 1u);
  EXPECT_EQ(lists.tracks[1].entries[0].duration, 3000);
  // Durations: each track its edits' sum, the movie its longest track's.
  EXPECT_NE(header.find(Tkhd(1, 2000)), Bytes::npos);
  EXPECT_NE(header.find(Tkhd(2, 3000)), Bytes::npos);
  EXPECT_NE(header.find(Mvhd(3000)), Bytes::npos);
}

// The edits written read back as they are, 32-bit and 64-bit entries
// alike, with each track's media time scale; whether they show one run of
// the media is what a flatten asks of them.
TEST(EditListTest, ReadBackAsWritten) {
  const Bytes moov =
      Mvhd(1234) + Trak(1, FullBox("stco", U32(0)), "vide") + Trak(2, FullBox("stco", U32(0)), "soun");
  std::optional<std::vector<media::IsoBox>> children =
      media::ParseIsoBoxes(reinterpret_cast<const uint8_t*>(moov.data()), moov.size());
  ASSERT_TRUE(children);
  media::IsoBox box;
  box.type = media::Code("moov");
  box.container = true;
  box.children = std::move(*children);
  const std::vector<media::TrackEdits> edits = {{1, {{-1, 250}, {900, 1000}, {40000, 750}}},
                                                {2, {{int64_t(1) << 40, 750}}}};
  ASSERT_EQ(media::SetEditLists(box, 1000, edits), 0);
  const std::optional<media::MovieEditLists> read = media::ReadEditLists(box);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->movie_timescale, 1000u);
  ASSERT_EQ(read->tracks.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(read->tracks[k].track_id, edits[k].track_id);
    EXPECT_EQ(read->tracks[k].media_timescale, 90000u);
    EXPECT_EQ(read->tracks[k].edits, edits[k].edits);
    EXPECT_TRUE(read->tracks[k].normal_rate);
  }
  EXPECT_FALSE(media::ShowsOneRun(edits[0].edits));
  EXPECT_TRUE(media::ShowsOneRun(edits[1].edits));
  EXPECT_TRUE(media::ShowsOneRun({{-1, 250}, {900, 1000}}));
  EXPECT_FALSE(media::ShowsOneRun({{900, 1000}, {-1, 250}}));
}

struct RoomCase {
  const char* name;
  int left;        // bytes of the room past what the header takes
  uint32_t moved;  // what the media moves by
  std::vector<std::string> boxes;
};

class HeaderRoomTest : public HeaderFirstTest, public ::testing::WithParamInterface<RoomCase> {};

// Room kept in front (a 'free' box before the file type box) takes the
// header where it fits, the rest of it a 'free' box again; where it does
// not, or leaves less than a box, the media moves on by what it must.
TEST_P(HeaderRoomTest, TakesTheHeaderWhereItFits) {
  const RoomCase& c = GetParam();
  const Bytes ftyp = Box("ftyp", "qt  " + U32(0x200) + "qt  ");
  const Bytes media = Box("mdat", "0123456789abcdef");
  const Bytes moov_of_size = Box("moov", Mvhd(1234) + Trak(1, FullBox("stco", U32(1) + U32(0)), "vide"));
  const uint32_t room = uint32_t(int(moov_of_size.size()) + c.left);
  const uint32_t first = uint32_t(room + ftyp.size() + 8);
  const Bytes moov = Box("moov", Mvhd(1234) + Trak(1, FullBox("stco", U32(1) + U32(first)), "vide"));
  const std::string path = dir_.File("movie.mov");
  ASSERT_TRUE(testing_support::WriteFile(path, Box("free", Bytes(room - 8, 'x')) + ftyp + media + moov));

  ASSERT_EQ(media::PutHeaderFirst(path, [](media::IsoBox&) { return media::kNoErr; }), media::kNoErr);
  const Bytes out = testing_support::ReadFileOrEmpty(path);
  EXPECT_EQ(testing_support::TopLevelBoxes(path), c.boxes);
  EXPECT_EQ(out.substr(0, ftyp.size()), ftyp);
  EXPECT_EQ(out.substr(first - 8 + c.moved), media) << "the media, whole, at its place";
  EXPECT_EQ(out.substr(ftyp.size(), moov.size()),
            Box("moov", Mvhd(1234) + Trak(1, FullBox("stco", U32(1) + U32(first + c.moved)), "vide")));
}

INSTANTIATE_TEST_SUITE_P(
    Table, HeaderRoomTest,
    ::testing::Values(RoomCase{"RoomToSpare", 100, 0, {"ftyp", "moov", "free", "mdat"}},
                      RoomCase{"Exactly", 0, 0, {"ftyp", "moov", "mdat"}},
                      RoomCase{"TooLittleLeftForABox", 3, 5, {"ftyp", "moov", "free", "mdat"}},
                      RoomCase{"TooSmall", -20, 20, {"ftyp", "moov", "mdat"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
  const char* name;
  bool header_last;
  uint32_t track_id;
  uint32_t timescale;
  media::Status status;
};

class HeaderFirstRefusedTest : public HeaderFirstTest, public ::testing::WithParamInterface<RefusedCase> {};

// A file laid out otherwise, a track that is not there or another time
// scale fail, and leave the file as it was.
TEST_P(HeaderFirstRefusedTest, LeavesTheFileAlone) {
  const RefusedCase& c = GetParam();
  const Bytes ftyp = Box("ftyp", "qt  " + U32(0x200) + "qt  ");
  const Bytes media = Box("mdat", "0123456789abcdef");
  const Bytes moov = Box("moov", Mvhd(1234) + Trak(1, FullBox("stco", U32(1) + U32(28)), "vide"));
  const Bytes file = c.header_last ? ftyp + media + moov : ftyp + moov + media;
  const std::string path = dir_.File("movie.mov");
  ASSERT_TRUE(testing_support::WriteFile(path, file));
  const std::vector<media::TrackEdits> edits = {{c.track_id, {{0, 1000}}}};
  EXPECT_EQ(media::PutHeaderFirst(
                path, [&](media::IsoBox& m) { return media::SetEditLists(m, c.timescale, edits); }),
            c.status);
  EXPECT_EQ(testing_support::ReadFileOrEmpty(path), file);
}

INSTANTIATE_TEST_SUITE_P(Table, HeaderFirstRefusedTest,
                         ::testing::Values(RefusedCase{"HeaderAlreadyFirst", false, 1, 1000, media::kIoErr},
                                           RefusedCase{"NoSuchTrack", true, 7, 1000, media::kParamErr},
                                           RefusedCase{"OtherTimeScale", true, 1, 600, media::kParamErr}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
