// Output files through the real agent: names taken atomically, nothing
// written through someone else's link, nothing half-written left behind,
// and every job type reporting why it could not write.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "platform/media/media.h"
#include "platform/plist/xml.h"
#include "tests/support/agent_harness.h"
#include "tests/support/link_pair.h"
#include "tests/support/media_probe.h"
#include "tests/support/scoped_tmpfs.h"
#include "tests/support/test_movies.h"

namespace {

using media::Code;
using plist::MakeData;
using plist::MakeString;
using plist::Number;
using testing_support::Conversation;
using testing_support::DirectoryEntries;
using testing_support::MakeDict;
using testing_support::ReadFileOrEmpty;
using testing_support::ScopedTmpfs;
using testing_support::TempDir;

const std::vector<uint8_t>& Movie(double seconds) {
  static std::map<double, std::vector<uint8_t>> cache;
  std::vector<uint8_t>& bytes = cache[seconds];
  if (bytes.empty()) {
    media::TestPatternOptions options = testing_support::SmallMovieOptions();
    options.duration_s = seconds;
    const std::string text = ReadFileOrEmpty(testing_support::TestMovie(options));
    bytes.assign(text.begin(), text.end());
  }
  return bytes;
}

enum class Kind { kExport, kFlatten, kReference, kSession };
const char* Name(Kind kind) {
  switch (kind) {
    case Kind::kExport:
      return "Export";
    case Kind::kFlatten:
      return "Flatten";
    case Kind::kReference:
      return "Reference";
    case Kind::kSession:
      return "ExportSession";
  }
  return "";
}
constexpr Kind kNamingKinds[] = {Kind::kExport, Kind::kFlatten, Kind::kReference};
constexpr Kind kAllKinds[] = {Kind::kExport, Kind::kFlatten, Kind::kReference, Kind::kSession};

// A job of kind writing to out: a name template for the three jobs that
// name their output (with source as "ZRExpSourceName" when not empty), the
// destination of an export session. A reference writes the movie's bytes.
plist::DictionaryPtr OutputJob(Kind kind, const std::string& out, const std::string& source = "",
                               const std::vector<uint8_t>& movie = Movie(0.5)) {
  plist::DictionaryPtr job = MakeDict({{"ZRExpType", MakeString(Name(kind))}});
  if (kind == Kind::kSession) {
    plist::Dictionary session;
    session.Set("SourceMovie", MakeData(movie));
    session.Set("Destination", MakeString(out));
    session.Set("ExporterSubType", Number::SInt32(int32_t(Code("mpg4"))));
    std::string xml;
    EXPECT_TRUE(plist::WriteXml(session, &xml));
    job->Set("ZRExportSession", MakeData(std::vector<uint8_t>(xml.begin(), xml.end())));
    return job;
  }
  job->Set("ZRExpMovieIn", MakeData(movie));
  job->Set("ZRExpNameOut", MakeString(out));
  if (!source.empty()) job->Set("ZRExpSourceName", MakeString(source));
  if (kind == Kind::kExport) {
    job->Set("ZRExpComponentType", Number::SInt32(int32_t(Code("spit"))));
    job->Set("ZRExpComponentSubType", Number::SInt32(int32_t(Code("mpg4"))));
  }
  return job;
}

// The job's last "errorCode", 0 when it sent none.
int32_t ErrorCode(const Conversation& c) {
  int32_t code = 0;
  for (const auto& m : c.messages) plist::ReadNumber(m->Find("errorCode"), &code);
  return code;
}

// The paths the agent registered, in order.
std::vector<std::string> Registered(const Conversation& c) {
  std::vector<std::string> paths;
  for (const auto& m : c.messages) {
    if (const auto* path = plist::As<plist::String>(m->Find("registerFile"))) paths.push_back(path->text());
  }
  return paths;
}

// A finished output of kind at path: a movie that decodes, or the exact
// bytes of a reference.
void ExpectWhole(Kind kind, const std::string& path, const std::vector<uint8_t>& movie = Movie(0.5)) {
  if (kind == Kind::kReference) {
    EXPECT_EQ(ReadFileOrEmpty(path), std::string(movie.begin(), movie.end())) << path;
    return;
  }
  const testing_support::MediaProbe probe = testing_support::ProbeMedia(path);
  EXPECT_TRUE(probe.ok) << path << ": " << probe.error;
  EXPECT_EQ(probe.decode_errors, 0) << path;
}

// Everything that stands in a directory and what each entry is, so that a
// test can tell that nothing was touched.
std::string Snapshot(const std::string& dir) {
  std::string text;
  for (const std::string& name : DirectoryEntries(dir)) {
    const std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    text += name + " ";
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t n = readlink(path.c_str(), target, sizeof target);
      text += "-> " + std::string(target, size_t(std::max<ssize_t>(n, 0)));
    } else if (S_ISFIFO(st.st_mode)) {
      text += "fifo";
    } else if (S_ISDIR(st.st_mode)) {
      text += "dir";
    } else {
      text += std::to_string(st.st_size) + " bytes, mode " + std::to_string(st.st_mode & 07777);
    }
    text += "\n";
  }
  return text;
}

// snapshot without the line of name.
std::string Without(std::string snapshot, const std::string& name) {
  const size_t at = snapshot.find(name + " ");
  if (at != std::string::npos) snapshot.erase(at, snapshot.find('\n', at) + 1 - at);
  return snapshot;
}

// The agent's log directory, the output directory, and a file elsewhere
// that links in the output directory point to.
struct Dirs {
  Dirs() { EXPECT_TRUE(testing_support::WriteFile(victim, "precious")); }
  TempDir logs, out, elsewhere;
  const std::string victim = elsewhere.File("victim");
};

// ---------------------------------------------------------------------------

// Whatever stands at a candidate takes the name and is neither opened nor
// changed: a live and a dangling link, a FIFO (opening it would hang), a file
// only its owner may write, a directory.
TEST(AgentOutputTest, AnythingAtACandidateTakesTheNameAndIsLeftAlone) {
  for (Kind kind : kNamingKinds) {
    SCOPED_TRACE(Name(kind));
    const Dirs dirs;
    const TempDir &logs = dirs.logs, &out = dirs.out, &elsewhere = dirs.elsewhere;
    const std::string& victim = dirs.victim;
    ASSERT_EQ(symlink(victim.c_str(), out.File("Trip.mp4").c_str()), 0);
    ASSERT_EQ(symlink(elsewhere.File("nothing").c_str(), out.File("Trip 1.mp4").c_str()), 0);
    ASSERT_EQ(mkfifo(out.File("Trip 2.mp4").c_str(), 0644), 0);
    ASSERT_TRUE(testing_support::WriteFile(out.File("Trip 3.mp4"), "write-only"));
    ASSERT_EQ(chmod(out.File("Trip 3.mp4").c_str(), 0200), 0);
    ASSERT_EQ(mkdir(out.File("Trip 4.mp4").c_str(), 0755), 0);
    const std::string before = Snapshot(out.path());

    const Conversation c =
        testing_support::RunAgentJob(logs, *OutputJob(kind, out.File("[[ZRExpSourceName]].mp4"), "Trip"));
    EXPECT_EQ(c.exit_status, 0) << c.err;
    EXPECT_EQ(ErrorCode(c), 0) << c.Text();
    EXPECT_EQ(Registered(c), std::vector<std::string>{out.File("Trip 5.mp4")});
    ExpectWhole(kind, out.File("Trip 5.mp4"));
    EXPECT_EQ(Without(Snapshot(out.path()), "Trip 5.mp4"), before);
    EXPECT_EQ(ReadFileOrEmpty(victim), "precious");
    EXPECT_FALSE(testing_support::FileExists(elsewhere.File("nothing")));
  }
}

// A link at the destination itself (a fixed name, as --overwrite sends it)
// is refused, not followed and not replaced; links planted at the names a
// temporary file of the agent could once be predicted at are never used.
TEST(AgentOutputTest, NothingIsWrittenThroughALink) {
  for (Kind kind : kAllKinds) {
    SCOPED_TRACE(Name(kind));
    const Dirs dirs;
    const TempDir &logs = dirs.logs, &out = dirs.out;
    const std::string& victim = dirs.victim;
    ASSERT_EQ(symlink(victim.c_str(), out.File("linked.mp4").c_str()), 0);
    const std::string before = Snapshot(out.path());
    const Conversation refused = testing_support::RunAgentJob(logs, *OutputJob(kind, out.File("linked.mp4")));
    EXPECT_EQ(refused.exit_status, 0) << refused.err;
    EXPECT_EQ(ErrorCode(refused), media::kPermissionErr) << refused.Text();
    EXPECT_EQ(Snapshot(out.path()), before);
    EXPECT_EQ(ReadFileOrEmpty(victim), "precious");

    std::unique_ptr<host::Agent> agent = testing_support::StartAgent(logs);
    ASSERT_TRUE(agent);
    const std::string dest = out.File("out.mp4");
    const std::string pid = std::to_string(agent->pid());
    for (const std::string& name : {dest + ".partial-" + pid, dest + ".partial", out.File(".out.mp4.tmp")})
      ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0) << name;
    const std::string planted = Snapshot(out.path());
    ASSERT_TRUE(agent->Send(*OutputJob(kind, dest)));
    const Conversation c = testing_support::Converse(*agent, logs);
    EXPECT_EQ(ErrorCode(c), 0) << c.Text();
    ExpectWhole(kind, dest);
    EXPECT_EQ(Without(Snapshot(out.path()), "out.mp4"), planted);
    EXPECT_EQ(ReadFileOrEmpty(victim), "precious");
  }
}

// Agents started together on the same free name each reserve a name of
// their own: all succeed, no output replaces another.
TEST(AgentOutputTest, AgentsRacingForOneNameAllGetTheirOwn) {
  for (size_t count : {2u, 8u}) {
    SCOPED_TRACE(std::to_string(count) + " agents");
    TempDir out;
    std::vector<std::unique_ptr<TempDir>> logs;
    std::vector<std::unique_ptr<host::Agent>> agents;
    for (size_t i = 0; i < count; ++i) {
      logs.push_back(std::make_unique<TempDir>());
      agents.push_back(testing_support::StartAgent(*logs.back()));
      ASSERT_TRUE(agents.back());
    }
    const plist::DictionaryPtr job = OutputJob(Kind::kExport, out.File("[[ZRExpSourceName]].mp4"), "Trip");
    for (auto& agent : agents) ASSERT_TRUE(agent->Send(*job));
    std::set<std::string> names;
    for (size_t i = 0; i < count; ++i) {
      const Conversation c = testing_support::Converse(*agents[i], *logs[i]);
      EXPECT_EQ(c.exit_status, 0) << c.err;
      EXPECT_EQ(ErrorCode(c), 0) << c.Text();
      for (const std::string& path : Registered(c)) names.insert(path);
    }
    EXPECT_EQ(names.size(), count);
    EXPECT_EQ(DirectoryEntries(out.path()).size(), count);
    for (const std::string& path : names) ExpectWhole(Kind::kExport, path);
  }
}

// A name of 250 bytes, the most a file name may hold less the extension and
// a number: nothing the agent adds to it for its own use must push it over.
TEST(AgentOutputTest, ALongNameWorks) {
  const std::string source(246, 'n');
  for (Kind kind : kNamingKinds) {
    SCOPED_TRACE(Name(kind));
    TempDir logs, out;
    const Conversation c =
        testing_support::RunAgentJob(logs, *OutputJob(kind, out.File("[[ZRExpSourceName]].mp4"), source));
    EXPECT_EQ(ErrorCode(c), 0) << c.Text();
    ASSERT_EQ(source.size() + 4, 250u);
    ExpectWhole(kind, out.File(source + ".mp4"));
    EXPECT_EQ(DirectoryEntries(out.path()), std::vector<std::string>{source + ".mp4"});
  }
}

// Every job type reports why it could not write, and leaves the directory
// (and a full file system) as it was.
TEST(AgentOutputTest, EveryJobReportsAMissingDirectory) {
  for (Kind kind : kAllKinds) {
    SCOPED_TRACE(Name(kind));
    TempDir logs, out;
    const Conversation c = testing_support::RunAgentJob(logs, *OutputJob(kind, out.File("none/out.mp4")));
    EXPECT_EQ(ErrorCode(c), media::kDirNotFound) << c.Text();
    EXPECT_EQ(DirectoryEntries(out.path()), std::vector<std::string>{});
  }
}

TEST(AgentOutputTest, EveryJobReportsAReadOnlyOrFullFileSystem) {
  {
    ScopedTmpfs probe("size=64k");
    if (!probe.mounted()) GTEST_SKIP() << probe.error() << "; these cases need a file system of their own";
  }
  // Bigger than the room the full file system keeps, so that writes fail
  // after the file was made.
  const std::vector<uint8_t>& movie = Movie(1.0);
  for (Kind kind : kAllKinds) {
    SCOPED_TRACE(Name(kind));
    {
      TempDir logs;
      ScopedTmpfs read_only("ro,size=1m");
      ASSERT_TRUE(read_only.mounted()) << read_only.error();
      const Conversation c = testing_support::RunAgentJob(
          logs, *OutputJob(kind, read_only.path() + "/[[ZRExpSourceName]].mp4", "Trip"));
      EXPECT_EQ(ErrorCode(c), media::kPermissionErr) << c.Text();
      EXPECT_EQ(DirectoryEntries(read_only.path()), std::vector<std::string>{});
    }
    {
      TempDir logs;
      ScopedTmpfs full("size=2m");
      ASSERT_TRUE(full.mounted()) << full.error();
      ASSERT_TRUE(full.Fill());
      const std::string before = Snapshot(full.path());
      struct statvfs vfs_before, vfs_after;
      ASSERT_EQ(statvfs(full.path().c_str(), &vfs_before), 0);
      const Conversation c = testing_support::RunAgentJob(
          logs, *OutputJob(kind, full.path() + "/[[ZRExpSourceName]].mp4", "Trip", movie));
      EXPECT_EQ(ErrorCode(c), media::kIoErr) << c.Text();
      EXPECT_EQ(Snapshot(full.path()), before);
      ASSERT_EQ(statvfs(full.path().c_str(), &vfs_after), 0);
      EXPECT_EQ(vfs_after.f_bfree, vfs_before.f_bfree);
    }
  }
}

// A reference, like every other output, goes only to an absolute path.
TEST(AgentOutputTest, AReferenceTakesOnlyAnAbsoluteTemplate) {
  TempDir logs;
  for (const char* templ : {"../../x-[[ZRExpSourceName]].mov", "x-[[ZRExpSourceName]].mov", "x.mov"}) {
    SCOPED_TRACE(templ);
    const Conversation c = testing_support::RunAgentJob(logs, *OutputJob(Kind::kReference, templ, "Trip"));
    EXPECT_EQ(ErrorCode(c), media::kParamErr) << c.Text();
    EXPECT_EQ(Registered(c), std::vector<std::string>{});
  }
  EXPECT_FALSE(testing_support::FileExists("../../x-Trip.mov"));
  EXPECT_FALSE(testing_support::FileExists("x-Trip.mov"));
  EXPECT_FALSE(testing_support::FileExists("x.mov"));
}

// The reserved name never outlives a job that wrote nothing: "CPU" denied,
// or a movie that cannot be opened.
TEST(AgentOutputTest, APlaceholderNeverOutlivesItsJob) {
  for (Kind kind : {Kind::kExport, Kind::kFlatten}) {
    SCOPED_TRACE(Name(kind));
    TempDir logs, out;
    const Conversation denied =
        testing_support::RunAgentJob(logs, *OutputJob(kind, out.File("[[ZRExpSourceName]].mp4"), "Trip"),
                                     [](const std::string&) { return false; });
    EXPECT_EQ(ErrorCode(denied), 0) << denied.Text();
    EXPECT_EQ(DirectoryEntries(out.path()), std::vector<std::string>{});
    const Conversation bad = testing_support::RunAgentJob(
        logs, *OutputJob(kind, out.File("[[ZRExpSourceName]].mp4"), "Trip", std::vector<uint8_t>(4096, 7)));
    EXPECT_NE(ErrorCode(bad), 0) << bad.Text();
    EXPECT_EQ(DirectoryEntries(out.path()), std::vector<std::string>{});
  }
}

// An agent killed in the middle of an export leaves no temporary file: only
// the empty file reserving the name, which it registered for its parent to
// remove.
TEST(AgentOutputTest, AKilledAgentLeavesOnlyItsEmptyReservation) {
  TempDir logs, out;
  std::unique_ptr<host::Agent> agent = testing_support::StartAgent(logs);
  ASSERT_TRUE(agent);
  ASSERT_TRUE(
      agent->Send(*OutputJob(Kind::kExport, out.File("[[ZRExpSourceName]].mp4"), "Trip", Movie(4.0))));
  std::vector<std::string> registered;
  for (;;) {
    plist::DictionaryPtr m;
    ASSERT_EQ(agent->Receive(&m, true), host::ReceiveResult::kMessage);
    if (m->Find("requestResource")) agent->ReplyToRequest(true);
    if (const auto* path = plist::As<plist::String>(m->Find("registerFile")))
      registered.push_back(path->text());
    if (m->size() == 2 && m->Find("progress")) break;
  }
  agent->Kill(SIGKILL);
  agent->Wait();
  EXPECT_EQ(registered, std::vector<std::string>{out.File("Trip.mp4")});
  EXPECT_EQ(DirectoryEntries(out.path()), std::vector<std::string>{"Trip.mp4"});
  EXPECT_EQ(ReadFileOrEmpty(out.File("Trip.mp4")), "");
}

}  // namespace
