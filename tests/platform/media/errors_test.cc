// The status table: how errno and FFmpeg error codes become statuses, and
// that nothing of FFmpeg's reaches standard output or error.
#include <gtest/gtest.h>

#include <cerrno>

extern "C" {
#include <libavutil/error.h>
}

#include "platform/media/errors.h"
#include "platform/media/ffmpeg_framework.h"
#include "platform/media/media_log.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_movies.h"

namespace {

TEST(StatusTableTest, OutputErrors) {
  const std::pair<int, media::Status> cases[] = {
      {ENOENT, media::kDirNotFound},  {ENOTDIR, media::kDirNotFound}, {EACCES, media::kPermissionErr},
      {EPERM, media::kPermissionErr}, {EROFS, media::kPermissionErr}, {ENOMEM, media::kMemFullErr},
      {ENOSPC, media::kIoErr},        {EIO, media::kIoErr},           {EDQUOT, media::kIoErr},
  };
  for (const auto& [err, status] : cases) {
    EXPECT_EQ(media::StatusFromOutputErrno(err), status) << err;
    EXPECT_EQ(media::StatusFromWriteError(AVERROR(err)), status) << err;
  }
  EXPECT_EQ(media::StatusFromWriteError(AVERROR_EOF), media::kIoErr);
  EXPECT_EQ(media::StatusFromWriteError(AVERROR_INVALIDDATA), media::kIoErr);
  EXPECT_EQ(media::StatusFromReadError(AVERROR_INVALIDDATA), media::kNotAMovie);
  EXPECT_EQ(media::StatusFromReadError(AVERROR(ENOMEM)), media::kMemFullErr);
  EXPECT_EQ(media::StatusFromEncoderError(AVERROR(EINVAL)), media::kEncoderFailed);
  EXPECT_EQ(media::StatusFromEncoderError(AVERROR(ENOMEM)), media::kMemFullErr);
  // A packet the muxer refuses (timestamps out of order) is not a file error.
  EXPECT_EQ(media::StatusFromMuxError(AVERROR(EINVAL), media::kEncoderFailed), media::kEncoderFailed);
  EXPECT_EQ(media::StatusFromMuxError(AVERROR(ENOSPC), media::kEncoderFailed), media::kIoErr);
}

// The agent's standard output and error carry exact lines; a failing open,
// encoders at work and a failing export must add nothing to them, while
// the layer's own log names the failing call.
TEST(MediaLogTest, NothingReachesStdoutOrStderr) {
  testing_support::TempDir dir;
  media::FfmpegMedia m;
  m.Enter();
  std::unique_ptr<media::MemoryBlock> movie_block =
      testing_support::ReadMemoryBlock(testing_support::TestMovie(testing_support::SmallMovieOptions()));
  ASSERT_TRUE(movie_block);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  std::unique_ptr<media::Movie> movie;
  std::unique_ptr<media::MemoryBlock> garbage = testing_support::BlockFromString(std::string(4096, '\x47'));
  const media::Status bad_open = testing_support::OpenMovieFromBlock(m, *garbage, &movie);
  const media::Status open = testing_support::OpenMovieFromBlock(m, *movie_block, &movie);
  media::Status exported = -1, webm = -1, missing = -1;
  if (movie) {
    exported = testing_support::ExportTo(m, *movie, media::Code("MooV"), dir.File("a.mov"));
    webm = testing_support::ExportTo(m, *movie, media::Code("webm"), dir.File("a.webm"));
    missing = testing_support::ExportTo(m, *movie, media::Code("MooV"), dir.File("none/a.mov"));
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(bad_open, 0);
  EXPECT_EQ(open, 0);
  EXPECT_EQ(exported, 0);
  EXPECT_EQ(webm, 0);
  EXPECT_EQ(missing, media::kDirNotFound);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  bool named = false;
  for (const std::string& line : media::RecentMediaLog())
    named = named || line.find("open(") != std::string::npos;
  EXPECT_TRUE(named) << "the failed open of the output is logged by name";
}

}  // namespace
