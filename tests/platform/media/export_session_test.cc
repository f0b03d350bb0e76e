// Export sessions: the property-list form, create and perform.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/media/ffmpeg_framework.h"
#include "platform/media/media_log.h"
#include "platform/plist/xml.h"
#include "protocol/job_keys.h"
#include "tests/support/media_probe.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_movies.h"

namespace {

using media::Code;
using testing_support::BlockFromString;
using testing_support::ProbeMedia;
using testing_support::ProgressLog;
using testing_support::SmallMovieOptions;
using testing_support::TestMovie;

// The length is passed along with the pointer, so zero bytes inside a movie do not cut it short.
std::shared_ptr<plist::Data> DataOf(const std::string& bytes) {
  return std::make_shared<plist::Data>(bytes.data(), bytes.size());
}

std::unique_ptr<media::MemoryBlock> Serialise(const plist::Dictionary& d) {
  std::string xml;
  EXPECT_TRUE(plist::WriteXml(d, &xml));
  return BlockFromString(xml);
}

// Each test starts from Session(), changes keys in its own copy, serialises it to XML and hands
// the block to CreateExportSession. The source movie travels inside the property list as bytes,
// while the destination is only a path.
class ExportSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::EnterLocalOnly(m_);
    movie_ = testing_support::ReadFileOrEmpty(TestMovie(SmallMovieOptions()));
    // A fatal failure in SetUp keeps the test body from running, so no test works with an empty
    // movie.
    ASSERT_FALSE(movie_.empty());
  }
  plist::Dictionary Session(const std::string& destination) {
    plist::Dictionary d;
    d.Set(protocol::kSessionSourceMovie, DataOf(movie_));
    d.Set(protocol::kSessionDestination, plist::MakeString(destination));
    return d;
  }

  media::FfmpegMedia m_{&testing_support::SteppingClock};
  testing_support::TempDir dir_;
  std::string movie_;
};

TEST_F(ExportSessionTest, PerformsTheExportItDescribes) {
  const std::string out = dir_.File("session.mp4");
  plist::Dictionary d = Session(out);
  d.Set(protocol::kSessionExporterSubType, plist::Number::SInt64(int64_t(Code("mpg4"))));
  d.Set(protocol::kSessionExporterManufacturer, plist::Number::SInt64(int64_t(media::kExporterManufacturer)));
  d.Set(protocol::kSessionWidth, plist::Number::SInt64(80));
  d.Set(protocol::kSessionHeight, plist::Number::SInt64(60));
  testing_support::SettingsValues v;
  v.temporal = true;
  v.frame_rate = 10;
  std::unique_ptr<media::MemoryBlock> settings = testing_support::MakeExportSettings(v);
  ASSERT_TRUE(settings);
  // The settings go in as opaque bytes copied by length, just like the movie.
  d.Set(protocol::kSessionSettings, std::make_shared<plist::Data>(settings->data(), settings->size()));

  std::unique_ptr<media::MemoryBlock> serialized = Serialise(d);
  std::unique_ptr<media::ExportSession> session = m_.CreateExportSession(*serialized);
  ASSERT_TRUE(session);
  serialized.reset();  // the session keeps what it needs
  ProgressLog log;
  // The address of the log passes through the callback's integer argument, so the log has to
  // outlive this call.
  ASSERT_EQ(m_.PerformExportSession(*session, &ProgressLog::Proc, reinterpret_cast<intptr_t>(&log)), 0)
      << testing_support::MediaLogText();
  const testing_support::MediaProbe p = ProbeMedia(out);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.major_brand, "isom");
  EXPECT_EQ(p.width, 80);
  EXPECT_EQ(p.height, 60);
  // The settings ask for 10 frames per second, so 10 frames stand for one second of movie.
  EXPECT_EQ(p.video_frames, 10);
  ASSERT_GE(log.calls.size(), 2u);
  EXPECT_EQ(log.calls.front().message, media::kProgressOpen);
  EXPECT_EQ(log.calls.back().message, media::kProgressClose);
  // The caller never opened a movie here, so the callback gets null for it on every call, open and
  // close included.
  for (const ProgressLog::Call& c : log.calls) {
    EXPECT_EQ(c.movie, nullptr);
    EXPECT_EQ(c.operation, media::kOperationExport);
  }
}

// Only the source and the destination are required; the exporter defaults
// to MOV.
TEST_F(ExportSessionTest, DefaultsToTheMovieExporter) {
  // The name has no extension, so the MOV result below cannot have been derived from it.
  const std::string out = dir_.File("plain");
  // The serialised block is a temporary that is gone after this statement, before the session is
  // performed.
  std::unique_ptr<media::ExportSession> session = m_.CreateExportSession(*Serialise(Session(out)));
  ASSERT_TRUE(session);
  ASSERT_EQ(m_.PerformExportSession(*session, nullptr, 0), 0) << testing_support::MediaLogText();
  const testing_support::MediaProbe p = ProbeMedia(out);
  EXPECT_EQ(p.major_brand, "qt  ");
  EXPECT_EQ(p.video_codec, "h264");
  EXPECT_EQ(p.width, 160);
}

// These faults are found while the property list is read: creation itself returns null and nothing
// is performed. They cover a relative destination, values of the wrong kind, a missing required
// key, a root that is no dictionary and text that is no property list.
TEST_F(ExportSessionTest, MalformedSessionsAreRefused) {
  auto without = [&](const char* key) {
    plist::Dictionary d = Session(dir_.File("x.mov"));
    d.Remove(key);
    return d;
  };
  plist::Dictionary relative = Session("relative.mov");
  plist::Dictionary wrong_kind = Session(dir_.File("x.mov"));
  // The width is a string here, and it is refused even though its text reads as a number.
  wrong_kind.Set(protocol::kSessionWidth, plist::MakeString("80"));
  plist::Dictionary settings_kind = Session(dir_.File("x.mov"));
  settings_kind.Set(protocol::kSessionSettings, plist::MakeString("none"));
  for (const plist::Dictionary* d : {&relative, &wrong_kind, &settings_kind}) {
    EXPECT_FALSE(m_.CreateExportSession(*Serialise(*d)));
  }
  // The keys are spelled out instead of using the constants. If a constant were renamed, Remove
  // would find nothing, the session would be created and this check would fail.
  EXPECT_FALSE(m_.CreateExportSession(*Serialise(without("SourceMovie"))));
  EXPECT_FALSE(m_.CreateExportSession(*Serialise(without("Destination"))));
  EXPECT_FALSE(m_.CreateExportSession(*BlockFromString("<plist><array/></plist>")));
  EXPECT_FALSE(m_.CreateExportSession(*BlockFromString("no property list")));
}

// Unlike the malformed sessions, these have the right keys and kinds of value, so creation
// succeeds and the fault shows only as the status of the perform call.
TEST_F(ExportSessionTest, PerformFailures) {
  const std::string out = dir_.File("x.mov");
  plist::Dictionary unknown = Session(out);
  unknown.Set(protocol::kSessionExporterSubType, plist::Number::SInt64(int64_t(Code("none"))));
  plist::Dictionary not_movie = Session(out);
  not_movie.Set(protocol::kSessionSourceMovie, DataOf("random bytes"));
  plist::Dictionary bad_settings = Session(out);
  bad_settings.Set(protocol::kSessionSettings, DataOf("not an atom container"));
  plist::Dictionary missing_dir = Session(dir_.File("missing/x.mov"));
  const std::pair<const plist::Dictionary*, media::Status> cases[] = {
      {&unknown, media::kParamErr},
      {&not_movie, media::kNotAMovie},
      {&bad_settings, media::kParamErr},
      {&missing_dir, media::kDirNotFound},
  };
  for (const auto& [d, status] : cases) {
    std::unique_ptr<media::ExportSession> session = m_.CreateExportSession(*Serialise(*d));
    ASSERT_TRUE(session);
    EXPECT_EQ(m_.PerformExportSession(*session, nullptr, 0), status);
    // The first three cases share this path, so a file left by one of them would also fail the
    // cases after it.
    EXPECT_FALSE(testing_support::FileExists(out));
  }
  // Stopped by the callback: -128 and no file.
  std::unique_ptr<media::ExportSession> session = m_.CreateExportSession(*Serialise(Session(out)));
  ProgressLog log;
  log.stop_at = 1;
  EXPECT_EQ(m_.PerformExportSession(*session, &ProgressLog::Proc, reinterpret_cast<intptr_t>(&log)),
            media::kUserCanceled);
  // Checking the whole directory also catches a partial or temporary file under another name, and
  // anything left by the failed cases above.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

}  // namespace
