// Flatten: every track copied without re-encoding into a MOV file with the
// movie header first.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/media/ffmpeg_framework.h"
#include "platform/media/media_log.h"
#include "tests/support/media_probe.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_movies.h"

namespace {

using media::Code;
using testing_support::OpenMovieFromBlock;
using testing_support::ProbedPacket;
using testing_support::ProbeMedia;
using testing_support::ProgressLog;
using testing_support::ReadMemoryBlock;
using testing_support::SmallMovieOptions;
using testing_support::TestMovie;

// Keeps the packets of one stream in their given order. The comparison needs this because two
// containers may interleave the same tracks differently, so packet i of the whole list need not
// match, while packet i within a stream must.
std::vector<ProbedPacket> PacketsOf(const std::vector<ProbedPacket>& all, int stream) {
  std::vector<ProbedPacket> out;
  for (const ProbedPacket& p : all) {
    if (p.stream == stream) out.push_back(p);
  }
  return out;
}

class FlattenTest : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::EnterLocalOnly(m_); }
  // Failures here are EXPECTs, since gtest's ASSERT macros cannot be used in a function that
  // returns a value. A null log leaves the movie's progress callback as it was rather than
  // clearing it, so a caller that wants none after a logged run must remove it first.
  std::unique_ptr<media::Movie> Flatten(media::Movie& movie, const std::string& destination,
                                        ProgressLog* log = nullptr) {
    if (log) m_.SetMovieProgressProc(movie, &ProgressLog::Proc, reinterpret_cast<intptr_t>(log));
    std::unique_ptr<media::DataRef> ref;
    media::FourCC type = 0;
    EXPECT_EQ(m_.NewDataRefFromPath(destination, 0, 0, &ref, &type), 0);
    return m_.FlattenMovieToDataRef(movie, 0x41, *ref, type, Code("RVLX"), -1, int32_t(0x90000000));
  }

  media::FfmpegMedia m_{&testing_support::SteppingClock};
  testing_support::TempDir dir_;
};

// The packets of the copy are those of the source, byte for byte and at the
// same times, from a MOV and from a Matroska source alike.
TEST_F(FlattenTest, CopiesEveryPacketWithTheHeaderFirst) {
  for (const char* extension : {".mov", ".mkv"}) {
    const std::string source = TestMovie(SmallMovieOptions(), extension);
    std::unique_ptr<media::MemoryBlock> block = ReadMemoryBlock(source);
    ASSERT_TRUE(block);
    std::unique_ptr<media::Movie> movie;
    ASSERT_EQ(OpenMovieFromBlock(m_, *block, &movie), 0);
    // The source extension goes into the name, giving flat.mov.mov and flat.mkv.mov, so the second
    // round does not write over the first one's file in the shared directory.
    const std::string out = dir_.File(std::string("flat") + extension + ".mov");
    ProgressLog log;
    std::unique_ptr<media::Movie> flat = Flatten(*movie, out, &log);
    ASSERT_TRUE(flat) << testing_support::MediaLogText();
    EXPECT_EQ(m_.GetMoviesError(), 0);

    const testing_support::MediaProbe in = ProbeMedia(source);
    const testing_support::MediaProbe p = ProbeMedia(out);
    ASSERT_TRUE(p.ok);
    // Proves that the header really had to move: with a source that already had moov in front, a
    // plain copy would pass the check below.
    if (std::string(extension) == ".mov") {
      EXPECT_EQ(testing_support::TopLevelBoxes(source).back(), "moov") << "the source has its header last";
    }
    EXPECT_TRUE(p.moov_before_mdat);
    // A MOV source's index lists every sample: the header goes into room
    // kept for it in front, and the media is written once, where it stays.
    const std::vector<std::string> boxes = testing_support::TopLevelBoxes(out);
    if (std::string(extension) == ".mov") {
      // The clamp to the list's size keeps the range valid when fewer than three boxes are found;
      // the comparison then fails instead of reading past the end.
      EXPECT_EQ(std::vector<std::string>(boxes.begin(), boxes.begin() + std::min<size_t>(3, boxes.size())),
                (std::vector<std::string>{"ftyp", "moov", "free"}));
    }
    EXPECT_EQ(p.container, "mov,mp4,m4a,3gp,3g2,mj2");
    EXPECT_EQ(p.decode_errors, 0);
    for (int stream : {'v', 'a'}) {
      const std::vector<ProbedPacket> want = PacketsOf(in.packets, stream);
      const std::vector<ProbedPacket> got = PacketsOf(p.packets, stream);
      // Must be an ASSERT: the loop below indexes got by want's length.
      ASSERT_EQ(got.size(), want.size()) << extension << " " << char(stream);
      for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].size, want[i].size) << i;
        EXPECT_EQ(got[i].crc, want[i].crc) << i;
        EXPECT_EQ(got[i].key, want[i].key) << i;
        // Times may be rounded when they pass from one container's time scale to another, so a
        // difference of up to 1000 microseconds is accepted. Size, checksum and key flag have no
        // such slack.
        EXPECT_NEAR(double(got[i].pts_us), double(want[i].pts_us), 1000) << i;
      }
    }
    // The returned movie is the flattened file.
    EXPECT_EQ(m_.GetMovieBox(*flat).right, 160);
    EXPECT_NEAR(double(m_.GetMovieDuration(*flat)), double(m_.GetMovieDuration(*movie)), 6);

    // Guards front() and back(), and makes sure that the opening and closing messages are two
    // separate calls.
    ASSERT_GE(log.calls.size(), 2u);
    EXPECT_EQ(log.calls.front().message, media::kProgressOpen);
    EXPECT_EQ(log.calls.back().message, media::kProgressClose);
    EXPECT_EQ(log.calls.back().fraction, media::kFixedOne);
    for (const ProgressLog::Call& c : log.calls) {
      EXPECT_EQ(c.operation, media::kOperationFlatten);
      // The callback is handed the source movie, on which it was set, and not the flattened one
      // that is returned.
      EXPECT_EQ(c.movie, movie.get());
    }
  }
}

TEST_F(FlattenTest, CancelAndErrorsYieldNoMovie) {
  std::unique_ptr<media::MemoryBlock> block = ReadMemoryBlock(TestMovie(SmallMovieOptions()));
  ASSERT_TRUE(block);
  std::unique_ptr<media::Movie> movie;
  ASSERT_EQ(OpenMovieFromBlock(m_, *block, &movie), 0);
  ProgressLog log;
  log.stop_at = 2;
  EXPECT_FALSE(Flatten(*movie, dir_.File("cancelled.mov"), &log));
  EXPECT_EQ(m_.GetMoviesError(), media::kUserCanceled);
  // Neither a partial output nor a temporary file may remain after the cancel.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));

  // The second flatten passes no log, which would leave the cancelling callback in place. It is
  // removed so that the missing directory is the only reason to fail.
  m_.SetMovieProgressProc(*movie, nullptr, 0);
  EXPECT_FALSE(Flatten(*movie, dir_.File("missing/flat.mov")));
  EXPECT_EQ(m_.GetMoviesError(), media::kDirNotFound);
  // No Enter() comes between the two failures, so the sticky register still holds the first one
  // while the current error has moved on to the second.
  EXPECT_EQ(m_.GetMoviesStickyError(), media::kUserCanceled);
}

}  // namespace
