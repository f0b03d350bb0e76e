// The edit-list text form read without FFmpeg: its words and times must
// read as FFmpeg's concat demuxer reads them, since the script the layer
// writes anew from them is read by that demuxer.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/mem.h>
#include <libavutil/parseutils.h>
}

#include "platform/media/reference_movie.h"
#include "tests/support/temp_dir.h"

namespace {

// The status travels with the segments so that a test can check it before it indexes the list,
// which may be empty after a failed parse.
struct ParsedScript {
  media::Status status;
  std::vector<media::ConcatSegment> segments;
};

ParsedScript Parse(const std::string& text) {
  ParsedScript p;
  p.status =
      media::ParseConcatScript(reinterpret_cast<const uint8_t*>(text.data()), text.size(), true, &p.segments);
  return p;
}

// The time as the concat demuxer takes it, or -1 where ours must refuse it
// (malformed, or negative).
int64_t FfmpegTime(const std::string& word) {
  // av_get_token removes quotes and backslashes, stops at the first unquoted blank or line end,
  // and returns an allocated string that must go back through av_free.
  const char* cursor = word.c_str();
  char* token = av_get_token(&cursor, " \t\r\n");
  int64_t us = -1;
  // The order guards each step: the token is tested for null and for being empty before it is
  // parsed, and us is compared only after a successful parse. The last argument of 1 reads the
  // text as a duration, not as a date.
  if (!token || !*token || av_parse_time(&us, token, 1) < 0 || us < 0) us = -1;
  av_free(token);
  return us;
}

TEST(ReferenceScriptTest, TimesReadAsFfmpegReadsThem) {
  testing_support::TempDir dir;
  const std::string path = dir.File("m.mov");
  ASSERT_TRUE(testing_support::WriteFile(path, "x"));
  // FFmpeg itself supplies the expected value for each word, so no table of results is kept here.
  // The words go into the script as they stand, with any quotes or backslashes being part of the
  // input.
  for (const std::string time : {"1.5",
                                 "00:01.5",
                                 "1:02:03",
                                 "123:04:05.25",
                                 "1500ms",
                                 "1.5ms",
                                 "250us",
                                 "2.5us",
                                 "2s",
                                 "0",
                                 "0.1234567",
                                 "'1.5'",
                                 "1\\.5",
                                 "-0",
                                 "007",
                                 "-1",
                                 "1:60",
                                 "60:00",
                                 "1:2",
                                 "1:2:3:4",
                                 "abc",
                                 "1.5x",
                                 "1.5 s",
                                 ".5",
                                 "5.",
                                 "1e3",
                                 "+5",
                                 "99999999999999999999",
                                 "9223372036854775807us"}) {
    SCOPED_TRACE(time);
    const ParsedScript p = Parse("ffconcat version 1.0\nfile '" + path + "'\ninpoint " + time + "\n");
    const int64_t expected = FfmpegTime(time);
    // The word "1.5 s" has to be named because FfmpegTime stops at the blank and returns 1500000,
    // although the script line as a whole is refused. A negative expectation covers malformed
    // words and times below zero, such as -1.
    if (expected < 0 || time == "1.5 s" || time == "+5") {
      // A second word after the time is refused by both; FFmpeg's reader
      // also takes a sign we do not.
      EXPECT_EQ(p.status, media::kNotAMovie);
    } else {
      // This has to stop the test on failure, since the next line indexes the first segment.
      ASSERT_EQ(p.status, 0);
      EXPECT_EQ(p.segments[0].inpoint_us, expected);
    }
  }
}

TEST(ReferenceScriptTest, WordsUnquoteAsFfmpegUnquotesThem) {
  testing_support::TempDir dir;
  for (const std::string name : {"plain", "with space", "it's", "back\\slash", "tab\tin it", "end blank "}) {
    SCOPED_TRACE(name);
    const std::string path = dir.File(name);
    ASSERT_TRUE(testing_support::WriteFile(path, "x"));
    // Written by our writer, and by hand with backslashes outside quotes.
    std::string escaped;
    // A backslash goes before each character, not just the special ones, so it's becomes \i\t\'\s
    // and must still read back as it's.
    for (char c : path) escaped += std::string("\\") + c;
    for (const std::string& text : {media::WriteConcatScript({media::ConcatSegment{path}}),
                                    "ffconcat version 1.0\nfile " + escaped + "\n"}) {
      const ParsedScript p = Parse(text);
      ASSERT_EQ(p.status, 0) << text;
      EXPECT_EQ(p.segments[0].path, path);
      // The offset of 5 is the length of "file " and puts the cursor on the first character of the
      // word. FFmpeg's tokenizer then reads the same bytes our parser has just read, and both must
      // arrive at the path.
      const size_t at = text.find("file ") + 5;
      const char* cursor = text.c_str() + at;
      char* token = av_get_token(&cursor, " \t\r\n");
      EXPECT_EQ(std::string(token), path);
      av_free(token);
    }
  }
}

TEST(ReferenceScriptTest, WrittenTimesKeepEveryMicrosecond) {
  testing_support::TempDir dir;
  const std::string path = dir.File("m.mov");
  ASSERT_TRUE(testing_support::WriteFile(path, "x"));
  // The values are the inpoint, outpoint and duration in microseconds. The last is one hour, two
  // minutes, three seconds and one microsecond, too large for a signed 32-bit integer.
  media::ConcatSegment s{path, 1, 62500000, 3723000001};
  const std::string text = media::WriteConcatScript({s});
  // Times are written as plain seconds without trailing zeros: 62500000 becomes 62.5, not
  // 62.500000 or 00:01:02.5, and a single microsecond keeps its six decimals.
  EXPECT_NE(text.find("inpoint 0.000001\noutpoint 62.5\nduration 3723.000001\n"), std::string::npos) << text;
  const ParsedScript p = Parse(text);
  ASSERT_EQ(p.status, 0);
  EXPECT_EQ(p.segments[0].inpoint_us, 1);
  EXPECT_EQ(p.segments[0].outpoint_us, 62500000);
  EXPECT_EQ(p.segments[0].duration_us, 3723000001);
}

}  // namespace
