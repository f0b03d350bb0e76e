// Media jobs through the real agent: real movies made by our generator, sent
// over a real loopback link, and the outputs checked by decoding them.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <filesystem>

#include "platform/media/media.h"
#include "platform/plist/xml.h"
#include "protocol/job_keys.h"
#include "protocol/message_keys.h"
#include "tests/support/agent_harness.h"
#include "tests/support/link_pair.h"
#include "tests/support/media_probe.h"
#include "tests/support/test_movies.h"

namespace {

using media::Code;
using plist::MakeData;
using plist::MakeString;
using plist::Number;
using testing_support::Conversation;
using testing_support::MakeDict;
using testing_support::TempDir;

// Sends jobs to an agent process and checks what comes back: the messages, the exit status and the
// files left in a temporary directory. Job, or a dictionary built in the test, describes the work;
// RunAgentJob or a hand-written receive loop then holds the conversation. SplitProgress takes the
// progress messages out, so that the remaining ones can be compared as exact text in exact order.
// Finished movies are judged by decoding them through ProbeMedia, failed jobs by their last
// message and an empty OutputFiles list. Each test makes its own TempDir, so no files are shared
// between their outputs.
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Only the duration departs from the shared small movie. Tests that must act while an export is
// still running ask for 4 seconds instead of the default one.
std::vector<uint8_t> SmallMovieBytes(double seconds = 1.0) {
  media::TestPatternOptions options = testing_support::SmallMovieOptions();
  options.duration_s = seconds;
  return Bytes(testing_support::ReadFileOrEmpty(testing_support::TestMovie(options)));
}

// The component keys are set whatever the type is, for a flatten too. Callers add further keys to
// the returned dictionary before sending it.
plist::DictionaryPtr Job(const char* type, const std::vector<uint8_t>& movie, const std::string& out,
                         media::FourCC subtype = Code("mpg4")) {
  return MakeDict({{protocol::kExpType, MakeString(type)},
                   {protocol::kExpMovieIn, MakeData(movie)},
                   {protocol::kExpNameOut, MakeString(out)},
                   {protocol::kExpComponentType, Number::SInt32(int32_t(Code("spit")))},
                   {protocol::kExpComponentSubType, Number::SInt32(int32_t(subtype))}});
}

// Files in dir other than the agent's captured output.
std::vector<std::string> OutputFiles(const TempDir& dir) {
  std::vector<std::string> names = testing_support::DirectoryEntries(dir.path());
  // Only these two exact names are dropped, so a temporary file the agent forgot still shows up in
  // the list.
  std::erase_if(names, [](const std::string& n) { return n == "agent.out" || n == "agent.err"; });
  return names;
}

// The messages without the progress messages, and the progress values.
struct Split {
  // One "{...}" line per message, in the order received.
  std::string others;
  // Filled together with operations: the same index in both vectors belongs to the same message.
  std::vector<double> progress;
  std::vector<int64_t> operations;
};
Split SplitProgress(const Conversation& c) {
  Split s;
  for (const auto& m : c.messages) {
    // The size test matters: status messages such as "{operation=-1, progress=r:0,
    // status=ExportState}" carry both keys too, but have three entries and must stay in others.
    if (m->size() == 2 && m->Find(protocol::kProgressKey) && m->Find(protocol::kOperationKey)) {
      double p = 0;
      int64_t op = 0;
      plist::ReadNumber(m->Find(protocol::kProgressKey), &p);
      plist::ReadNumber(m->Find(protocol::kOperationKey), &op);
      s.progress.push_back(p);
      s.operations.push_back(op);
    } else {
      s.others += "{" + testing_support::Describe(*m) + "}\n";
    }
  }
  return s;
}

TEST(AgentExportTest, ExportsWithSizeAndFrameRate) {
  TempDir dir;
  // The bracketed part is a template that the agent fills from the source name, here giving
  // "Trip.mp4".
  auto job = Job("Export", SmallMovieBytes(), dir.File("[[ZRExpSourceName]].mp4"));
  job->Set(protocol::kExpSourceName, MakeString("Trip"));
  job->Set(protocol::kExpWidth, Number::SInt32(80));
  job->Set(protocol::kExpHeight, Number::SInt32(60));
  testing_support::SettingsValues values;
  values.temporal = true;
  values.frame_rate = 30;  // replaced by the job's frame rate
  auto settings = testing_support::MakeExportSettings(values);
  job->Set(protocol::kExpSettings,
           MakeData(std::vector<uint8_t>(settings->data(), settings->data() + settings->size())));
  // Differs from the 30 in the settings on purpose, so that the frame rate probed below shows
  // which of the two was used.
  job->Set(protocol::kExpFrameRate, Number::Float32(15.0f));
  Conversation c = testing_support::RunAgentJob(dir, *job);
  EXPECT_EQ(c.exit_status, 0) << c.err;

  const std::string out = dir.File("Trip.mp4");
  const Split s = SplitProgress(c);
  // Fixes the order around the work: the file is registered only after "CPU" was requested, and
  // unregistered before "CPU" is released. Where the progress messages fell between these is not
  // checked.
  EXPECT_EQ(s.others,
            "{operation=-1, progress=r:-1, status=ExportState}\n{requestResource=CPU}\n"
            "{operation=-1, progress=r:0, status=ExportState}\n{registerFile=" +
                out +
                "}\n"
                "{unregisterFile=" +
                out + "}\n{releaseResource=CPU}\n");
  // Must be fatal: front() and back() below are undefined on an empty vector.
  ASSERT_GE(s.progress.size(), 2u);
  EXPECT_EQ(s.progress.front(), 0.0);
  EXPECT_EQ(s.progress.back(), 1.0);
  EXPECT_TRUE(std::is_sorted(s.progress.begin(), s.progress.end()));
  for (int64_t op : s.operations) EXPECT_EQ(op, 12);

  const testing_support::MediaProbe probe = testing_support::ProbeMedia(out);
  ASSERT_TRUE(probe.ok) << probe.error;
  EXPECT_EQ(probe.video_codec, "h264");
  EXPECT_EQ(probe.audio_codec, "aac");
  EXPECT_EQ(probe.width, 80);
  EXPECT_EQ(probe.height, 60);
  EXPECT_NEAR(probe.frame_rate, 15.0, 0.01);
  // The tolerance is one frame at 15 frames a second, about 0.067 s.
  EXPECT_NEAR(probe.video_duration_s, 1.0, 1.0 / 15);
  EXPECT_EQ(OutputFiles(dir), std::vector<std::string>{"Trip.mp4"});
}

TEST(AgentExportTest, FlattenCopiesEveryPacketWithTheHeaderFirst) {
  TempDir dir;
  // The path is kept, not just the bytes, because the source is probed again below for its
  // packets.
  const std::string source = testing_support::TestMovie(testing_support::SmallMovieOptions());
  Conversation c = testing_support::RunAgentJob(
      dir, *Job("Flatten", Bytes(testing_support::ReadFileOrEmpty(source)), dir.File("flat.mov")));
  EXPECT_EQ(c.exit_status, 0) << c.err;
  const Split s = SplitProgress(c);
  // A flatten asks for "CPU" before its first status message, the reverse of an export.
  EXPECT_EQ(s.others,
            "{requestResource=CPU}\n{operation=-1, progress=r:-1, status=ExportState}\n"
            "{registerFile=" +
                dir.File("flat.mov") + "}\n{unregisterFile=" + dir.File("flat.mov") +
                "}\n{releaseResource=CPU}\n");
  for (int64_t op : s.operations) EXPECT_EQ(op, 1);
  const auto flat = testing_support::ProbeMedia(dir.File("flat.mov"));
  const auto original = testing_support::ProbeMedia(source);
  ASSERT_TRUE(flat.ok && original.ok);
  // With the moov header ahead of the media data a player can start before it has the whole file.
  EXPECT_TRUE(flat.moov_before_mdat);
  EXPECT_EQ(flat.packets, original.packets);
}

TEST(AgentExportTest, ExportSessionWritesWhereItWasPrepared) {
  TempDir dir;
  // A session is a property list of its own, written as XML and carried as a data value inside the
  // job.
  plist::Dictionary session;
  session.Set(protocol::kSessionSourceMovie, MakeData(SmallMovieBytes()));
  session.Set(protocol::kSessionDestination, MakeString(dir.File("session.webm")));
  session.Set(protocol::kSessionExporterSubType, Number::SInt32(int32_t(Code("webm"))));
  std::string xml;
  ASSERT_TRUE(plist::WriteXml(session, &xml));
  auto job = MakeDict({{protocol::kExpType, MakeString(protocol::kJobTypeExportSession)},
                       {protocol::kExportSession, MakeData(Bytes(xml))}});
  Conversation c = testing_support::RunAgentJob(dir, *job);
  EXPECT_EQ(c.exit_status, 0) << c.err;
  // Unlike an export, a session sends no registerFile or unregisterFile, and its one status
  // message starts at 0, not -1.
  EXPECT_EQ(SplitProgress(c).others,
            "{operation=-1, progress=r:0, status=ExportState}\n{requestResource=CPU}\n"
            "{releaseResource=CPU}\n");
  const auto probe = testing_support::ProbeMedia(dir.File("session.webm"));
  ASSERT_TRUE(probe.ok) << probe.error;
  EXPECT_EQ(probe.video_codec, "vp9");
  EXPECT_EQ(probe.audio_codec, "opus");
}

TEST(AgentExportTest, CancelDuringTheExportLeavesNothingBehind) {
  TempDir dir;
  auto agent = testing_support::StartAgent(dir);
  ASSERT_TRUE(agent);
  const std::string out = dir.File("cancelled.mov");
  // Four seconds of movie leave time for the cancel to arrive before the export is done.
  agent->Send(*Job("Export", SmallMovieBytes(4.0), out, Code("MooV")));
  std::vector<plist::DictionaryPtr> messages;
  bool cancel_sent = false;
  for (;;) {
    plist::DictionaryPtr m;
    const auto got = agent->Receive(&m, true);
    // The closed link is the normal end of this loop; a result that is neither that nor a message
    // fails the test.
    if (got == host::ReceiveResult::kClosed) break;
    ASSERT_EQ(got, host::ReceiveResult::kMessage);
    messages.push_back(m);
    if (m->Find(protocol::kRequestResourceKey)) agent->ReplyToRequest(true);
    // Waits for a real progress message, so the cancel meets an export already under way. The flag
    // takes the result of the send, so a cancel that failed to go out is tried again at the next
    // progress message.
    if (!cancel_sent && m->size() == 2 && m->Find(protocol::kProgressKey)) cancel_sent = agent->SendCancel();
  }
  EXPECT_EQ(agent->Wait(), 0);
  // Wrapped by hand so that SplitProgress can be used on messages read without RunAgentJob.
  Conversation c;
  c.messages = messages;
  const std::string text = SplitProgress(c).others;
  EXPECT_EQ(text,
            "{operation=-1, progress=r:-1, status=ExportState}\n{requestResource=CPU}\n"
            "{operation=-1, progress=r:0, status=ExportState}\n{registerFile=" +
                out +
                "}\n"
                "{errorCode=-128}\n");  // still registered, "CPU" still held
  EXPECT_TRUE(OutputFiles(dir).empty());
}

TEST(AgentExportTest, ParentThatClosesMidExport) {
  TempDir dir;
  auto agent = testing_support::StartAgent(dir);
  ASSERT_TRUE(agent);
  agent->Send(*Job("Export", SmallMovieBytes(4.0), dir.File("out.mov"), Code("MooV")));
  for (;;) {
    plist::DictionaryPtr m;
    // A link that closes before the first progress message fails here, so the parent's own close
    // below comes first.
    ASSERT_EQ(agent->Receive(&m, true), host::ReceiveResult::kMessage);
    if (m->Find(protocol::kRequestResourceKey)) agent->ReplyToRequest(true);
    if (m->size() == 2 && m->Find(protocol::kProgressKey)) break;
  }
  agent->CloseLink();
  // An exit status keeps only the low eight bits: -3 arrives as 256 - 3 = 253.
  EXPECT_EQ(agent->Wait(), 253);
  // The parent removes nothing here, so an empty directory means the agent cleaned up by itself.
  EXPECT_TRUE(OutputFiles(dir).empty());
}

struct BadInput {
  const char* name;
  // A function rather than a finished job, because the paths depend on a directory that exists
  // only once the test runs.
  std::function<plist::DictionaryPtr(const TempDir&)> job;
  int32_t error;
  const char* stdout_prefix;
};

// googletest finds this by its name and prints the case with it, instead of dumping the bytes of
// the struct.
void PrintTo(const BadInput& b, std::ostream* os) { *os << b.name; }

class AgentBadInputTest : public testing::TestWithParam<BadInput> {};

TEST_P(AgentBadInputTest, GetsAStatusAndLeavesNoFile) {
  TempDir dir;
  Conversation c = testing_support::RunAgentJob(dir, *GetParam().job(dir));
  // Bad input is not a failure of the process: the agent exits with 0 and tells the error in its
  // last message.
  EXPECT_EQ(c.exit_status, 0) << c.err;
  ASSERT_FALSE(c.messages.empty());
  EXPECT_EQ(testing_support::Describe(*c.messages.back()), "errorCode=" + std::to_string(GetParam().error))
      << c.Text();
  // A search backwards from position 0 can match only at the start, so this compares the prefix
  // and ignores what follows it.
  EXPECT_EQ(c.out.rfind(GetParam().stdout_prefix, 0), 0u) << c.out;
  EXPECT_EQ(OutputFiles(dir), std::vector<std::string>{});  // not even the reserved name
}

// A linear congruential generator with a fixed seed, so every run sends the same bytes. Unsigned
// overflow wraps by definition; the first step gives x = 3554416254, and bits 16 to 23 of it make
// the first byte 220.
std::vector<uint8_t> RandomBytes() {
  std::vector<uint8_t> bytes(4096);
  uint32_t x = 12345;
  for (auto& b : bytes) b = uint8_t((x = x * 1103515245 + 12345) >> 16);
  return bytes;
}

// The name of each case becomes part of its test name, so it must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Inputs, AgentBadInputTest,
    testing::Values(BadInput{"RandomBytes",
                             [](const TempDir& d) { return Job("Export", RandomBytes(), d.File("o.mp4")); },
                             media::kNotAMovie, "NewMovieFromProperties "},
                    BadInput{"TruncatedMovie",
                             [](const TempDir& d) {
                               auto bytes = SmallMovieBytes();
                               // Keeps the first third, which begins like a real movie and breaks
                               // off, unlike the random bytes above.
                               bytes.resize(bytes.size() / 3);
                               return Job("Flatten", bytes, d.File("o.mov"));
                             },
                             media::kNotAMovie, "NewMovieFromProperties "},
                    BadInput{"MissingDirectory",
                             [](const TempDir& d) {
                               return Job("Export", SmallMovieBytes(), d.File("no/such/dir/o.mp4"));
                             },
                             media::kDirNotFound, ""},
                    BadInput{"HttpReference",
                             [](const TempDir& d) {
                               // A concat script is readable text that names other files, so the
                               // expected error concerns the reference and not the format of the
                               // input.
                               return Job("Export",
                                          Bytes("ffconcat version 1.0\nfile 'http://127.0.0.1:9/a.mov'\n"),
                                          d.File("o.mp4"));
                             },
                             media::kCannotResolveDataRef, "NewMovieFromProperties "},
                    BadInput{"MissingReferencedFile",
                             [](const TempDir& d) {
                               // The script names a file in the test's fresh directory that nobody
                               // creates; a missing local file gives the same error as the HTTP
                               // reference.
                               return Job("Flatten",
                                          Bytes("ffconcat version 1.0\nfile '" + d.File("gone.mov") + "'\n"),
                                          d.File("o.mov"));
                             },
                             media::kCannotResolveDataRef, "NewMovieFromProperties "},
                    BadInput{"UnknownExporter",
                             [](const TempDir& d) {
                               // The movie and the path are good, which leaves the exporter
                               // subtype as the only cause of the error.
                               return Job("Export", SmallMovieBytes(), d.File("o.mp4"), Code("what"));
                             },
                             -50, ""},
                    BadInput{"MalformedSettings",
                             [](const TempDir& d) {
                               auto job = Job("Export", SmallMovieBytes(), d.File("o.mp4"));
                               // Six bytes in place of a settings block, on a job that is
                               // otherwise complete.
                               job->Set(protocol::kExpSettings, MakeData({0, 0, 0, 1, 2, 3}));
                               return job;
                             },
                             -50, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
