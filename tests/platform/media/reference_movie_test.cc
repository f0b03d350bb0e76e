// Reference movies (the edit-list text form) and the local-files-only
// restriction: what resolves, what fails with -2000, and that a reference to
// the network never connects.
#include "platform/media/reference_movie.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "platform/media/ffmpeg_framework.h"
#include "platform/media/media_log.h"
#include "tests/support/media_probe.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_movies.h"

namespace {

using media::Code;
using testing_support::BlockFromString;
using testing_support::OpenMovieFromBlock;
using testing_support::ProbeMedia;
using testing_support::SmallMovieOptions;
using testing_support::TestMovie;

// A loopback listener that records whether anything connected.
class Listener {
 public:
  // The port in the address stays zero, so the kernel picks a free one at bind, and getsockname
  // reads it back for the tests to build their URLs. A fixed port could clash with another process
  // or a parallel run.
  Listener() {
    // Non-blocking, so that accept in Connected returns at once when nobody has called. With a
    // blocking socket the expected outcome, no connection, would hang the test.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 4) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ADD_FAILURE() << "cannot listen on the loopback";
    }
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { close(fd_); }
  int port() const { return port_; }
  // The kernel completes connections into the listen backlog by itself, so nothing has to be
  // accepting while a movie is being opened; a visit made earlier is still found here. Each call
  // takes one connection off the queue, so a second call can answer false after a first answered
  // true.
  bool Connected() const {
    const int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return false;
    close(c);
    return true;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Shell-style quoting: inside single quotes nothing can be escaped, so an apostrophe closes the
// quote, adds an escaped one and opens the quote again. For example, it's becomes 'it'\''s'.
std::string Quote(const std::string& path) {
  std::string out = "'";
  for (char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class ReferenceMovieTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before anything is opened, so each test in this fixture runs with the restriction
    // already in force on m_.
    testing_support::EnterLocalOnly(m_);
    // A private copy: one test removes it.
    source_ = dir_.File("it's a source.mov");
    std::filesystem::copy_file(TestMovie(SmallMovieOptions()), source_);
  }
  // Opens a reference from memory, either script text or the bytes of a .mov. The block is kept in
  // blocks_ until the fixture is destroyed, which is after the movies local to a test body are
  // gone, so a movie that still reads from its block finds it there.
  media::Status Open(const std::string& text, std::unique_ptr<media::Movie>* movie) {
    blocks_.push_back(BlockFromString(text));
    return OpenMovieFromBlock(m_, *blocks_.back(), movie);
  }

  // Declared first and so destroyed last: the blocks and the temporary directory go before it.
  media::FfmpegMedia m_;
  testing_support::TempDir dir_;
  std::string source_;
  std::vector<std::unique_ptr<media::MemoryBlock>> blocks_;
};

TEST_F(ReferenceMovieTest, SegmentsOfLocalFiles) {
  const std::string file_line = "file " + Quote(source_) + "\n";
  std::unique_ptr<media::Movie> movie;
  ASSERT_EQ(Open("ffconcat version 1.0\n" + file_line + "# twice\n\n" + file_line, &movie), 0)
      << testing_support::MediaLogText();
  // The source lasts one second and is named twice, so the segments add up to two. The tolerance
  // is in time values, not seconds.
  EXPECT_NEAR(double(m_.GetMovieDuration(*movie)), 2.0 * media::kTimeValuesPerSecond, 12);
  EXPECT_EQ(m_.GetMovieBox(*movie).right, 160);

  std::unique_ptr<media::Movie> part;
  // Two spellings of a time, plain seconds and minutes:seconds, and both count within the file:
  // 0.75 - 0.25 leaves half a second.
  ASSERT_EQ(Open("ffconcat version 1.0\n" + file_line + "inpoint 0.25\noutpoint 00:00.75\n", &part), 0)
      << testing_support::MediaLogText();
  EXPECT_NEAR(double(m_.GetMovieDuration(*part)), 0.5 * media::kTimeValuesPerSecond, 6);

  const std::string out = dir_.File("joined.mov");
  ASSERT_EQ(testing_support::ExportTo(m_, *movie, Code("MooV"), out), 0) << testing_support::MediaLogText();
  const testing_support::MediaProbe p = ProbeMedia(out);
  // Two passes over a source of 30 frames.
  EXPECT_EQ(p.video_frames, 60);
  EXPECT_NEAR(p.duration_s, 2.0, 0.07);
}

// The flattened reference holds its media: it plays with the source gone.
TEST_F(ReferenceMovieTest, FlattenWritesASelfContainedMovie) {
  std::unique_ptr<media::Movie> movie;
  ASSERT_EQ(Open("ffconcat version 1.0\nfile " + Quote(source_) + "\nfile " + Quote(source_) + "\n", &movie),
            0);
  std::unique_ptr<media::DataRef> ref;
  media::FourCC type;
  const std::string out = dir_.File("flat.mov");
  ASSERT_EQ(m_.NewDataRefFromPath(out, 0, 0, &ref, &type), 0);
  std::unique_ptr<media::Movie> flat = m_.FlattenMovieToDataRef(*movie, 0x41, *ref, type, 0, -1, 0);
  ASSERT_TRUE(flat) << testing_support::MediaLogText();
  // The removal has to sit between the flatten and the probe. Probed earlier, an output that
  // merely pointed at the source would pass as well.
  std::filesystem::remove(source_);
  const testing_support::MediaProbe p = ProbeMedia(out);
  ASSERT_TRUE(p.ok);
  EXPECT_TRUE(p.moov_before_mdat);
  EXPECT_EQ(p.video_frames, 60);
  EXPECT_EQ(p.decode_errors, 0);
}

TEST_F(ReferenceMovieTest, UnresolvableReferences) {
  const std::string dir = dir_.path();
  // The text is only the body of a script; the loop below puts the header line in front of it.
  // Well-formed scripts whose file cannot be used expect kCannotResolveDataRef, while a script
  // with bad directives, times or no file at all expects kNotAMovie. One good segment does not
  // save a script: the ftp case starts with a file that resolves.
  struct Case {
    std::string text;
    media::Status status;
  } cases[] = {
      {"file " + Quote(dir + "/missing.mov") + "\n", media::kCannotResolveDataRef},
      {"file 'relative.mov'\n", media::kCannotResolveDataRef},
      {"file " + Quote("file:" + source_) + "\n", media::kCannotResolveDataRef},
      {"file " + Quote(dir) + "\n", media::kCannotResolveDataRef},
      {"file '/dev/zero'\n", media::kCannotResolveDataRef},
      {"file " + Quote(source_) + "\nfile 'ftp://127.0.0.1/x.mov'\n", media::kCannotResolveDataRef},
      // Only the directives a reference needs are taken.
      {"file " + Quote(source_) + "\noption protocol_whitelist http\n", media::kNotAMovie},
      {"inpoint 1\n", media::kNotAMovie},
      {"", media::kNotAMovie},
      {"file " + Quote(source_) + "\ninpoint 0.5\noutpoint 0.25\n", media::kNotAMovie},
      {"file " + Quote(source_) + "\ninpoint soon\n", media::kNotAMovie},
      // A segment's times count on one time line: the file's or the movie's.
      {"file " + Quote(source_) + "\nfrom 0.5\noutpoint 1\n", media::kNotAMovie},
      {"file " + Quote(source_) + "\nduration 1\nto 1\n", media::kNotAMovie},
      {"file " + Quote(source_) + "\nfrom 0.5\nto 0.5\n", media::kNotAMovie},
      {"file " + Quote(source_) + "\nfrom 60\n", media::kNotAMovie},  // past its end
  };
  for (const Case& c : cases) {
    // Fresh in each round, so the null check below speaks for this case alone.
    std::unique_ptr<media::Movie> movie;
    EXPECT_EQ(Open("ffconcat version 1.0\n" + c.text, &movie), c.status) << c.text;
    EXPECT_FALSE(movie);
  }
}

// With the restriction set, a reference to the network fails with -2000
// before any connection: the listener sees nobody.
TEST_F(ReferenceMovieTest, NetworkReferencesNeverConnect) {
  Listener listener;
  const std::string url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/movie.mp4";
  // The playlist names the same listener, so following its entry would show up as a connection
  // too.
  const std::string playlist =
      "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n" + url + "\n#EXT-X-ENDLIST\n";
  std::unique_ptr<media::Movie> movie;
  EXPECT_EQ(Open("ffconcat version 1.0\nfile '" + url + "'\n", &movie), media::kCannotResolveDataRef)
      << testing_support::MediaLogText();
  EXPECT_FALSE(movie);
  // A playlist is no reference form of ours; it must fail all the same.
  EXPECT_NE(Open(playlist, &movie), 0);
  EXPECT_FALSE(movie);
  // Asked last, so that it covers both opens above.
  EXPECT_FALSE(listener.Connected());
}

// The .mov form: tracks whose data references name another local file.
TEST_F(ReferenceMovieTest, MovieWithExternalDataReferences) {
  const std::string reference = dir_.File("reference.mov");
  // The first argument supplies the tracks and the second is the path written into their data
  // references. Here they are the same file; the loop at the end of this test sets them apart.
  ASSERT_TRUE(testing_support::WriteExternalReferenceMovie(source_, source_, reference));
  ASSERT_LT(testing_support::ReadFileOrEmpty(reference).size(), 10000u) << "no media of its own";
  std::unique_ptr<media::Movie> movie;
  ASSERT_EQ(Open(testing_support::ReadFileOrEmpty(reference), &movie), 0) << testing_support::MediaLogText();
  EXPECT_NEAR(double(m_.GetMovieDuration(*movie)), double(media::kTimeValuesPerSecond), 6);
  EXPECT_EQ(m_.GetMovieBox(*movie).right, 160);
  const std::string out = dir_.File("exported.mov");
  ASSERT_EQ(testing_support::ExportTo(m_, *movie, Code("MooV"), out), 0) << testing_support::MediaLogText();
  EXPECT_EQ(ProbeMedia(out).video_frames, 30);

  std::unique_ptr<media::DataRef> ref;
  media::FourCC type;
  const std::string flat = dir_.File("flat.mov");
  ASSERT_EQ(m_.NewDataRefFromPath(flat, 0, 0, &ref, &type), 0);
  ASSERT_TRUE(m_.FlattenMovieToDataRef(*movie, 0x41, *ref, type, 0, -1, 0))
      << testing_support::MediaLogText();
  std::filesystem::remove(source_);
  const testing_support::MediaProbe p = ProbeMedia(flat);
  EXPECT_EQ(p.video_frames, 30);
  EXPECT_GT(p.audio_samples, 47000);
  EXPECT_EQ(p.decode_errors, 0);

  // Now that the referenced file is gone, and for paths that are not
  // absolute, the reference cannot be resolved.
  for (const std::string& target : {source_, std::string("relative.mov"), std::string("/dev/zero")}) {
    // The tracks now come from the flattened file, because source_ has been removed. Only the
    // target varies, and the reference file is rewritten in each round.
    ASSERT_TRUE(testing_support::WriteExternalReferenceMovie(flat, target, reference));
    EXPECT_EQ(Open(testing_support::ReadFileOrEmpty(reference), &movie), media::kCannotResolveDataRef)
        << target;
  }
}

TEST(ConcatScriptTest, ParsesQuotingAndTimes) {
  testing_support::TempDir dir;
  const std::string path = dir.File("a 'quoted' name.mov");
  // The single byte is no movie, yet the parse below succeeds: parsing a script does not need
  // readable media behind the path.
  ASSERT_TRUE(testing_support::WriteFile(path, "x"));
  // Mixes CRLF and LF line ends, an indented directive and three ways to write a time.
  const std::string text = "ffconcat version 1.0\r\nfile " + Quote(path) +
                           "\r\n  inpoint 1.5\noutpoint 00:00:02.25\nduration 750ms\n";
  std::vector<media::ConcatSegment> segments;
  ASSERT_EQ(
      media::ParseConcatScript(reinterpret_cast<const uint8_t*>(text.data()), text.size(), true, &segments),
      0);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].path, path);
  // Times come out in microseconds: 1.5 gives 1500000, 00:00:02.25 gives 2250000 and 750ms gives
  // 750000. The three agree, since 2.25 - 1.5 = 0.75.
  EXPECT_EQ(segments[0].inpoint_us, 1500000);
  EXPECT_EQ(segments[0].outpoint_us, 2250000);
  EXPECT_EQ(segments[0].duration_us, 750000);
  // What is written back parses to the same segments.
  const std::string again = media::WriteConcatScript(segments);
  std::vector<media::ConcatSegment> reread;
  ASSERT_EQ(
      media::ParseConcatScript(reinterpret_cast<const uint8_t*>(again.data()), again.size(), true, &reread),
      0);
  ASSERT_EQ(reread.size(), 1u);
  // The apostrophes in the name make this check the writer's quoting as well as the parser's.
  EXPECT_EQ(reread[0].path, path);
  EXPECT_EQ(reread[0].inpoint_us, 1500000);
  EXPECT_EQ(reread[0].duration_us, 750000);

  // Both inputs are 21 bytes long and share the first 20; only the last byte differs, a newline
  // here and a digit below. A plain prefix comparison would accept version 1.01 too.
  EXPECT_TRUE(media::IsConcatScript(reinterpret_cast<const uint8_t*>("ffconcat version 1.0\n"), 21));
  EXPECT_FALSE(media::IsConcatScript(reinterpret_cast<const uint8_t*>("ffconcat version 1.01"), 21));
}

}  // namespace
