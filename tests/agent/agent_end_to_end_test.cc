// The real export-agent, driven over a real loopback connection by the
// parent library.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "platform/plist/xml.h"
#include "protocol/job_keys.h"
#include "protocol/message_keys.h"
#include "tests/support/agent_harness.h"
#include "tests/support/child_process.h"
#include "tests/support/link_pair.h"
#include "tests/support/process_sockets.h"

namespace {

using plist::MakeData;
using plist::MakeString;
using plist::Number;
using testing_support::Conversation;
using testing_support::Frame;
using testing_support::MakeDict;
using testing_support::RunAgentJob;
using testing_support::StartAgent;
using testing_support::TempDir;

// Runs the agent with exactly these arguments and no parent; its exit status.
int RunWithArgs(const std::vector<std::string>& args) {
  std::vector<std::string> all{testing_support::AgentBinary()};
  all.insert(all.end(), args.begin(), args.end());
  return testing_support::RunChild(std::move(all));
}

plist::DictionaryPtr ReferenceJob(const std::string& out_template, const std::string& bytes) {
  return MakeDict({{protocol::kExpType, MakeString(protocol::kJobTypeReference)},
                   {protocol::kExpNameOut, MakeString(out_template)},
                   {protocol::kExpSourceName, MakeString("Trip")},
                   {protocol::kExpMovieIn, MakeData(std::vector<uint8_t>(bytes.begin(), bytes.end()))}});
}

TEST(AgentArgumentsTest, ExitStatusesBeforeAnyConnection) {
  EXPECT_EQ(RunWithArgs({}), 255);
  EXPECT_EQ(RunWithArgs({"1", "2"}), 255);
  EXPECT_EQ(RunWithArgs({"letters"}), 254);  // port 0
}

TEST(AgentArgumentsTest, PortIsReducedToSixteenBits) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(4464);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(listener);
    GTEST_SKIP() << "port 4464 is in use";
  }
  ASSERT_EQ(listen(listener, 1), 0);
  std::thread parent([&] {
    const int fd = accept(listener, nullptr, nullptr);
    close(fd);  // closes without sending: the agent ends with -3
  });
  EXPECT_EQ(RunWithArgs({"70000"}), 253);
  parent.join();
  close(listener);
}

TEST(AgentStartTest, ParentThatClosesBeforeSending) {
  TempDir dir;
  auto agent = StartAgent(dir);
  ASSERT_TRUE(agent);
  agent->CloseLink();
  EXPECT_EQ(agent->Wait(), 253);
}

struct FirstFrame {
  const char* name;
  std::string bytes;
};

void PrintTo(const FirstFrame& f, std::ostream* os) { *os << f.name; }

class FirstFrameTest : public testing::TestWithParam<FirstFrame> {};

TEST_P(FirstFrameTest, UnusableJobDictionaryEndsWithMinusThree) {
  TempDir dir;
  auto agent = StartAgent(dir);
  ASSERT_TRUE(agent);
  agent->SendRaw(GetParam().bytes.data(), GetParam().bytes.size());
  shutdown(agent->socket(), SHUT_WR);  // a truncated frame stays truncated
  Conversation c = testing_support::Converse(*agent, dir);
  EXPECT_EQ(c.exit_status, 253);
  EXPECT_TRUE(c.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Frames, FirstFrameTest,
    testing::Values(FirstFrame{"Empty", Frame("")},
                    FirstFrame{"NotAPropertyList", Frame("not a property list")},
                    FirstFrame{"NotADictionary", Frame("<plist version=\"1.0\"><array/></plist>")},
                    FirstFrame{"KeyWithoutValue",
                               Frame("<plist version=\"1.0\"><dict><key>a</key></dict></plist>")},
                    FirstFrame{"Truncated", std::string("\0\0\1\0", 4) + std::string(100, 'x')},
                    FirstFrame{"HugeLength", std::string("\x7f\xff\xff\xff", 4) + "<plist"}),
    [](const auto& info) { return std::string(info.param.name); });

// The scheduling state of a process ('S' sleeping, 'T' stopped, ...), '?'
// once it is gone.
char ProcessState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(") ");
  return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

bool WaitForState(pid_t pid, char state) {
  for (int i = 0; i < 2000; ++i) {
    if (ProcessState(pid) == state) return true;
    usleep(5000);
  }
  return false;
}

// No memory for the job dictionary: a parse failure and status -3, not a
// crash. The agent runs under an address-space limit that the body fits in
// but its text, copied into a value, does not.
TEST(AgentStartTest, JobThatDoesNotFitInMemoryIsAParseFailure) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#endif
  TempDir dir;
  host::AgentOptions options = testing_support::AgentOptionsIn(dir);
  options.args = {"--as=" + std::to_string(256 << 20), options.program, "{port}"};
  options.program = "/usr/bin/prlimit";
  std::string error;
  auto agent = host::Agent::Start(options, &error);
  ASSERT_TRUE(agent) << error;
  ASSERT_TRUE(agent->AcceptChild(20000, &error)) << error;
  const std::string body = "<plist version=\"1.0\"><dict><key>a</key><string>" + std::string(150 << 20, 'a') +
                           "</string></dict></plist>";
  const std::string frame = Frame(body);
  agent->SendRaw(frame.data(), frame.size());
  EXPECT_EQ(agent->Wait(), 253);
}

// The link is not handed on to programs the agent starts.
TEST(AgentStartTest, LinkSocketIsClosedOnExec) {
  TempDir dir;
  auto agent = StartAgent(dir);
  ASSERT_TRUE(agent);
  const std::string proc = "/proc/" + std::to_string(agent->pid());
  const std::vector<int> sockets = testing_support::SocketDescriptors(agent->pid());
  for (const int fd : sockets) {
    std::ifstream info(proc + "/fdinfo/" + std::to_string(fd));
    std::string field, flags;
    while (info >> field && field != "flags:") {
    }
    info >> flags;
    EXPECT_NE(std::stoul(flags, nullptr, 8) & O_CLOEXEC, 0u) << "descriptor " << fd << " flags " << flags;
  }
  EXPECT_EQ(sockets.size(), 1u);
  agent->CloseLink();
  EXPECT_EQ(agent->Wait(), 253);
}

TEST(AgentJobTest, ReferenceJobWritesTheBytesAndReportsItsFile) {
  TempDir dir;
  testing_support::WriteFile(dir.File("Trip.mov"), "taken");
  Conversation c = RunAgentJob(dir, *ReferenceJob(dir.File("[[ZRExpSourceName]].mov"), "movie bytes"));
  const std::string out = dir.File("Trip 1.mov");
  EXPECT_EQ(c.exit_status, 0);
  EXPECT_EQ(c.Text(),
            "{operation=-1, progress=r:-1, status=ExportState}\n"
            "{registerFile=" +
                out +
                "}\n"
                "{unregisterFile=" +
                out + "}\n");
  EXPECT_EQ(testing_support::ReadFileOrEmpty(out), "movie bytes");
}

TEST(AgentJobTest, TemporaryOutputStaysRegistered) {
  TempDir dir;
  auto job = ReferenceJob(dir.File("ref.mov"), "x");
  job->Set(protocol::kExpNameOutTemporary, Number::SInt8(1));
  Conversation c = RunAgentJob(dir, *job);
  EXPECT_EQ(c.Text(),
            "{operation=-1, progress=r:-1, status=ExportState}\n"
            "{registerFile=" +
                dir.File("ref.mov") + "}\n");
}

TEST(AgentJobTest, WrongValueKindsReadAsMissing) {
  TempDir dir;
  auto job = ReferenceJob("unused", "x");
  job->Set(protocol::kExpNameOut, Number::SInt32(5));  // a number where a string belongs
  Conversation c = RunAgentJob(dir, *job);
  EXPECT_EQ(c.exit_status, 0);
  EXPECT_EQ(c.Text(), "{operation=-1, progress=r:-1, status=ExportState}\n{errorCode=-50}\n");

  TempDir dir2;
  auto job2 = ReferenceJob(dir2.File("a.mov"), "x");
  job2->Set(protocol::kExpNameOutTemporary, MakeString("1"));  // a string where a number belongs: default
  Conversation c2 = RunAgentJob(dir2, *job2);
  EXPECT_NE(c2.Text().find("unregisterFile"), std::string::npos);
}

TEST(AgentJobTest, UnknownOrMissingTypeRunsNothing) {
  for (const char* type : {"export", "Exports", ""}) {
    TempDir dir;
    auto job = MakeDict({{protocol::kExpType, MakeString(type)}});
    Conversation c = RunAgentJob(dir, *job);
    EXPECT_EQ(c.exit_status, 0) << type;
    EXPECT_TRUE(c.messages.empty()) << type;
  }
  TempDir dir;
  Conversation c = RunAgentJob(dir, *MakeDict({{"Other", MakeString("x")}}));
  EXPECT_EQ(c.exit_status, 0);
  EXPECT_TRUE(c.messages.empty());
}

TEST(AgentJobTest, FramesInPiecesAndBackToBackCancelAtTheEndOfJobCheck) {
  TempDir dir;
  auto agent = StartAgent(dir);
  ASSERT_TRUE(agent);
  auto job = ReferenceJob(dir.File("ref.mov"), "bytes");
  job->Set(protocol::kPublishStep, MakeString(protocol::kPublishStepPodcast));
  std::string xml;
  ASSERT_TRUE(plist::WriteXml(*job, &xml));
  const std::string frame = Frame(xml);
  // The job in three pieces, the length apart from the body; then a cancel
  // frame right behind it, which the end-of-job check consumes, so that no
  // publish step runs (and no error is reported).
  agent->SendRaw(frame.data(), 2);
  usleep(20000);
  agent->SendRaw(frame.data() + 2, 2);
  usleep(20000);
  plist::Dictionary cancel;
  cancel.Set(protocol::kCancelKey, Number::SInt32(1));
  std::string cancel_xml;
  ASSERT_TRUE(plist::WriteXml(cancel, &cancel_xml));
  const std::string rest = frame.substr(4) + Frame(cancel_xml);
  agent->SendRaw(rest.data(), rest.size());
  Conversation c = testing_support::Converse(*agent, dir);
  EXPECT_EQ(c.exit_status, 0);
  EXPECT_EQ(c.Text().find("errorCode"), std::string::npos) << c.Text();
  EXPECT_EQ(testing_support::ReadFileOrEmpty(dir.File("ref.mov")), "bytes");
}

plist::DictionaryPtr FlattenJob(const TempDir& dir) {
  return MakeDict({{protocol::kExpType, MakeString(protocol::kJobTypeFlatten)},
                   {protocol::kExpNameOut, MakeString(dir.File("flat.mov"))},
                   {protocol::kExpMovieIn, MakeData({1, 2, 3})}});
}

TEST(AgentResourceTest, CancelInTheReplyDeniesAndStillReleases) {
  TempDir dir;
  auto job = FlattenJob(dir);
  job->Set(protocol::kPublishStep, MakeString(protocol::kPublishStepPodcast));
  Conversation c = RunAgentJob(dir, *job, [](const std::string&) { return false; });
  EXPECT_EQ(c.exit_status, 0);
  EXPECT_EQ(c.Text(), "{requestResource=CPU}\n{releaseResource=CPU}\n");
}

TEST(AgentResourceTest, ClosedLinkDuringTheWait) {
  TempDir dir;
  auto agent = StartAgent(dir);
  ASSERT_TRUE(agent);
  agent->Send(*FlattenJob(dir));
  plist::DictionaryPtr request;
  ASSERT_EQ(agent->Receive(&request, true), host::ReceiveResult::kMessage);
  EXPECT_EQ(testing_support::Describe(*request), "requestResource=CPU");
  agent->CloseLink();
  EXPECT_EQ(agent->Wait(), 253);
}

// Job control or a debugger stops and continues the agent while the job
// dictionary is half-way across: the receive goes on and the job runs.
TEST(AgentLinkTest, StopAndContinueMidFrame) {
  TempDir dir;
  auto agent = StartAgent(dir);
  ASSERT_TRUE(agent);
  std::string xml;
  ASSERT_TRUE(plist::WriteXml(*ReferenceJob(dir.File("ref.mov"), "movie bytes"), &xml));
  const std::string frame = Frame(xml);
  const size_t half = frame.size() / 2;
  agent->SendRaw(frame.data(), half);
  ASSERT_TRUE(WaitForState(agent->pid(), 'S'));  // waiting for the rest
  agent->Kill(SIGSTOP);
  ASSERT_TRUE(WaitForState(agent->pid(), 'T'));
  agent->Kill(SIGCONT);
  agent->SendRaw(frame.data() + half, frame.size() - half);
  Conversation c = testing_support::Converse(*agent, dir);
  EXPECT_EQ(c.exit_status, 0);
  EXPECT_EQ(testing_support::ReadFileOrEmpty(dir.File("ref.mov")), "movie bytes");
}

// A flag of 256 has no bits in the low 8 and still means true.
TEST(AgentJobTest, WideTemporaryFlagStaysTemporary) {
  TempDir dir;
  auto job = ReferenceJob(dir.File("ref.mov"), "x");
  job->Set("ZRExpNameOutTemporary", Number::SInt32(256));
  Conversation c = RunAgentJob(dir, *job);
  EXPECT_EQ(c.Text().find("unregisterFile"), std::string::npos) << c.Text();
}

TEST(AgentLinkTest, SendAfterTheParentHasGone) {
  TempDir dir;
  auto agent = StartAgent(dir);
  ASSERT_TRUE(agent);
  // A job that fails at once: its status message and its error go to a
  // parent that has closed the link; nothing is read after the job.
  // The agent is stopped until the link is closed, so that none of its
  // sends can reach us.
  auto job = MakeDict({{protocol::kExpType, MakeString(protocol::kJobTypeReference)}});
  agent->Kill(SIGSTOP);
  agent->Send(*job);
  agent->CloseLink();
  agent->Kill(SIGCONT);
  EXPECT_EQ(agent->Wait(), 251);
}

}  // namespace
