// Faults the link must survive, injected by the parent: the real agent, real
// movies, the parent library on the other end of a real loopback link.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "host/agent_process.h"
#include "platform/media/media.h"
#include "platform/plist/xml.h"
#include "protocol/job_keys.h"
#include "protocol/message_keys.h"
#include "tests/support/agent_harness.h"
#include "tests/support/link_pair.h"
#include "tests/support/process_sockets.h"
#include "tests/support/test_movies.h"

namespace {

using media::Code;
using plist::MakeData;
using plist::MakeString;
using plist::Number;
using testing_support::MakeDict;
using testing_support::TempDir;

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<uint8_t> MovieBytes(double seconds) {
  media::TestPatternOptions options = testing_support::SmallMovieOptions();
  options.duration_s = seconds;
  return Bytes(testing_support::ReadFileOrEmpty(testing_support::TestMovie(options)));
}

// Files in dir other than the agent's captured output.
std::vector<std::string> OutputFiles(const TempDir& dir) {
  std::vector<std::string> names = testing_support::DirectoryEntries(dir.path());
  std::erase_if(names, [](const std::string& n) { return n == "agent.out" || n == "agent.err"; });
  return names;
}

struct JobKind {
  const char* name;
  const char* output;  // the file name the job writes in its directory
  std::function<plist::DictionaryPtr(const TempDir&)> job;
};

plist::DictionaryPtr MovieJob(const char* type, const std::vector<uint8_t>& movie, const std::string& out) {
  return MakeDict({{protocol::kExpType, MakeString(type)},
                   {protocol::kExpMovieIn, MakeData(movie)},
                   {protocol::kExpNameOut, MakeString(out)},
                   {protocol::kExpComponentType, Number::SInt32(int32_t(Code("spit")))},
                   {protocol::kExpComponentSubType, Number::SInt32(int32_t(Code("MooV")))}});
}

std::vector<JobKind> JobKinds() {
  return {
      {"Reference", "ref.mov",
       [](const TempDir& d) {
         return MovieJob(protocol::kJobTypeReference, MovieBytes(0.5), d.File("ref.mov"));
       }},
      {"Export", "out.mov",
       [](const TempDir& d) {
         return MovieJob(protocol::kJobTypeExport, MovieBytes(0.5), d.File("out.mov"));
       }},
      {"Flatten", "flat.mov",
       [](const TempDir& d) {
         return MovieJob(protocol::kJobTypeFlatten, MovieBytes(0.5), d.File("flat.mov"));
       }},
      {"ExportSession", "session.mov",
       [](const TempDir& d) {
         plist::Dictionary session;
         session.Set(protocol::kSessionSourceMovie, MakeData(MovieBytes(0.5)));
         session.Set(protocol::kSessionDestination, MakeString(d.File("session.mov")));
         std::string xml;
         EXPECT_TRUE(plist::WriteXml(session, &xml));
         return MakeDict({{protocol::kExpType, MakeString(protocol::kJobTypeExportSession)},
                          {protocol::kExportSession, MakeData(Bytes(xml))}});
       }},
  };
}

// Waits for the agent's end, at most a minute: a hang is a failure, not a
// stuck test. The exit status, or -1 after killing an agent that hung.
int WaitBounded(host::Agent& agent) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  int status;
  while (!agent.TryWait(&status)) {
    if (std::chrono::steady_clock::now() > deadline) {
      agent.Kill(SIGKILL);
      agent.Wait();
      return -1;
    }
    usleep(2000);
  }
  return status;
}

// Runs the job, granting every resource; with close_after >= 0 the parent
// closes the link once it has read that many messages. The number of
// messages read, and the exit status.
std::pair<int, int> RunClosingAfter(const TempDir& dir, const plist::Dictionary& job, int close_after) {
  auto agent = testing_support::StartAgent(dir);
  if (!agent) return {0, -2};
  agent->Send(job);
  int read = 0;
  while (read != close_after) {
    plist::DictionaryPtr m;
    if (agent->Receive(&m, true) != host::ReceiveResult::kMessage) break;
    ++read;
    if (m->Find(protocol::kRequestResourceKey)) agent->ReplyToRequest(true);
  }
  agent->CloseLink();
  return {read, WaitBounded(*agent)};
}

// The parent goes away after the k-th message, for every k of every job
// type: the agent always ends, with 0 (it had nothing more to say), -5 (a
// send failed) or -3 (a receive failed), and leaves behind nothing but a
// finished output.
TEST(LinkFaultTest, ParentClosesAfterEveryMessageOfEveryJob) {
  for (const JobKind& kind : JobKinds()) {
    SCOPED_TRACE(kind.name);
    int messages;
    {
      TempDir dir;
      const auto [read, status] = RunClosingAfter(dir, *kind.job(dir), -1);
      ASSERT_EQ(status, 0);
      ASSERT_EQ(OutputFiles(dir), std::vector<std::string>{kind.output});
      messages = read;
    }
    for (int k = 0; k <= messages; ++k) {
      SCOPED_TRACE("closed after message " + std::to_string(k));
      TempDir dir;
      const int status = RunClosingAfter(dir, *kind.job(dir), k).second;
      EXPECT_TRUE(status == 0 || status == 251 || status == 253) << status;
      const std::vector<std::string> files = OutputFiles(dir);
      EXPECT_TRUE(files.empty() || files == std::vector<std::string>{kind.output})
          << testing::PrintToString(files);
    }
  }
}

// Sets a small send buffer on every socket process pid holds, through
// copies of its descriptors (pidfd_getfd, which a parent may use on its
// child). False, with *why, where the system does not allow it.
bool ShrinkSendBuffers(pid_t pid, std::string* why) {
  const int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    *why = std::string("pidfd_open: ") + strerror(errno);
    return false;
  }
  bool shrunk = false;
  for (const int fd : testing_support::SocketDescriptors(pid)) {
    const int copy = int(syscall(SYS_pidfd_getfd, pidfd, fd, 0));
    if (copy < 0) {
      *why = std::string("pidfd_getfd: ") + strerror(errno);
      break;
    }
    const int small = 4096;
    shrunk = setsockopt(copy, SOL_SOCKET, SO_SNDBUF, &small, sizeof small) == 0;
    close(copy);
  }
  close(pidfd);
  if (!shrunk && why->empty()) *why = "no socket to shrink";
  return shrunk;
}

// True while process pid is inside a send call (what the kernel shows of it
// in /proc/PID/syscall: the call's number first).
bool InSend(pid_t pid) {
  const std::string call = testing_support::ReadFileOrEmpty("/proc/" + std::to_string(pid) + "/syscall");
  return call.rfind(std::to_string(SYS_sendto) + " ", 0) == 0;
}

// The parent stops reading during a long export: once the socket buffers
// are full the agent blocks in its send; the parent's closing the link ends
// that send with a failure, the job winds down as cancelled and the agent
// ends with -5 or -3, leaving nothing behind.
TEST(LinkFaultTest, ParentThatStopsReadingThenCloses) {
  TempDir dir;
  auto agent = testing_support::StartAgent(dir);
  ASSERT_TRUE(agent);
  // On loopback the agent's send buffer starts at megabytes, more than an
  // export's progress messages come to; the parent cannot limit it from
  // its end, so it does so through a copy of the agent's descriptor.
  std::string why;
  if (!ShrinkSendBuffers(agent->pid(), &why)) GTEST_SKIP() << why;
  const int small = 4096;
  setsockopt(agent->socket(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  // Progress comes at most every 5 ms: the export has to last long enough
  // for its messages to fill even the shrunk buffers.
  agent->Send(*MovieJob(protocol::kJobTypeExport, MovieBytes(120.0), dir.File("long.mov")));
  for (;;) {
    plist::DictionaryPtr m;
    ASSERT_EQ(agent->Receive(&m, true), host::ReceiveResult::kMessage);
    if (m->Find(protocol::kRequestResourceKey)) agent->ReplyToRequest(true);
    if (m->size() == 2 && m->Find(protocol::kProgressKey)) break;
  }
  // From here on nothing is read: once the agent is seen in its send call
  // a few times running, it waits for room that will not come.
  int in_send = 0;
  int status;
  for (int i = 0; i < 30000 && in_send < 5 && !agent->TryWait(&status); ++i) {
    in_send = InSend(agent->pid()) ? in_send + 1 : 0;
    usleep(2000);
  }
  const bool blocked = in_send == 5;
  ASSERT_TRUE(blocked) << "the export ended before the agent's sends filled the link";
  agent->CloseLink();
  status = WaitBounded(*agent);
  EXPECT_TRUE(status == 251 || status == 253) << status;
  EXPECT_EQ(OutputFiles(dir), std::vector<std::string>{});
}

// What this process holds: open descriptors, and heap bytes in use.
size_t OpenDescriptors() { return testing_support::DirectoryEntries("/proc/self/fd").size(); }
size_t HeapInUse() {
  malloc_trim(0);
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// The decisions the rotation of jobs below needs: refuse "CPU" to the
// flatten job, so that it ends at once.
class RefusingObserver : public host::JobObserver {
 public:
  bool OnResourceRequest(const std::string&) override { return false; }
};

// 500 jobs in a row through the parent library, of four kinds (a written
// reference, a failing job, a refused flatten, an unknown type): neither the
// parent nor what the agents leave grows. Temporary files the agents might
// make go to a directory of the test's own.
TEST(LinkFaultTest, FiveHundredJobsInARowLeaveNothingBehind) {
  TempDir dir, tmp;
  const char* old_tmpdir = getenv("TMPDIR");
  const std::string saved = old_tmpdir ? old_tmpdir : "";
  setenv("TMPDIR", tmp.path().c_str(), 1);
  const host::AgentOptions options = testing_support::AgentOptionsIn(dir);
  const std::string out = dir.File("ref.mov");
  const std::vector<plist::DictionaryPtr> jobs = {
      MovieJob(protocol::kJobTypeReference, Bytes("movie"), out),
      MakeDict({{protocol::kExpType, MakeString(protocol::kJobTypeReference)}}),
      MovieJob(protocol::kJobTypeFlatten, Bytes("movie"), dir.File("flat.mov")),
      MakeDict({{protocol::kExpType, MakeString("Nothing")}}),
  };
  host::JobObserver granting;
  RefusingObserver refusing;
  auto run = [&](int i) {
    const host::JobResult r = host::RunJob(options, *jobs[i % 4], i % 4 == 2 ? refusing : granting);
    EXPECT_EQ(r.exit_status, 0) << i << ": " << r.error;
    std::remove(out.c_str());
    return r.agent_peak_rss_kb;
  };
  for (int i = 0; i < 20; ++i) run(i);  // the parent's own first-use allocations
  const size_t descriptors = OpenDescriptors();
  const size_t heap = HeapInUse();
  // Peaks compare within one kind of job: the kinds load different parts of
  // the agent (a flatten loads the media library).
  const long first_peak = run(0);
  long last_peak = 0;
  for (int i = 1; i < 500; ++i) {
    const long peak = run(i);
    if (i % 4 == 0) last_peak = peak;
  }
  EXPECT_EQ(OpenDescriptors(), descriptors);
  // A leak of 256 bytes a job would show; the allocator's own bookkeeping
  // stays well below.
  EXPECT_LT(HeapInUse(), heap + 128 * 1024);
#if !defined(__SANITIZE_ADDRESS__)
  // The peak a parent reads when it reaps the agent starts from its own
  // resident size: the agent is spawned sharing the parent's memory until it
  // executes. Under AddressSanitizer the parent's own quarantine grows far
  // beyond the agent, so only plain builds see the agent's figure here.
  EXPECT_LT(last_peak, first_peak + 1024) << "agent peak resident kB";
#else
  (void)first_peak;
  (void)last_peak;
#endif
  EXPECT_EQ(OutputFiles(dir), std::vector<std::string>{});
  EXPECT_EQ(testing_support::DirectoryEntries(tmp.path()), std::vector<std::string>{});
  if (old_tmpdir) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

}  // namespace
