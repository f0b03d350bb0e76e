// The link, the messages and the cancellation checks, in-process over a
// socket pair.
#include "agent_link/link.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "agent_link/messages.h"
#include "agent_link/resources.h"
#include "export/jobs.h"
#include "platform/plist/xml.h"
#include "protocol/job_keys.h"
#include "protocol/message_keys.h"
#include "tests/support/link_pair.h"
#include "tests/support/temp_dir.h"

namespace {

using plist::MakeString;
using plist::Number;
using testing_support::Describe;
using testing_support::Frame;
using testing_support::LinkPair;
using testing_support::MakeDict;

// A dictionary that cannot be written fails the test but does not stop it, so the caller goes on
// with whatever text is in xml.
std::string Body(const plist::Dictionary& d) {
  std::string xml;
  EXPECT_TRUE(plist::WriteXml(d, &xml));
  return xml;
}

TEST(LinkTest, ReceivesWholeFramesOneAtATime) {
  LinkPair link;
  link.Send(*MakeDict({{"a", MakeString("1")}}));
  link.Send(*MakeDict({{"b", MakeString("2")}}));
  // Both frames are already queued, so this read must stop at the end of the first; bytes taken
  // beyond it would leave the poll below without a whole second frame.
  auto first = SBRecvDictionary(gSocket, true);
  auto second = SBRecvDictionary(gSocket, false);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(Describe(*first), "a=1");
  EXPECT_EQ(Describe(*second), "b=2");
  EXPECT_EQ(SBRecvDictionary(gSocket, false), nullptr);  // nothing pending
  EXPECT_FALSE(gReadFail);
}

TEST(LinkTest, AssemblesAFrameThatArrivesInPieces) {
  LinkPair link;
  const std::string frame = Frame(Body(*MakeDict({{"status", MakeString("ExportState")}})));
  // The first byte alone makes a poll read the rest with blocking reads.
  link.SendRaw(frame.substr(0, 1));
  std::thread rest([&] {
    usleep(20000);
    // Bytes 1 to 5 finish the four-byte length and bring two bytes of the body, so the reader
    // meets a gap inside the length and another inside the body.
    link.SendRaw(frame.substr(1, 5));
    usleep(20000);
    link.SendRaw(frame.substr(6));
  });
  auto message = SBRecvDictionary(gSocket, false);
  // Joined before the assertion, because a failed ASSERT returns at once and destroying a joinable
  // thread ends the process.
  rest.join();
  ASSERT_TRUE(message);
  EXPECT_EQ(Describe(*message), "status=ExportState");
}

// One malformed input and the flag expected after it. close_after is set where the bytes stop
// short of a whole frame: with the parent's end still open, a blocking read would wait for the
// rest forever. read_fail separates a stream that broke off from a complete frame whose body is
// unusable.
struct BadFrame {
  const char* name;
  std::string bytes;
  bool close_after;
  bool read_fail;
};

// GoogleTest finds this by its name and prints the case's name with it instead of dumping the
// struct's bytes.
void PrintTo(const BadFrame& b, std::ostream* os) { *os << b.name; }

class BadFrameTest : public testing::TestWithParam<BadFrame> {};

TEST_P(BadFrameTest, YieldsNullWithTheRightFlag) {
  LinkPair link;
  link.SendRaw(GetParam().bytes);
  if (GetParam().close_after) link.CloseParent();
  EXPECT_EQ(SBRecvDictionary(gSocket, true), nullptr);
  EXPECT_EQ(gReadFail, GetParam().read_fail);
}

// Well-formed XML and a valid property list, so the only thing wrong with it is that its root is
// not a dictionary.
const std::string kArrayBody =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><array/></plist>";

// The first four frames are complete, so only their content is refused and gReadFail stays false.
// The others end early: ShortBody announces 0x00000100, or 256 bytes, and delivers 100; HugeLength
// announces 4294967295 and delivers 3. Strings holding zero bytes are given an explicit size,
// since a plain literal would end at the first zero.
INSTANTIATE_TEST_SUITE_P(
    Frames, BadFrameTest,
    testing::Values(BadFrame{"EmptyBody", Frame(""), false, false},
                    BadFrame{"NotXml", Frame("hello"), false, false},
                    BadFrame{"NotADictionary", Frame(kArrayBody), false, false},
                    BadFrame{"PlistWithoutValue", Frame("<plist version=\"1.0\">  </plist>"), false, false},
                    BadFrame{"ClosedBeforeLength", "", true, true},
                    BadFrame{"ShortLength", std::string("\0\0", 2), true, true},
                    BadFrame{"ShortBody", std::string("\0\0\1\0", 4) + std::string(100, 'x'), true, true},
                    BadFrame{"HugeLength", std::string("\xff\xff\xff\xff", 4) + "abc", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A signal that ends the wait for the rest of a frame early (a handler
// installed without SA_RESTART; a stop and continue does the same to a
// blocked receive) ends neither the read nor the frame.
TEST(LinkTest, ReadGoesOnAfterASignal) {
  LinkPair link;
  struct sigaction action = {}, old = {};
  // The handler does nothing but must exist: the default action of SIGUSR1 would end the test
  // process.
  action.sa_handler = [](int) {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);
  const std::string frame = Frame(Body(*MakeDict({{"status", MakeString("ExportState")}})));
  link.SendRaw(frame.substr(0, 10));  // the length and the start of the body
  // Written by the reader thread and looked at here only after join, so it needs no lock; done is
  // atomic because the loop below reads it while the thread runs.
  plist::DictionaryPtr message;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    message = SBRecvDictionary(gSocket, true);
    done = true;
  });
  // One signal could arrive before the reader blocks, so up to 50 are sent about a millisecond
  // apart. The loop stops early if the read has returned.
  for (int i = 0; i < 50 && !done; ++i) {
    pthread_kill(reader.native_handle(), SIGUSR1);
    usleep(1000);
  }
  link.SendRaw(frame.substr(10));
  reader.join();
  sigaction(SIGUSR1, &old, nullptr);
  ASSERT_TRUE(message);
  EXPECT_EQ(Describe(*message), "status=ExportState");
  EXPECT_FALSE(gReadFail);
}

// The frame is whole although its XML is never closed, so this counts as a bad body and not as a
// read failure. With 100000 open arrays, a parser that recursed without a limit could exhaust the
// stack instead of returning null.
TEST(LinkTest, DeeplyNestedBodyIsAParseFailure) {
  LinkPair link;
  std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>k</key>";
  for (int i = 0; i < 100000; ++i) xml += "<array>";
  link.SendRaw(Frame(xml));
  EXPECT_EQ(SBRecvDictionary(gSocket, true), nullptr);
  EXPECT_FALSE(gReadFail);
}

TEST(LinkTest, ClosedLinkFailsBothKindsOfReceive) {
  LinkPair link;
  link.CloseParent();
  EXPECT_EQ(SBRecvDictionary(gSocket, false), nullptr);  // end of stream is "pending"
  EXPECT_TRUE(gReadFail);
}

// Writing to a socket whose other end is closed raises SIGPIPE by default, which would end the
// process; each of these calls has to return, leaving only gWriteFail set.
TEST(LinkTest, SendAfterTheParentHasGoneOnlySetsTheFlag) {
  LinkPair link;
  link.CloseParent();
  SBUpdateStatus(protocol::kExportState, -1.0f, -1);
  SBSetProgress(0.5f, 12);
  SBSendError(-50);
  SBLog("x");
  SBReleaseResource("CPU");
  EXPECT_TRUE(gWriteFail);
  EXPECT_FALSE(gReadFail);
}

// The byte 0xff cannot occur in UTF-8. EXPECT_EXIT runs the block in a child process, so the link
// is built there too, and the empty pattern accepts any error output; the exit status decides.
TEST(LinkTest, UnserialisableMessageEndsTheProcessBeforeSending) {
  EXPECT_EXIT(
      {
        LinkPair link;
        SBUpdateStatus(std::string("bad \xff utf-8"), 0.0f, -1);
      },
      testing::ExitedWithCode(252), "");
}

TEST(MessagesTest, EachMessageHasExactlyItsKeysAndKinds) {
  LinkPair link;
  SBUpdateStatus(protocol::kExportState, -1.0f, -1);
  SBSetProgress(0.5f, 12);
  // The offset is 2^32 + 5 = 4294967301, which would come out as 5 if it were cut to 32 bits on
  // the way.
  SBUpdateStatusOffsetLength("S", (int64_t(1) << 32) + 5, 7, -1);
  SBSendError(-128);
  SBSendErrorMessage(-50, "why");
  SBLog("line");
  EXPECT_EQ(Describe(link.Drain()),
            "{operation=-1, progress=r:-1, status=ExportState}\n"
            "{operation=12, progress=r:0.5}\n"
            "{length=7, offset=4294967301, operation=-1, status=S}\n"
            "{errorCode=-128}\n"
            "{errorCode=-50, errorMessage=why}\n"
            "{log=line}\n");
  EXPECT_FALSE(gWriteFail);
}

TEST(MessagesTest, FramesCarryTheBigEndianLength) {
  LinkPair link;
  SBSendError(-128);
  const std::string raw = link.DrainRaw();
  ASSERT_GE(raw.size(), 4u);
  const auto* p = reinterpret_cast<const uint8_t*>(raw.data());
  // Each byte is widened before its shift, as a uint8_t promotes to int and a high first byte
  // shifted by 24 would overflow it. The length counts the body alone, hence the 4 added for the
  // prefix.
  EXPECT_EQ((size_t(p[0]) << 24 | size_t(p[1]) << 16 | size_t(p[2]) << 8 | p[3]) + 4, raw.size());
  EXPECT_EQ(raw.find("<real>"), std::string::npos);
  EXPECT_NE(raw.find("<integer>-128</integer>"), std::string::npos);
}

// The fraction is fixed point with 0x10000 as one, so 0x8000 is reported as 0.5. Once a cancel has
// been read, each call returns -128 and sends no progress, the second one with no further cancel
// frame to read.
TEST(ProgressTest, ReportsTheFractionOrStops) {
  LinkPair link;
  EXPECT_EQ(ExportProgress(nullptr, 1, 12, 0x8000, 0), 0);
  EXPECT_EQ(ExportProgress(nullptr, 1, int16_t(-2), 0x10000, 0), 0);
  EXPECT_EQ(Describe(link.Drain()), "{operation=12, progress=r:0.5}\n{operation=-2, progress=r:1}\n");
  link.SendCancel();
  EXPECT_EQ(ExportProgress(nullptr, 1, 12, 0x9000, 0), -128);
  EXPECT_EQ(ExportProgress(nullptr, 1, 12, 0xA000, 0), -128);
  EXPECT_TRUE(link.Drain().empty());
}

TEST(CancelTest, FrameWithoutCancelIsConsumedAndIgnored) {
  LinkPair link;
  link.Send(plist::Dictionary());
  link.SendCancel(0);
  EXPECT_FALSE(SBCheckForCancel());
  EXPECT_FALSE(SBCheckForCancel());
  EXPECT_FALSE(SBCheckForCancel());  // nothing pending
  EXPECT_EQ(gCanceled, 0);
}

// The second frame is the witness: had the repeated check read the link, nothing would be left for
// the receive at the end.
TEST(CancelTest, CancelSticksWithoutReadingTheLinkAgain) {
  LinkPair link;
  link.SendCancel(1);
  link.Send(*MakeDict({{"left", MakeString("alone")}}));
  EXPECT_TRUE(SBCheckForCancel());
  EXPECT_EQ(gCanceled, 1);
  EXPECT_TRUE(SBCheckForCancel());
  // The second frame is still there.
  auto left = SBRecvDictionary(gSocket, false);
  ASSERT_TRUE(left);
  EXPECT_EQ(Describe(*left), "left=alone");
}

// A lost parent stops the work just as a cancel does, but gCanceled stays 0, so the two causes can
// still be told apart.
TEST(CancelTest, ClosedLinkReportsCancel) {
  LinkPair link;
  link.CloseParent();
  EXPECT_TRUE(SBCheckForCancel());
  EXPECT_TRUE(gReadFail);
  EXPECT_EQ(gCanceled, 0);
}

// A parent's answer to a resource request and what must follow from it. canceled is the expected
// gCanceled, which is 1 for any non-zero number and not the number sent.
struct Reply {
  const char* name;
  plist::DictionaryPtr reply;
  bool granted;
  int32_t canceled;
};

void PrintTo(const Reply& r, std::ostream* os) { *os << r.name; }

class ResourceReplyTest : public testing::TestWithParam<Reply> {};

TEST_P(ResourceReplyTest, DecidesByCancelOnly) {
  LinkPair link;
  // Queued before the request is made, because the request waits for its answer on this same
  // thread.
  link.Send(*GetParam().reply);
  EXPECT_EQ(SBRequestResource("CPU"), GetParam().granted);
  EXPECT_EQ(gCanceled, GetParam().canceled);
  EXPECT_FALSE(gReadFail);
  EXPECT_EQ(Describe(link.Drain()), "{requestResource=CPU}\n");
  EXPECT_EQ(SBCheckForCancel(), GetParam().canceled != 0);
}

// A request is granted unless the reply holds a non-zero number under Cancel; a missing key, a
// zero or a string all grant it. 2^63 also lies outside the signed 64-bit range.
INSTANTIATE_TEST_SUITE_P(
    Replies, ResourceReplyTest,
    testing::Values(
        Reply{"Empty", MakeDict({}), true, 0},
        Reply{"CancelZero", MakeDict({{"Cancel", Number::SInt32(0)}}), true, 0},
        Reply{"OtherKeys", MakeDict({{"Grant", Number::SInt32(0)}}), true, 0},
        Reply{"CancelOne", MakeDict({{"Cancel", Number::SInt32(1)}}), false, 1},
        // Non-zero at any width: 2^32 has no bits in the low 32.
        Reply{"CancelTwoTo32", MakeDict({{"Cancel", Number::SInt64(int64_t{1} << 32)}}), false, 1},
        Reply{"CancelUnsigned64", MakeDict({{"Cancel", Number::UInt64(uint64_t{1} << 63)}}), false, 1},
        Reply{"CancelAsString", MakeDict({{"Cancel", MakeString("1")}}), true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResourceTest, ClosedLinkDeniesAndFlagsTheReadFailure) {
  LinkPair link;
  link.CloseParent();
  EXPECT_FALSE(SBRequestResource("CPU"));
  EXPECT_TRUE(gReadFail);
  EXPECT_EQ(gCanceled, 0);
  EXPECT_TRUE(SBCheckForCancel());
}

// A reply that cannot be parsed is not treated like an empty dictionary, which would grant the
// request.
TEST(ResourceTest, UnparsableReplyDeniesWithoutAFlag) {
  LinkPair link;
  link.SendRaw(Frame("garbage"));
  EXPECT_FALSE(SBRequestResource("Network"));
  EXPECT_FALSE(gReadFail);
  EXPECT_EQ(gCanceled, 0);
}

TEST(ResourceTest, FileAndReleaseMessages) {
  LinkPair link;
  // No reply is queued here, so registering a file has to succeed without waiting for the parent.
  EXPECT_TRUE(SBRegisterFile("/tmp/a b.mov"));
  SBUnregisterFile("/tmp/a b.mov");
  SBReleaseResource("CPU");
  EXPECT_EQ(Describe(link.Drain()),
            "{registerFile=/tmp/a b.mov}\n{unregisterFile=/tmp/a b.mov}\n{releaseResource=CPU}\n");
}

TEST(CleanUpTest, DeletesOnlyATemporaryOutput) {
  testing_support::TempDir dir;
  const std::string path = dir.File("out put.mov");  // a blank: deleted by path
  // A null flag leaves the key out altogether. 256 is 0x100, whose low byte is zero, so a flag
  // narrowed to one byte would wrongly keep the file. The file and gParams are made anew in each
  // round, so neither a deletion nor a flag carries over.
  for (const auto& [flag, deleted] :
       std::vector<std::pair<plist::ValuePtr, bool>>{{nullptr, false},
                                                     {Number::SInt32(0), false},
                                                     {Number::SInt32(1), true},
                                                     {Number::SInt32(256), true}}) {
    LinkPair link;
    ASSERT_TRUE(testing_support::WriteFile(path, "x"));
    gParams = MakeDict({{protocol::kExpNameOut, MakeString(path)}});
    if (flag) gParams->Set(protocol::kExpNameOutTemporary, flag);
    testing::internal::CaptureStdout();
    SBCleanUp();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing_support::FileExists(path), !deleted);
    EXPECT_TRUE(link.Drain().empty());
  }
}

TEST(CleanUpTest, ReportsAFailedDeletion) {
  LinkPair link;
  // The directory does not exist, so the deletion fails whatever rights the test runs with.
  gParams = MakeDict({{protocol::kExpNameOut, MakeString("/nonexistent/dir/file.mov")},
                      {protocol::kExpNameOutTemporary, Number::SInt32(1)}});
  testing::internal::CaptureStdout();
  SBCleanUp();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "RCURLDestroyResource error:2\n");
}

}  // namespace
