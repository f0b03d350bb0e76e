// Movies opened from memory blocks: containers, the bad-input statuses,
// movie properties, user data and the movie error registers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "platform/media/ffmpeg_framework.h"
#include "platform/media/media_log.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_movies.h"

namespace {

using media::Code;
using testing_support::OpenMovieFromBlock;
using testing_support::ReadMemoryBlock;
using testing_support::SmallMovieOptions;
using testing_support::TestMovie;

class MovieOpenTest : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::EnterLocalOnly(m_); }
  media::FfmpegMedia m_;
};

struct ContainerCase {
  const char* extension;
  bool video;
  const char* video_encoder;
  const char* audio_encoder;
  double duration_tolerance = 0.05;  // AVI counts AAC's priming and padding frames
};

class ContainerTest : public MovieOpenTest, public ::testing::WithParamInterface<ContainerCase> {};

// Any container FFmpeg reads opens from memory, with the first video
// track's size as the box and the duration in the movie time scale.
TEST_P(ContainerTest, OpensFromMemory) {
  const ContainerCase& c = GetParam();
  media::TestPatternOptions o = SmallMovieOptions();
  o.video = c.video;
  o.video_encoder = c.video_encoder;
  o.audio_encoder = c.audio_encoder;
  std::unique_ptr<media::MemoryBlock> block = ReadMemoryBlock(TestMovie(o, c.extension));
  ASSERT_TRUE(block);
  std::unique_ptr<media::Movie> movie;
  ASSERT_EQ(OpenMovieFromBlock(m_, *block, &movie), 0) << testing_support::MediaLogText();
  ASSERT_TRUE(movie);
  const media::Rect box = m_.GetMovieBox(*movie);
  EXPECT_EQ(box.top, 0);
  EXPECT_EQ(box.left, 0);
  EXPECT_EQ(box.right, c.video ? 160 : 0);
  EXPECT_EQ(box.bottom, c.video ? 120 : 0);
  // One second; audio encoders pad by a frame or so.
  EXPECT_NEAR(double(m_.GetMovieDuration(*movie)), double(media::kTimeValuesPerSecond),
              media::kTimeValuesPerSecond * c.duration_tolerance);
  EXPECT_EQ(m_.GetMoviesError(), 0);
}

INSTANTIATE_TEST_SUITE_P(Containers, ContainerTest,
                         ::testing::Values(ContainerCase{".mov", true, "", ""},
                                           ContainerCase{".mp4", true, "", ""},
                                           ContainerCase{".mkv", true, "", ""},
                                           ContainerCase{".avi", true, "", "", 0.1},
                                           ContainerCase{".ts", true, "", ""},
                                           ContainerCase{".webm", true, "libvpx-vp9", "libopus"},
                                           ContainerCase{".wav", false, "", ""}),
                         [](const auto& info) { return std::string(info.param.extension + 1); });

// Bytes that are no movie answer -2048, and both error registers say so.
TEST_F(MovieOpenTest, BadBytesAreNotAMovie) {
  std::mt19937 rng(1234);
  std::string random(64 * 1024, '\0');
  for (char& ch : random) ch = char(rng());
  const std::string whole = testing_support::ReadFileOrEmpty(TestMovie(SmallMovieOptions(), ".mov"));
  ASSERT_FALSE(whole.empty());
  // The generator writes the movie header last: the first half has none.
  const std::string truncated = whole.substr(0, whole.size() / 2);
  for (const std::string& bytes :
       {random, truncated, std::string("x"), std::string("ffconcat version 1.0\n")}) {
    std::unique_ptr<media::MemoryBlock> block = testing_support::BlockFromString(bytes);
    std::unique_ptr<media::Movie> movie;
    EXPECT_EQ(OpenMovieFromBlock(m_, *block, &movie), media::kNotAMovie) << bytes.size();
    EXPECT_FALSE(movie);
    EXPECT_EQ(m_.GetMoviesError(), media::kNotAMovie);
  }
  std::unique_ptr<media::MemoryBlock> empty = media::MemoryBlock::New(0);
  std::unique_ptr<media::Movie> movie;
  EXPECT_EQ(OpenMovieFromBlock(m_, *empty, &movie), media::kNotAMovie);
}

TEST_F(MovieOpenTest, RecordsOtherThanTheThreeAreFlagged) {
  std::unique_ptr<media::MemoryBlock> block = ReadMemoryBlock(TestMovie(SmallMovieOptions()));
  ASSERT_TRUE(block);
  const media::MemoryBlock* handle = block.get();
  const uint8_t one = 1;
  media::PropertyRecord records[] = {
      {Code("dloc"), Code("rezh"), 4, &handle, 7},
      {Code("what"), Code("ever"), 1, &one, 7},
  };
  std::unique_ptr<media::Movie> movie;
  EXPECT_EQ(m_.OpenMovie(records, 2, &movie), 0);
  EXPECT_EQ(records[0].status, 0);
  EXPECT_EQ(records[1].status, media::kParamErr);
  // Without the block record there is nothing to open.
  EXPECT_EQ(m_.OpenMovie(records + 1, 1, &movie), media::kParamErr);
  EXPECT_FALSE(movie);
}

// The current error follows every movie call; the sticky one keeps the
// first failure until the next Enter().
TEST_F(MovieOpenTest, CurrentAndStickyErrors) {
  std::unique_ptr<media::MemoryBlock> good = ReadMemoryBlock(TestMovie(SmallMovieOptions()));
  std::unique_ptr<media::MemoryBlock> bad = testing_support::BlockFromString("not a movie at all");
  ASSERT_TRUE(good && bad);
  std::unique_ptr<media::Movie> movie;
  EXPECT_EQ(m_.GetMoviesError(), 0);
  EXPECT_EQ(m_.GetMoviesStickyError(), 0);
  EXPECT_EQ(OpenMovieFromBlock(m_, *bad, &movie), media::kNotAMovie);
  std::unique_ptr<media::DataRef> ref;
  media::FourCC type;
  EXPECT_EQ(m_.NewDataRefFromPath("relative/path.mov", 0, 0, &ref, &type), media::kParamErr);
  EXPECT_EQ(m_.GetMoviesError(), media::kParamErr);
  EXPECT_EQ(m_.GetMoviesStickyError(), media::kNotAMovie);
  EXPECT_EQ(OpenMovieFromBlock(m_, *good, &movie), 0);
  EXPECT_EQ(m_.GetMoviesError(), 0);
  EXPECT_EQ(m_.GetMoviesStickyError(), media::kNotAMovie);
  m_.Enter();
  EXPECT_EQ(m_.GetMoviesError(), 0);
  EXPECT_EQ(m_.GetMoviesStickyError(), 0);
}

TEST_F(MovieOpenTest, UserDataAndApertureProperties) {
  std::unique_ptr<media::MemoryBlock> block = ReadMemoryBlock(TestMovie(SmallMovieOptions()));
  ASSERT_TRUE(block);
  std::unique_ptr<media::Movie> movie;
  ASSERT_EQ(OpenMovieFromBlock(m_, *block, &movie), 0);
  media::UserData* user_data = m_.GetMovieUserData(*movie);
  ASSERT_NE(user_data, nullptr);
  std::unique_ptr<media::MemoryBlock> item = m_.NewMemoryBlock(4);
  ASSERT_TRUE(item);
  EXPECT_EQ(m_.GetUserDataItem(*user_data, *item, Code("apmd"), 1), media::kUserDataNotFound);

  uint8_t has_modes = 0xff;
  EXPECT_EQ(m_.GetMovieProperty(*movie, Code("visu"), Code("hamd"), 1, &has_modes), 0);
  EXPECT_EQ(has_modes, 0);
  const uint32_t mode = Code("clas");
  EXPECT_EQ(m_.SetMovieProperty(*movie, Code("visu"), Code("apmd"), 4, &mode), 0);
  uint32_t back = 0;
  EXPECT_EQ(m_.GetMovieProperty(*movie, Code("visu"), Code("apmd"), 4, &back), 0);
  EXPECT_EQ(back, mode);
  EXPECT_EQ(m_.SetMovieProperty(*movie, Code("visu"), Code("apmd"), 2, &mode), media::kParamErr);
}

// The jobs dispose of the movie's block before the movie: what the movie
// answers after that, and its disposal, must not touch the block (ASan
// would report a use after free).
TEST_F(MovieOpenTest, BlockMayGoBeforeTheMovie) {
  std::unique_ptr<media::MemoryBlock> block = ReadMemoryBlock(TestMovie(SmallMovieOptions()));
  ASSERT_TRUE(block);
  std::unique_ptr<media::Movie> movie;
  ASSERT_EQ(OpenMovieFromBlock(m_, *block, &movie), 0);
  block.reset();
  EXPECT_EQ(m_.GetMovieBox(*movie).right, 160);
  EXPECT_GT(m_.GetMovieDuration(*movie), 0);
  movie.reset();
}

TEST_F(MovieOpenTest, MemoryBlocksAndDataReferences) {
  std::unique_ptr<media::MemoryBlock> block = m_.NewMemoryBlock(16);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->size(), 16u);
  for (size_t i = 0; i < block->size(); ++i) EXPECT_EQ(block->data()[i], 0);

  std::unique_ptr<media::DataRef> ref;
  media::FourCC type = 0;
  EXPECT_EQ(m_.NewDataRefFromPath("/no/such/dir/out.mov", 0, 0, &ref, &type), 0);
  EXPECT_TRUE(ref);
  EXPECT_NE(type, 0u);
  EXPECT_EQ(m_.NewDataRefFromPath("", 0, 0, &ref, &type), media::kParamErr);
  EXPECT_FALSE(ref);
}

}  // namespace
