// The reference text movie-export sends, read back by the media layer's
// own parser: awkward file names survive, trims arrive as in and out points.
#include "host/reference_movie.h"

#include <gtest/gtest.h>

#include "platform/media/reference_movie.h"
#include "tests/support/temp_dir.h"

namespace host {
namespace {

// Takes each name on a round trip: the text must come back as one segment whose path is byte for
// byte the one put in.
TEST(ReferenceMovieTest, AwkwardNamesSurviveTheQuoting) {
  testing_support::TempDir dir;
  // The names hold spaces, single quotes inside and at both ends, a backslash, a semicolon, a hash
  // and a two-byte UTF-8 letter.
  for (const char* name : {"plain.mov", "with space.mov", "it's.mov", "'quoted'.mov", "back\\slash.mov",
                           "semi;colon #hash.mov", "caf\xC3\xA9.mov"}) {
    const std::string path = dir.File(name);
    ASSERT_TRUE(testing_support::WriteFile(path, "x"));
    const std::optional<std::string> text = ReferenceMovieText(path, std::nullopt, std::nullopt);
    ASSERT_TRUE(text) << name;
    std::vector<media::ConcatSegment> segments;
    // A result of 0 means the script parsed; otherwise the whole script is printed so that the
    // quoting can be seen.
    ASSERT_EQ(media::ParseConcatScript(reinterpret_cast<const uint8_t*>(text->data()), text->size(), true,
                                       &segments),
              0)
        << *text;
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].path, path);
    // With no trim given, both points read back as -1, which stays distinct from a real point at
    // 0.
    EXPECT_EQ(segments[0].inpoint_us, -1);
    EXPECT_EQ(segments[0].outpoint_us, -1);
  }
}

// On the file's time line a trim is in and out points, which the concat
// demuxer reads too; on the movie's, from and to.
TEST(ReferenceMovieTest, TrimBecomesInAndOutPointsOrFromAndTo) {
  testing_support::TempDir dir;
  const std::string path = dir.File("m.mov");
  ASSERT_TRUE(testing_support::WriteFile(path, "x"));
  for (TrimTimeLine line : {TrimTimeLine::kFile, TrimTimeLine::kMovie}) {
    const std::optional<std::string> text = ReferenceMovieText(path, 1.25, 62.5, line);
    ASSERT_TRUE(text);
    std::vector<media::ConcatSegment> segments;
    ASSERT_EQ(media::ParseConcatScript(reinterpret_cast<const uint8_t*>(text->data()), text->size(), true,
                                       &segments),
              0)
        << *text;
    ASSERT_EQ(segments.size(), 1u);
    const media::ConcatSegment& s = segments[0];
    const bool on_file = line == TrimTimeLine::kFile;
    EXPECT_EQ(on_file ? s.inpoint_us : s.from_us, 1250000) << *text;
    EXPECT_EQ(on_file ? s.outpoint_us : s.to_us, 62500000) << *text;
    EXPECT_EQ(on_file ? s.from_us : s.inpoint_us, -1) << *text;
    EXPECT_EQ(on_file ? s.to_us : s.outpoint_us, -1) << *text;
  }
}

TEST(ReferenceMovieTest, RefusesWhatTheFormCannotCarry) {
  // A refusal is an empty optional. A path must be absolute, and a newline or tab in it is
  // refused.
  EXPECT_FALSE(ReferenceMovieText("relative.mov", std::nullopt, std::nullopt));
  EXPECT_FALSE(ReferenceMovieText("/tmp/line\nbreak.mov", std::nullopt, std::nullopt));
  EXPECT_FALSE(ReferenceMovieText("/tmp/tab\t.mov", std::nullopt, std::nullopt));
}

}  // namespace
}  // namespace host
