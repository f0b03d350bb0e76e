// The parent library: it talks only to the child it started.
#include "host/agent_process.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <memory>

#include "protocol/job_keys.h"
#include "tests/support/agent_harness.h"
#include "tests/support/link_pair.h"

namespace {

using testing_support::TempDir;

int ConnectTo(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(AgentProcessTest, ConnectionFromAnotherProcessIsRefusedAndTheJobStillRuns) {
  TempDir dir;
  host::AgentOptions options = testing_support::AgentOptionsIn(dir);
  // The agent starts late (same process id, through exec), so that a
  // stranger's connection arrives first.
  options.args = {"-c", "sleep 0.3; exec \"$0\" \"$1\"", options.program, "{port}"};
  options.program = "/bin/sh";
  std::string error;
  auto agent = host::Agent::Start(options, &error);
  ASSERT_TRUE(agent) << error;
  const int stranger = ConnectTo(agent->port());
  ASSERT_GE(stranger, 0);
  ASSERT_TRUE(agent->AcceptChild(10000, &error)) << error;

  // The stranger was closed unread.
  struct pollfd pfd = {stranger, POLLIN, 0};
  ASSERT_EQ(poll(&pfd, 1, 2000), 1);
  char byte;
  EXPECT_EQ(read(stranger, &byte, 1), 0);
  close(stranger);

  auto job = testing_support::MakeDict({{protocol::kExpType, plist::MakeString(protocol::kJobTypeReference)},
                                        {protocol::kExpNameOut, plist::MakeString(dir.File("ref.mov"))},
                                        {protocol::kExpMovieIn, plist::MakeData({'o', 'k'})}});
  ASSERT_TRUE(agent->Send(*job));
  testing_support::Conversation c = testing_support::Converse(*agent, dir);
  EXPECT_EQ(c.exit_status, 0);
  EXPECT_EQ(testing_support::ReadFileOrEmpty(dir.File("ref.mov")), "ok");
}

TEST(AgentProcessTest, ChildThatEndsBeforeConnecting) {
  TempDir dir;
  host::AgentOptions options = testing_support::AgentOptionsIn(dir);
  options.args = {"one", "two"};
  std::string error;
  auto agent = host::Agent::Start(options, &error);
  ASSERT_TRUE(agent) << error;
  EXPECT_FALSE(agent->AcceptChild(10000, &error));
  EXPECT_NE(error.find("255"), std::string::npos) << error;
}

// A child that never connects is killed once the wait for it is over, and
// reaped: RunJob does not wait for as long as the child cares to live.
TEST(AgentProcessTest, RunJobKillsAChildThatNeverConnects) {
  host::AgentOptions options;
  options.program = "/bin/sleep";
  options.args = {"600"};
  host::JobObserver observer;
  const host::JobResult result = host::RunJob(options, plist::Dictionary(), observer, 50, 200);
  EXPECT_EQ(result.exit_status, 128 + SIGKILL);
  EXPECT_NE(result.error.find("did not connect"), std::string::npos) << result.error;
}

TEST(AgentProcessTest, RunJobReportsErrorsAndRegisteredFiles) {
  TempDir dir;
  auto job = testing_support::MakeDict({{protocol::kExpType, plist::MakeString(protocol::kJobTypeReference)},
                                        {protocol::kExpNameOut, plist::MakeString(dir.File("ref.mov"))},
                                        {protocol::kExpNameOutTemporary, plist::Number::SInt8(1)},
                                        {protocol::kExpMovieIn, plist::MakeData({'o', 'k'})}});
  host::JobObserver observer;
  host::JobResult result = host::RunJob(testing_support::AgentOptionsIn(dir), *job, observer);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_TRUE(result.error_codes.empty());
  EXPECT_EQ(result.registered_files, std::vector<std::string>{dir.File("ref.mov")});

  job->Remove("ZRExpMovieIn");
  result = host::RunJob(testing_support::AgentOptionsIn(dir), *job, observer);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.error_codes, std::vector<int32_t>{-50});
}

// The kernel counts in a child's peak the memory it ran in before it started
// its program, the parent's: a parent that once held 256 MB must not see an
// agent of a few MB reported at 256 MB.
TEST(AgentProcessTest, AnAgentsPeakIsNeverItsParents) {
  {
    constexpr size_t kBytes = size_t(256) << 20;
    std::unique_ptr<char[]> held(new char[kBytes]);
    for (size_t i = 0; i < kBytes; i += 4096) held[i] = char(i);
    volatile char sink = held[kBytes - 4096];
    (void)sink;
  }
  TempDir dir;
  auto job = testing_support::MakeDict({{protocol::kExpType, plist::MakeString(protocol::kJobTypeReference)},
                                        {protocol::kExpNameOut, plist::MakeString(dir.File("ref.mov"))},
                                        {protocol::kExpMovieIn, plist::MakeData({'o', 'k'})}});
  host::JobObserver observer;
  const host::JobResult result = host::RunJob(testing_support::AgentOptionsIn(dir), *job, observer);
  ASSERT_EQ(result.exit_status, 0) << result.error;
  EXPECT_LT(result.agent_peak_rss_kb, 128 * 1024);  // 0: not known to be the agent's own
}

}  // namespace

namespace {

// An agent that stops in the middle of a frame: the parent must still be
// able to ask it to cancel. The stand-in reads the job, sends half a frame,
// and exits 0 only if a cancel request reaches it within 5 s.
constexpr char kStalledAgent[] = R"(
import socket, struct, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
def frame():
    n = struct.unpack(">I", s.recv(4, socket.MSG_WAITALL))[0]
    return s.recv(n, socket.MSG_WAITALL)
frame()
s.sendall(b"\0\0\1\0<?xml")
s.settimeout(5)
try:
    sys.exit(0 if b"Cancel" in frame() else 6)
except socket.timeout:
    sys.exit(7)
)";

class CancellingObserver : public host::JobObserver {
 public:
  bool ShouldCancel() override { return true; }
};

TEST(AgentProcessTest, CancelReachesAnAgentStoppedMidFrame) {
  TempDir dir;
  host::AgentOptions options;
  options.program = "/usr/bin/python3";
  options.args = {"-c", kStalledAgent, "{port}"};
  CancellingObserver observer;
  const host::JobResult result = host::RunJob(options, plist::Dictionary(), observer);
  EXPECT_EQ(result.exit_status, 0) << result.error;
}

}  // namespace

// A check that cannot read the kernel's tables (no descriptor left) says so:
// it is no verdict on the connection, neither ours nor a stranger's.
TEST(PeerCheckTest, UnreadableTablesAreNoVerdict) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Every descriptor up to a low limit taken.
    const struct rlimit low = {256, 256};
    setrlimit(RLIMIT_NOFILE, &low);
    while (dup(0) >= 0) {
    }
    std::string why;
    const host::PeerVerdict verdict = host::WhoConnected(getpid(), 1, 2, &why);
    _exit(verdict == host::PeerVerdict::kUnknown && why.find(": Too many open files") != std::string::npos
              ? 0
              : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // With descriptors to spare, a connection nobody made is a stranger's.
  EXPECT_EQ(host::WhoConnected(getpid(), 1, 2), host::PeerVerdict::kStranger);
}

namespace {

// Makes every later socket(AF_NETLINK, ...) of this process fail with
// EPERM, as a sandbox that allows no netlink does.
bool RefuseNetlink() {
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_NETLINK, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {sizeof filter / sizeof filter[0], filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0 && socket(AF_NETLINK, SOCK_DGRAM, 0) < 0 &&
         errno == EPERM;
}

uint16_t LocalPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

}  // namespace

// The same verdicts whether the kernel is asked for the one socket or, where
// netlink is refused, its whole table is read: the process holding the
// connecting socket is the child, one that no longer holds it is not.
TEST(PeerCheckTest, SameVerdictWithAndWithoutNetlink) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  const uint16_t port = LocalPort(listener);
  const int client = ConnectTo(port);
  ASSERT_GE(client, 0);
  const int accepted = accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  const uint16_t client_port = LocalPort(client);
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "netlink refused" : "netlink");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (refused && !RefuseNetlink()) _exit(10);
      if (host::WhoConnected(getpid(), client_port, port) != host::PeerVerdict::kChild) _exit(11);
      // The socket still exists (this test's process holds it), not here.
      close(client);
      if (host::WhoConnected(getpid(), client_port, port) != host::PeerVerdict::kStranger) _exit(12);
      // Nobody's connection at all.
      if (host::WhoConnected(getpid(), port, port) != host::PeerVerdict::kStranger) _exit(13);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  close(accepted);
  close(client);
  close(listener);
}
