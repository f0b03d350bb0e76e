// The parent's frame codec: what FrameWriter encodes, FrameReader decodes,
// however the bytes are cut up on the way.
#include "host/frame_reader.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host/frame_writer.h"
#include "protocol/message_keys.h"
#include "tests/support/link_pair.h"

namespace {

using testing_support::Describe;
using testing_support::MakeDict;

// Sends encoded frames through a socket pair into host::FrameReader and compares the decoded
// dictionaries in the text form Describe() gives. A reader keeps the bytes of an unfinished frame
// from one ReadAvailable() call to the next, so it has to stay with one stream. The tests cover
// whole, bad and cut frames, and a stream that closes in the middle of one.
std::string FrameOf(const plist::Dictionary& message) {
  std::string frame;
  EXPECT_TRUE(host::EncodeFrame(message, &frame));
  return frame;
}

class SocketPair {
 public:
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0); }
  ~SocketPair() {
    close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
  }
  int reader() const { return fds_[0]; }
  void Write(const std::string& bytes) {
    // Nothing reads while this writes, so the bytes must fit in the socket's buffer or the test
    // would block here.
    ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  void CloseWriter() {
    close(fds_[1]);
    // Tells the destructor that this end is closed; closing the number again could hit a
    // descriptor opened since.
    fds_[1] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

TEST(FrameReaderTest, WhatTheWriterEncodesIsReadBackInOrder) {
  const auto progress = MakeDict({{protocol::kProgressKey, plist::Number::Float32(0.5f)}});
  const auto error = MakeDict({{protocol::kErrorCodeKey, plist::Number::SInt32(-50)}});
  const std::string two = FrameOf(*progress) + FrameOf(*error);
  struct Case {
    const char* name;
    std::string bytes;
    size_t messages;
    size_t bad;
    std::string described;
  };
  std::string empty_body;
  // EncodeFrame() takes a dictionary, so the bad bodies are framed directly.
  host::AppendFrame("", &empty_body);
  std::string not_a_dictionary;
  host::AppendFrame("<?xml version=\"1.0\"?><plist version=\"1.0\"><string>x</string></plist>",
                    &not_a_dictionary);
  const Case cases[] = {
      {"two frames in one write", two, 2, 0, "{progress=r:0.5}\n{errorCode=-50}\n"},
      {"an empty body is skipped", empty_body + FrameOf(*error), 1, 1, "{errorCode=-50}\n"},
      {"a body that is not a dictionary is skipped", not_a_dictionary + FrameOf(*error), 1, 1,
       "{errorCode=-50}\n"},
      {"half a frame waits", two.substr(0, two.size() - 3), 1, 0, "{progress=r:0.5}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    pair.Write(c.bytes);
    host::FrameReader reader;
    std::vector<plist::DictionaryPtr> messages;
    // A bad frame is counted and passed over, and the good one behind it is still delivered. A
    // frame 3 bytes short counts as pending, not bad.
    EXPECT_EQ(reader.ReadAvailable(pair.reader(), &messages), host::FrameReader::Result::kFrames);
    EXPECT_EQ(messages.size(), c.messages);
    EXPECT_EQ(reader.bad_frames(), c.bad);
    EXPECT_EQ(Describe(messages), c.described);
  }
}

TEST(FrameReaderTest, AFrameCutAtEveryByteIsReadOnceWhole) {
  const std::string frame = FrameOf(*MakeDict({{protocol::kStatusKey, plist::MakeString("ExportState")}}));
  SocketPair pair;
  host::FrameReader reader;
  std::vector<plist::DictionaryPtr> messages;
  for (size_t i = 0; i < frame.size(); ++i) {
    pair.Write(frame.substr(i, 1));
    reader.ReadAvailable(pair.reader(), &messages);
    ASSERT_EQ(messages.size(), i + 1 == frame.size() ? 1u : 0u) << "after byte " << i;
  }
  EXPECT_EQ(reader.pending_bytes(), 0u);
  EXPECT_EQ(Describe(messages), "{status=ExportState}\n");
}

TEST(FrameReaderTest, ClosedMidFrameReportsTheFramesBeforeIt) {
  const std::string frame = FrameOf(*MakeDict({{protocol::kLogKey, plist::MakeString("x")}}));
  SocketPair pair;
  // One whole frame and the first 6 bytes of another: one message is expected, and 6 bytes are
  // left pending.
  pair.Write(frame + frame.substr(0, 6));
  pair.CloseWriter();
  host::FrameReader reader;
  std::vector<plist::DictionaryPtr> messages;
  // The end of the stream may show on a later read than the data.
  bool closed = false;
  // Three reads at most, so a close that is not reported fails the test instead of looping
  // forever.
  for (int i = 0; i < 3 && !closed; ++i) {
    closed = reader.ReadAvailable(pair.reader(), &messages) == host::FrameReader::Result::kClosed;
  }
  EXPECT_TRUE(closed);
  EXPECT_EQ(Describe(messages), "{log=x}\n");
  EXPECT_EQ(reader.pending_bytes(), 6u);
}

}  // namespace
