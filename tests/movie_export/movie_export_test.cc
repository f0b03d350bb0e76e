// movie-export end to end: the real command starting the real agent on
// movies made by our own generator, each output checked by decoding it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "movie_export/help_text.h"
#include "movie_export/plist_json.h"
#include "platform/kernel/cpu_budget.h"
#include "platform/media/media.h"
#include "platform/media/test_pattern.h"
#include "platform/plist/value.h"
#include "platform/plist/xml.h"
#include "protocol/job_keys.h"
#include "tests/support/child_process.h"
#include "tests/support/cpu_list.h"
#include "tests/support/marked_movie.h"
#include "tests/support/media_probe.h"
#include "tests/support/scoped_tmpfs.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::BuiltBinary;
using testing_support::FileExists;
using testing_support::MediaProbe;
using testing_support::ProbeMedia;
using testing_support::ReadFileOrEmpty;
using testing_support::TempDir;
using testing_support::WriteFile;

std::string Command() { return BuiltBinary("movie_export/movie-export"); }
std::string AgentProgram() { return BuiltBinary("agent/export-agent"); }

// ---------------------------------------------------------------------------
// The --json lines, as the tests look at them.

struct Json {
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject } type = Type::kNull;
  bool boolean = false;
  double number = 0;
  std::string string;
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> fields;

  const Json* Get(const std::string& key) const {
    for (const auto& [k, v] : fields) {
      if (k == key) return &v;
    }
    return nullptr;
  }
  std::string Str(const std::string& key) const {
    const Json* v = Get(key);
    return v && v->type == Type::kString ? v->string : std::string();
  }
  double Num(const std::string& key, double fallback = -1) const {
    const Json* v = Get(key);
    return v && v->type == Type::kNumber ? v->number : fallback;
  }
};

// Reads one line with the command's own reader (movie_export/plist_json), into
// the shape above; false when the line is not one JSON value.
void FromValue(const export_agent::Value& v, Json* out) {
  using Kind = export_agent::Value::Kind;
  if (v.kind() == Kind::kString) {
    out->type = Json::Type::kString;
    out->string = v.text();
  } else if (v.ReadNumber(&out->number)) {
    out->type = Json::Type::kNumber;
  } else if (v.kind() == Kind::kBoolean) {
    out->type = Json::Type::kBool;
    out->boolean = v.boolean();
  } else if (v.kind() == Kind::kArray) {
    out->type = Json::Type::kArray;
    for (const export_agent::Value& item : v.items()) FromValue(item, &out->items.emplace_back());
  } else if (v.kind() == Kind::kDictionary) {
    out->type = Json::Type::kObject;
    for (size_t i = 0; i < v.keys().size(); ++i)
      FromValue(v.items()[i], &out->fields.emplace_back(v.keys()[i], Json()).second);
  }
}

bool ReadJson(const std::string& line, Json* out) {
  const std::optional<export_agent::Value> value = movie_export::ParseJson(line);
  if (!value) return false;
  FromValue(*value, out);
  return true;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Every line of --json output, parsed; fails the test on a line that is
// not one JSON object.
std::vector<Json> JsonLines(const std::string& text) {
  std::vector<Json> events;
  for (const std::string& line : Lines(text)) {
    Json event;
    EXPECT_TRUE(ReadJson(line, &event) && event.type == Json::Type::kObject) << line;
    events.push_back(std::move(event));
  }
  return events;
}

// ---------------------------------------------------------------------------
// Running the command.

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// One movie-export process with its standard output and error in files.
class Process {
 public:
  /// Runs in cwd when given, else in ours.
  Process(const TempDir& dir, const std::vector<std::string>& args, const std::string& cwd = std::string()) {
    static int count = 0;
    out_path_ = dir.File("cmd-" + std::to_string(++count) + ".out");
    err_path_ = dir.File("cmd-" + std::to_string(count) + ".err");
    std::vector<std::string> argv{Command()};
    argv.insert(argv.end(), args.begin(), args.end());
    child_.emplace(std::move(argv), testing_support::ChildStreams{"/dev/null", out_path_, err_path_}, false,
                   cwd);
    EXPECT_GT(child_->pid(), 0);
  }

  pid_t pid() const { return child_->pid(); }
  std::string Out() const { return ReadFileOrEmpty(out_path_); }
  std::string Err() const { return ReadFileOrEmpty(err_path_); }

  int Wait() { return child_->Wait(); }
  Result Finish() { return Result{Wait(), Out(), Err()}; }

  /// Waits (up to a minute) until a --json event satisfies match; the
  /// event, or an empty object when the command ended first.
  template <class Match>
  Json WaitForEvent(Match match) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string text = Out();
      const size_t complete = text.rfind('\n');
      if (complete != std::string::npos) {
        for (const std::string& line : Lines(text.substr(0, complete))) {
          Json event;
          if (ReadJson(line, &event) && match(event)) return event;
        }
      }
      int status = 0;
      if (child_->TryWait(&status)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no such event; output so far:\n" << Out() << Err();
    return Json();
  }

 private:
  std::string out_path_, err_path_;
  std::optional<testing_support::ChildProcess> child_;
};

Result RunCommand(const TempDir& dir, const std::vector<std::string>& args) {
  return Process(dir, args).Finish();
}

// The command run in dir, so that relative paths name files there.
Result RunCommandIn(const TempDir& dir, const std::vector<std::string>& args) {
  return Process(dir, args, dir.path()).Finish();
}

// The first progress update past zero of any job.
bool IsProgressUpdate(const Json& e) {
  if (e.Str("event") != "message") return false;
  const Json* m = e.Get("message");
  return m && !m->Get("status") && m->Num("progress", 0) > 0;
}

// Files in dir whose names contain part.
// What the runs left in dir, without the commands' own logs (cmd-N.out/err).
std::vector<std::string> Outputs(const TempDir& dir) {
  std::vector<std::string> names = testing_support::DirectoryEntries(dir.path());
  std::erase_if(names, [](const std::string& name) { return name.rfind("cmd-", 0) == 0; });
  return names;
}

std::string MakeMovie(const TempDir& dir, const std::string& name, double seconds = 1.0, int width = 160,
                      int height = 120) {
  media::TestPatternOptions options;
  options.duration_s = seconds;
  options.width = width;
  options.height = height;
  const std::string path = dir.File(name);
  std::string error;
  EXPECT_TRUE(media::WriteTestPatternMovie(path, options, &error)) << error;
  return path;
}

class MovieExportTest : public testing::Test {
 protected:
  void SetUp() override { input_ = MakeMovie(dir_, "Trip.mov"); }

  TempDir dir_;
  std::string input_;
};

// ---------------------------------------------------------------------------

TEST_F(MovieExportTest, ExportsEveryFormat) {
  struct Case {
    const char* format;
    const char* output;
    const char* video_codec;  // "" for none
    const char* audio_codec;
  } cases[] = {
      {"mov", "Trip 1.mov", "h264", "aac"},   {"mp4", "Trip.mp4", "h264", "aac"},
      {"m4v", "Trip.m4v", "h264", "aac"},     {"3gp", "Trip.3gp", "h264", "aac"},
      {"webm", "Trip.webm", "vp9", "opus"},   {"wav", "Trip.wav", "", "pcm_s16le"},
      {"aiff", "Trip.aiff", "", "pcm_s16be"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const Result r = RunCommand(dir_, {"-q", input_, "--format", c.format});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // -q: nothing but errors
    const MediaProbe probe = ProbeMedia(dir_.File(c.output));
    ASSERT_TRUE(probe.ok) << probe.error;
    EXPECT_EQ(probe.video_codec, c.video_codec);
    EXPECT_EQ(probe.audio_codec, c.audio_codec);
    EXPECT_EQ(probe.decode_errors, 0);
    EXPECT_NEAR(probe.duration_s, 1.0, 0.1);
    if (*c.video_codec) {
      EXPECT_EQ(probe.width, 160);
      EXPECT_EQ(probe.height, 120);
    }
  }
  EXPECT_EQ(Outputs(dir_), (std::vector<std::string>{"Trip 1.mov", "Trip.3gp", "Trip.aiff", "Trip.m4v",
                                                     "Trip.mov", "Trip.mp4", "Trip.wav", "Trip.webm"}));
}

TEST_F(MovieExportTest, SettingsTakeEffect) {
  const std::string output = dir_.File("small.mp4");
  const Result r = RunCommand(dir_, {input_, output, "--size", "80x60", "--fps", "15", "--keyframes", "5"});
  ASSERT_EQ(r.status, 0) << r.err;
  const MediaProbe probe = ProbeMedia(output);
  ASSERT_TRUE(probe.ok) << probe.error;
  EXPECT_EQ(probe.width, 80);
  EXPECT_EQ(probe.height, 60);
  EXPECT_NEAR(probe.frame_rate, 15, 0.01);
  EXPECT_LE(probe.max_key_frame_distance, 5);
  // The last frame lasts one frame at the new rate: the movie stays 1 s.
  EXPECT_NEAR(probe.duration_s, 1.0, 0.1);
}

TEST_F(MovieExportTest, TrimsThroughInAndOutPoints) {
  const std::string input = MakeMovie(dir_, "long.mov", 3.0);
  struct Case {
    std::vector<std::string> range;
    const char* output;
    double seconds;
  } cases[] = {
      {{"--from", "0.5", "--to", "1.5"}, "both.mp4", 1.0},
      {{"--from", "1"}, "from.mp4", 2.0},  // to the end
      {{"--from", "1"}, "from.wav", 2.0},
      {{"--from", "1"}, "from.webm", 2.0},
      {{"--to", "1.5"}, "to.mp4", 1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    std::vector<std::string> args = c.range;
    args.insert(args.end(), {input, dir_.File(c.output)});
    const Result r = RunCommand(dir_, args);
    ASSERT_EQ(r.status, 0) << r.err;
    const MediaProbe probe = ProbeMedia(dir_.File(c.output));
    ASSERT_TRUE(probe.ok) << probe.error;
    if (!probe.video_codec.empty()) {
      EXPECT_NEAR(probe.video_duration_s, c.seconds, 0.1);
    }
    EXPECT_NEAR(double(probe.audio_samples) / probe.sample_rate, c.seconds, 0.1);
  }

  // Past the end there is nothing to export: said before any agent starts.
  const Result r = RunCommand(dir_, {"--from", "5", input, dir_.File("past.mp4")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("--from 0:05.00 is past the end of " + input + ", which lasts 0:03.0"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("started"), std::string::npos) << r.err;
  EXPECT_FALSE(FileExists(dir_.File("past.mp4")));
}

TEST_F(MovieExportTest, FlattenCopiesEveryPacketWithTheHeaderFirst) {
  auto video = [](const MediaProbe& p) {
    std::vector<std::pair<int, uint32_t>> packets;
    for (const auto& packet : p.packets) {
      if (packet.stream == 'v') packets.emplace_back(packet.size, packet.crc);
    }
    return packets;
  };
  const MediaProbe source = ProbeMedia(input_);
  ASSERT_FALSE(video(source).empty());

  // Through the reference to the file, as by default.
  Result r = RunCommand(dir_, {"--flatten", input_});
  ASSERT_EQ(r.status, 0) << r.err;
  MediaProbe flat = ProbeMedia(dir_.File("Trip 1.mov"));
  ASSERT_TRUE(flat.ok) << flat.error;
  EXPECT_TRUE(flat.moov_before_mdat);
  EXPECT_EQ(flat.video_codec, "h264");
  EXPECT_EQ(flat.decode_errors, 0);
  EXPECT_EQ(video(flat).size(), video(source).size());

  // From the movie's bytes: every packet as it was.
  r = RunCommand(dir_, {"--flatten", "--inline", input_});
  ASSERT_EQ(r.status, 0) << r.err;
  flat = ProbeMedia(dir_.File("Trip 2.mov"));
  ASSERT_TRUE(flat.ok) << flat.error;
  EXPECT_TRUE(flat.moov_before_mdat);
  EXPECT_EQ(video(flat), video(source));
}

TEST_F(MovieExportTest, ReferenceWritesWhatItWasSent) {
  Result r = RunCommand(dir_, {"--reference", input_});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFileOrEmpty(dir_.File("Trip.ffconcat")), "ffconcat version 1.0\nfile '" + input_ + "'\n");

  // With --inline the agent is sent the movie's bytes, and writes a copy.
  r = RunCommand(dir_, {"--reference", "--inline", input_});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFileOrEmpty(dir_.File("Trip 1.mov")), ReadFileOrEmpty(input_));
}

TEST_F(MovieExportTest, ExportSessionWritesItsDestination) {
  plist::Dictionary session;
  const std::string reference = "ffconcat version 1.0\nfile '" + input_ + "'\n";
  session.Set(protocol::kSessionSourceMovie,
              plist::MakeData(std::vector<uint8_t>(reference.begin(), reference.end())));
  session.Set(protocol::kSessionDestination, plist::MakeString(dir_.File("session.mp4")));
  session.Set(protocol::kSessionExporterSubType, plist::Number::SInt32(int32_t(media::Code("mpg4"))));
  ASSERT_TRUE(plist::WriteDictionaryFile(dir_.File("job.session"), session));
  const Result r = RunCommand(dir_, {"--session", dir_.File("job.session")});
  ASSERT_EQ(r.status, 0) << r.err;
  const MediaProbe probe = ProbeMedia(dir_.File("session.mp4"));
  ASSERT_TRUE(probe.ok) << probe.error;
  EXPECT_EQ(probe.video_codec, "h264");
}

TEST_F(MovieExportTest, AnExistingFileIsNeverOverwritten) {
  // OUTPUT named: refused, the file untouched.
  const std::string named = dir_.File("named.mp4");
  ASSERT_TRUE(WriteFile(named, "precious"));
  Result r = RunCommand(dir_, {input_, named});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("already exists; not overwritten"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFileOrEmpty(named), "precious");

  // OUTPUT omitted: the next free name.
  ASSERT_TRUE(WriteFile(dir_.File("Trip.mp4"), "precious"));
  r = RunCommand(dir_, {input_, "--format", "mp4"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFileOrEmpty(dir_.File("Trip.mp4")), "precious");
  EXPECT_TRUE(ProbeMedia(dir_.File("Trip 1.mp4")).ok);

  // --overwrite replaces it with the export.
  r = RunCommand(dir_, {"--overwrite", input_, named});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ProbeMedia(named).ok);
}

// The file the agent registers is the one the plan named, for the next free
// " N" name as for the first; a name in which the agent would fill in the
// input's name is refused before any job, and nothing is written anywhere.
TEST_F(MovieExportTest, TheAgentWritesTheOutputThePlanNamed) {
  ASSERT_TRUE(WriteFile(dir_.File("Trip.mp4"), "precious"));
  ASSERT_TRUE(WriteFile(dir_.File("Trip 1.mp4"), "precious"));
  for (const bool upload : {false, true}) {  // an upload is handed the path the parent chose
    SCOPED_TRACE(upload);
    std::vector<std::string> args = {"--json", "--format", "mp4", input_};
    if (upload) args.insert(args.begin(), {"--upload", "/bin/true"});
    const Result r = RunCommand(dir_, args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string planned, registered;
    for (const Json& e : JsonLines(r.out)) {
      if (e.Str("event") == "state" && planned.empty()) planned = e.Str("output");
      if (const Json* m = e.Get("message"); m && !m->Str("registerFile").empty())
        registered = m->Str("registerFile");
    }
    const std::string expected = dir_.File(upload ? "Trip 3.mp4" : "Trip 2.mp4");
    EXPECT_EQ(planned, expected);
    EXPECT_EQ(registered, expected);
    EXPECT_TRUE(ProbeMedia(expected).ok);
  }

  const std::string odd = dir_.File("[[ZRExpSourceName]]");
  ASSERT_EQ(mkdir(odd.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir_.File("Trip").c_str(), 0755), 0);
  const std::vector<std::string> before = Outputs(dir_);
  for (const std::string& output : {odd + "/", odd + "/x.mp4", dir_.File("[[ZRExpSourceName]].mp4")}) {
    SCOPED_TRACE(output);
    const Result r = RunCommand(dir_, {"--format", "mp4", input_, output});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot hold [[ZRExpSourceName]]"), std::string::npos) << r.err;
    EXPECT_EQ(Outputs(dir_), before);
    EXPECT_EQ(testing_support::DirectoryEntries(odd), std::vector<std::string>{});
    EXPECT_EQ(testing_support::DirectoryEntries(dir_.File("Trip")), std::vector<std::string>{});
  }
}

TEST_F(MovieExportTest, OverwriteNeverReplacesTheInputNorALink) {
  const std::string target = dir_.File("target.txt");
  ASSERT_TRUE(WriteFile(target, "precious"));
  ASSERT_EQ(symlink("target.txt", dir_.File("link.mp4").c_str()), 0);
  ASSERT_EQ(symlink("Trip.mov", dir_.File("same.mov").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", dir_.File("dangling.mp4").c_str()), 0);
  struct Case {
    std::string output;
    std::string words;
  } cases[] = {
      {input_, " is the input itself; it is never overwritten"},
      {dir_.path() + "/./Trip.mov", " is the input itself; it is never overwritten"},
      {dir_.File("same.mov"), " is the input itself; it is never overwritten"},
      {dir_.File("link.mp4"), " is a symbolic link, which is never replaced; name the file itself"},
      {dir_.File("dangling.mp4"), " is a symbolic link, which is never replaced; name the file itself"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const Result r = RunCommand(dir_, {"--overwrite", input_, c.output});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.output + c.words), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("started"), std::string::npos) << r.err;
  }
  EXPECT_EQ(ReadFileOrEmpty(target), "precious");
  EXPECT_TRUE(ProbeMedia(input_).ok);
  EXPECT_EQ(Outputs(dir_),
            (std::vector<std::string>{"Trip.mov", "dangling.mp4", "link.mp4", "same.mov", "target.txt"}));
}

TEST_F(MovieExportTest, ErrorsAreShownInPlainWordsWithTheCode) {
  ASSERT_TRUE(WriteFile(dir_.File("noise.mov"), std::string(4096, '\x5a')));
  struct Case {
    std::vector<std::string> args;
    std::string words;
    int code;
  } cases[] = {
      {{input_, dir_.File("missing/out.mp4")},
       "export failed: the output's directory " + dir_.File("missing") + " does not exist (-43)",
       -43},
      {{dir_.File("noise.mov"), dir_.File("n.mp4")},
       "export failed: the input is not a movie that can be read (-2048)",
       -2048},
      {{"--session", dir_.File("noise.mov")},
       "export session failed: " + dir_.File("noise.mov") +
           " is not an export session: an XML property list with SourceMovie (data) and Destination (an "
           "absolute path) (-108)",
       -108},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    Result r = RunCommand(dir_, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;

    std::vector<std::string> json_args = c.args;
    json_args.push_back("--json");
    r = RunCommand(dir_, json_args);
    EXPECT_EQ(r.status, 1);
    bool found = false;
    for (const Json& e : JsonLines(r.out)) {
      if (e.Str("state") != "failed") continue;
      found = true;
      EXPECT_EQ(e.Num("code", 0), c.code);
      EXPECT_EQ(e.Str("error"), c.words);
    }
    EXPECT_TRUE(found) << r.out;
  }
}

TEST_F(MovieExportTest, AnInputThatIsNoMovieFileIsRefusedBeforeItsAgentStarts) {
  const std::string fifo = dir_.File("pipe.mov");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(mkdir(dir_.File("folder.mov").c_str(), 0755), 0);
  struct Case {
    std::string input;
    std::string words;
  } cases[] = {
      {dir_.File("missing.mov"), "cannot read " + dir_.File("missing.mov") + ": No such file or directory"},
      {dir_.File("folder.mov"), dir_.File("folder.mov") + " is a directory, not a movie"},
      {fifo, fifo + " is not a regular file (a pipe or a device); --inline sends what it reads"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Result r = RunCommand(dir_, {c.input, "--format", "mp4"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("started"), std::string::npos) << r.err;
  }
  EXPECT_EQ(Outputs(dir_), (std::vector<std::string>{"Trip.mov", "folder.mov", "pipe.mov"}));
}

// Names are bytes, the link's text is UTF-8 without control characters: a
// job that cannot be sent fails in words, never leaving its agent waiting.
TEST_F(MovieExportTest, TextTheLinkCannotCarryFailsInWords) {
  const std::string control = dir_.File("ctl\x01.mov");
  const std::string latin1 = dir_.File("caf\xe9.mov");
  ASSERT_EQ(link(input_.c_str(), control.c_str()), 0);
  ASSERT_EQ(link(input_.c_str(), latin1.c_str()), 0);
  const std::string script = dir_.File("latin1.lua");
  ASSERT_TRUE(WriteFile(script, "-- caf\xe9\nprint(1)\n"));
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* words;
  } cases[] = {
      {{"--inline", control, "--format", "wav"}, 1, "is not UTF-8 text the agent can be sent"},
      {{latin1, "--format", "wav"}, 1, "is not UTF-8 text the agent can be sent"},
      {{"--upload", "/bin/true", "--upload-arg", "\xff", input_, dir_.File("u.wav")},
       1,
       "the job holds text the link to the agent cannot carry"},
      {{"--publish-script", script, input_, dir_.File("p.wav")}, 2, "latin1.lua is not UTF-8 text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    const Result r = RunCommand(dir_, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
    EXPECT_EQ(Outputs(dir_),
              (std::vector<std::string>{"Trip.mov", "caf\xe9.mov", "ctl\x01.mov", "latin1.lua"}));
  }
  // Named in UTF-8, the output of a file whose own name is not works.
  const Result r = RunCommand(dir_, {"-q", latin1, dir_.File("cafe.wav")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ProbeMedia(dir_.File("cafe.wav")).ok);
}

TEST_F(MovieExportTest, PlainProgressHasALineAtEveryTenPercent) {
  const Result r = RunCommand(dir_, {input_, dir_.File("out.mp4")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find('\r'), std::string::npos);
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
  std::vector<std::string> percents;
  const std::string prefix = "Trip.mov \xE2\x86\x92 out.mp4: ";
  for (const std::string& line : Lines(r.err)) {
    if (line.rfind(prefix, 0) != 0 || line.back() != '%') continue;
    const std::string number = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos)
      percents.push_back(number);
  }
  EXPECT_EQ(percents, (std::vector<std::string>{"10", "20", "30", "40", "50", "60", "70", "80", "90", "100"}))
      << r.err;
  EXPECT_NE(r.err.find("Trip.mov \xE2\x86\x92 out.mp4: done"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("summary: 1 done"), std::string::npos) << r.err;
}

TEST_F(MovieExportTest, JsonLinesParseAndTellTheWholeStory) {
  const Result r = RunCommand(dir_, {"--json", input_, dir_.File("out.mp4")});
  ASSERT_EQ(r.status, 0) << r.err;
  // An independent parser agrees that every line is JSON.
  ASSERT_TRUE(WriteFile(dir_.File("events.json"), r.out));
  EXPECT_EQ(std::system(("python3 -c 'import json,sys\nfor l in open(sys.argv[1]): json.loads(l)' " +
                         dir_.File("events.json"))
                            .c_str()),
            0);
  const std::vector<Json> events = JsonLines(r.out);
  ASSERT_FALSE(events.empty());
  std::vector<std::string> states;
  int progress = 0;
  bool registered = false;
  for (const Json& e : events) {
    if (e.Str("event") == "state") states.push_back(e.Str("state"));
    if (const Json* m = e.Get("message")) {
      if (m->Get("progress") && !m->Get("status")) ++progress;
      if (m->Str("registerFile") == dir_.File("out.mp4")) registered = true;
    }
  }
  EXPECT_EQ(states, (std::vector<std::string>{"queued", "starting", "preparing", "running", "succeeded"}));
  EXPECT_GT(progress, 2);
  EXPECT_TRUE(registered);
  EXPECT_EQ(events.back().Str("event"), "summary");
  EXPECT_EQ(events.back().Num("exitStatus"), 0);
}

TEST_F(MovieExportTest, BatchGrantsCpuToOneAgentAtATime) {
  std::vector<std::string> args = {"--json", "-j", "3", "--cpu-slots", "1"};
  for (const char* name : {"a.mov", "b.mov", "c.mov"}) args.push_back(MakeMovie(dir_, name, 3.0, 320, 240));
  args.push_back("--format");
  args.push_back("mp4");
  const Result r = RunCommand(dir_, args);
  ASSERT_EQ(r.status, 0) << r.err;

  int holder = 0;  // job holding "CPU", 0 for none
  int deferred = 0, grants = 0, running_agents = 0, most_running = 0;
  std::map<int, std::string> final_states;
  for (const Json& e : JsonLines(r.out)) {
    const int job = int(e.Num("job", 0));
    const std::string event = e.Str("event");
    if (event == "resource" && e.Str("resource") == "CPU") {
      const std::string action = e.Str("action");
      if (action == "granted") {
        EXPECT_EQ(holder, 0) << "job " << job << " granted CPU while job " << holder << " holds it";
        holder = job;
        ++grants;
      } else if ((action == "released" || action == "reclaimed") && holder == job) {
        holder = 0;
      } else if (action == "deferred") {
        ++deferred;
      }
    } else if (IsProgressUpdate(e)) {
      EXPECT_EQ(job, holder) << "job " << job << " exports without holding CPU";
    } else if (event == "state") {
      const std::string state = e.Str("state");
      if (state == "starting") most_running = std::max(most_running, ++running_agents);
      if (state == "succeeded" || state == "failed" || state == "cancelled") {
        --running_agents;
        final_states[job] = state;
      }
    }
  }
  EXPECT_EQ(grants, 3);
  EXPECT_GE(deferred, 1);  // the others waited in their request
  EXPECT_EQ(most_running, 3);
  EXPECT_EQ(final_states, (std::map<int, std::string>{{1, "succeeded"}, {2, "succeeded"}, {3, "succeeded"}}));
  for (const char* name : {"a.mp4", "b.mp4", "c.mp4"}) EXPECT_TRUE(ProbeMedia(dir_.File(name)).ok) << name;
}

// Two runs at once, each with two inputs of the same name, into one
// directory: four jobs that would all choose "Trip.mp4". Each agent's
// reservation decides; every job reports the name its agent took, and no
// output replaces another.
TEST_F(MovieExportTest, RunsRacingIntoOneDirectoryNeverShareAName) {
  TempDir other, out;
  const std::string second = MakeMovie(other, "Trip.mov");
  Process a(dir_, {"--json", "-j", "2", input_, second, out.path(), "--format", "mp4"});
  Process b(dir_, {"--json", "-j", "2", input_, second, out.path(), "--format", "mp4"});
  std::set<std::string> reported;
  for (Process* run : {&a, &b}) {
    const Result r = run->Finish();
    EXPECT_EQ(r.status, 0) << r.err;
    for (const Json& e : JsonLines(r.out)) {
      if (e.Str("event") == "state" && e.Str("state") == "succeeded") reported.insert(e.Str("output"));
    }
  }
  const std::set<std::string> expected = {out.File("Trip.mp4"), out.File("Trip 1.mp4"),
                                          out.File("Trip 2.mp4"), out.File("Trip 3.mp4")};
  EXPECT_EQ(reported, expected);
  EXPECT_EQ(Outputs(out).size(), 4u);
  for (const std::string& path : expected) EXPECT_TRUE(ProbeMedia(path).ok) << path;
}

// A job that fails for want of room leaves the file system as it was,
// whatever the job: the reference written short, the flatten, the export.
TEST_F(MovieExportTest, AFailedWriteLeavesNothingOnAFullFileSystem) {
  testing_support::ScopedTmpfs full("size=2m");
  if (!full.mounted()) GTEST_SKIP() << full.error() << "; this case needs a file system of its own";
  ASSERT_TRUE(full.Fill());
  const std::vector<std::string> before = testing_support::DirectoryEntries(full.path());
  const std::vector<std::vector<std::string>> cases = {
      {"--reference", "--inline"}, {"--reference"}, {"--flatten"}, {"--format", "mp4"}};
  for (const std::vector<std::string>& options : cases) {
    SCOPED_TRACE(options.front());
    std::vector<std::string> args = options;
    args.push_back(input_);
    args.push_back(full.path());
    const Result r = RunCommand(dir_, args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(testing_support::DirectoryEntries(full.path()), before);
  }
}

TEST_F(MovieExportTest, AReadOnlyDirectoryIsNamed) {
  testing_support::ScopedTmpfs read_only("ro,size=1m");
  if (!read_only.mounted()) GTEST_SKIP() << read_only.error() << "; this case needs a file system of its own";
  Result r = RunCommand(dir_, {input_, read_only.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("export failed: permission denied: " + read_only.path() +
                       " is on a read-only file system (-54)"),
            std::string::npos)
      << r.err;
  r = RunCommand(dir_, {"sample", read_only.File("s.mov")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot create " + read_only.File("s.mov") + ": open(" + read_only.path() +
                       "): Read-only file system"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(testing_support::DirectoryEntries(read_only.path()).empty());
}

// The CPUs the command may use are those of its affinity mask (set here by
// taskset), which the agents' codecs count themselves: no budget is given
// (a cgroup quota below the mask is the plan's case, see cpu_plan_test); a
// budget the user set is passed on as it is.
TEST_F(MovieExportTest, AgentsGetTheirShareOfTheAllowedCpus) {
  const std::string second = MakeMovie(dir_, "b.mov");
  const std::string budgets = dir_.File("budgets");
  const std::string agent = dir_.File("recording-agent");
  ASSERT_TRUE(WriteFile(agent, "#!/bin/sh\necho \"${EXPORT_AGENT_THREADS-unset}\" >> '" + budgets +
                                   "'\nexec '" + AgentProgram() + "' \"$@\"\n"));
  ASSERT_EQ(chmod(agent.c_str(), 0755), 0);
  auto run = [&](const std::string& cpu_list, const std::string& jobs) {
    unlink(budgets.c_str());
    for (const char* out : {"Trip.mp4", "b.mp4"}) unlink(dir_.File(out).c_str());
    const int status = testing_support::RunChild({"taskset", "-c", cpu_list, Command(), "-q", "--agent",
                                                  agent, "-j", jobs, input_, second, "--format", "mp4"},
                                                 {"", "/dev/null", "/dev/null"}, nullptr, true);
    EXPECT_EQ(status, 0) << cpu_list;
    return ReadFileOrEmpty(budgets);
  };
  const std::string one = testing_support::FirstAllowedCpus(1);
  if (kernel::UsableCpuCount() == kernel::AffinityCpuCount()) {
    EXPECT_EQ(run(one, "2"), "unset\nunset\n");
    if (kernel::AffinityCpuCount() >= 3) {
      EXPECT_EQ(run(testing_support::FirstAllowedCpus(3), "1"), "unset\nunset\n");
    }
  }
  setenv("EXPORT_AGENT_THREADS", "3", 1);
  EXPECT_EQ(run(one, "2"), "3\n3\n");
  setenv("EXPORT_AGENT_THREADS", "0", 1);
  EXPECT_EQ(run(one, "2"), "0\n0\n");
  unsetenv("EXPORT_AGENT_THREADS");
}

TEST_F(MovieExportTest, SummaryListsEveryJob) {
  const std::string second = MakeMovie(dir_, "b.mov");
  const Result r = RunCommand(dir_, {"-j", "2", input_, second, dir_.File("none.mov"), "--format", "mp4"});
  EXPECT_EQ(r.status, 1);  // one input does not exist
  EXPECT_NE(r.err.find("summary: 2 done, 1 failed"), std::string::npos) << r.err;
  bool done_row = false, failed_row = false;
  for (const std::string& line : Lines(r.err)) {
    done_row |= line.rfind("  done", 0) == 0 && line.find("B ") != std::string::npos &&
                line.find(" s  Trip.mov \xE2\x86\x92 Trip.mp4") != std::string::npos;
    failed_row |= line.rfind("  failed", 0) == 0 && line.find("none.mov: cannot read ") != std::string::npos;
  }
  EXPECT_TRUE(done_row) << r.err;
  EXPECT_TRUE(failed_row) << r.err;
}

// A connection to the listening port that does not come from the agent is
// closed unread, and the job carries on with the agent's own connection.
TEST_F(MovieExportTest, RefusesAConnectionThatIsNotFromTheAgent) {
  // The agent connects a second late, so the stranger comes first.
  const std::string slow_agent = dir_.File("slow-agent");
  ASSERT_TRUE(WriteFile(slow_agent, "#!/bin/sh\nsleep 1\nexec '" + AgentProgram() + "' \"$@\"\n"));
  ASSERT_EQ(chmod(slow_agent.c_str(), 0755), 0);

  Process command(dir_, {"--json", "--agent", slow_agent, input_, dir_.File("out.mp4")});
  const Json starting = command.WaitForEvent([](const Json& e) { return e.Str("state") == "starting"; });
  const int port = int(starting.Num("port", 0));
  ASSERT_GT(port, 0);

  const int stranger = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(stranger, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(uint16_t(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(stranger, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  pollfd pfd = {stranger, POLLIN, 0};
  ASSERT_EQ(poll(&pfd, 1, 30000), 1);  // the parent acts on it
  char byte;
  EXPECT_EQ(recv(stranger, &byte, 1, 0), 0);  // closed, and not sent the job
  close(stranger);

  const Result r = command.Finish();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ProbeMedia(dir_.File("out.mp4")).ok);
}

// Ctrl-C or SIGTERM during an export: every agent is asked to cancel, and
// nothing is left behind.
TEST_F(MovieExportTest, StopSignalCancelsAndLeavesNoFile) {
  const std::string input = MakeMovie(dir_, "long.mov", 6.0, 320, 240);
  for (int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal_number));
    Process command(dir_, {"--json", input, dir_.File("out.mp4")});
    command.WaitForEvent(IsProgressUpdate);
    kill(command.pid(), signal_number);
    const Result r = command.Finish();
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_EQ(Outputs(dir_), (std::vector<std::string>{"Trip.mov", "long.mov"}));
    const std::vector<Json> events = JsonLines(r.out);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().Num("cancelled"), 1);
  }
}

// An agent that does not answer the cancel is killed after the grace time.
// Its unfinished output had no name and is gone with it; what it leaves is
// the empty file reserving the output's name, which is removed unless
// --keep-partial.
TEST_F(MovieExportTest, AnAgentThatDoesNotStopIsKilledAndCleanedUpAfter) {
  const std::string input = MakeMovie(dir_, "long.mov", 6.0, 320, 240);
  const std::vector<std::string> before = {"Trip.mov", "long.mov"};
  const std::vector<std::string> reserved = {"Trip.mov", "long.mov", "out.mp4"};
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "--keep-partial" : "default");
    std::vector<std::string> args = {"--json", input, dir_.File("out.mp4")};
    if (keep) args.push_back("--keep-partial");
    Process command(dir_, args);
    const Json starting = command.WaitForEvent([](const Json& e) { return e.Str("state") == "starting"; });
    command.WaitForEvent(IsProgressUpdate);
    const pid_t agent = pid_t(starting.Num("pid", 0));
    ASSERT_GT(agent, 0);
    ASSERT_EQ(kill(agent, SIGSTOP), 0);
    // Mid-export: the placeholder, empty, and nothing else.
    EXPECT_EQ(Outputs(dir_), reserved);
    EXPECT_EQ(ReadFileOrEmpty(dir_.File("out.mp4")), "");
    kill(command.pid(), SIGINT);
    const Result r = command.Finish();
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_EQ(Outputs(dir_), keep ? reserved : before);
    bool killed = false;
    for (const Json& e : JsonLines(r.out)) {
      if (e.Str("state") == "cancelled") killed = e.Num("exitStatus") == 128 + SIGKILL;
    }
    EXPECT_TRUE(killed) << r.out;
    unlink(dir_.File("out.mp4").c_str());
  }
}

// ---------------------------------------------------------------------------
// In a real pseudo-terminal.

struct TerminalRun {
  int status = -1;
  std::string output;  // everything written to the terminal
};

// Runs the command on a new pseudo-terminal. When interrupt_after is not
// empty, types Ctrl-C once the output contains it.
TerminalRun RunInTerminal(const std::vector<std::string>& args, const std::string& interrupt_after = "") {
  std::vector<std::string> argv_text{Command()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv = testing_support::ArgvOf(argv_text);

  winsize size = {};
  size.ws_row = 24;
  size.ws_col = 120;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  TerminalRun run;
  EXPECT_GT(pid, 0);
  if (pid <= 0) return run;
  bool interrupted = interrupt_after.empty();
  for (;;) {
    char buffer[4096];
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO once the terminal's last user has gone
    run.output.append(buffer, size_t(n));
    if (!interrupted && run.output.find(interrupt_after) != std::string::npos) {
      const char ctrl_c = '\x03';
      EXPECT_EQ(write(master, &ctrl_c, 1), 1);
      interrupted = true;
    }
  }
  close(master);
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  run.status = testing_support::ExitStatusOf(raw);
  return run;
}

TEST_F(MovieExportTest, TerminalShowsOneLineRedrawnInPlace) {
  const std::string input = MakeMovie(dir_, "clip.mov", 6.0, 320, 240);
  const TerminalRun run = RunInTerminal({input, dir_.File("clip.mp4")});
  ASSERT_EQ(run.status, 0) << run.output;
  // Every redraw returns to the line's start and clears it.
  EXPECT_NE(run.output.find("\r\x1b[2K["), std::string::npos);
  EXPECT_EQ(run.output.find("\x1b[1A"), std::string::npos);  // one job: one line, never moved up to
  // Each redraw: a 24-character bar, the percentage, the speed, the time
  // left, input -> output. How many redraws there are, and whether the
  // export runs long enough for a speed figure ("-x" until then), is the
  // machine's pace; the form of each line is the program's.
  int drawn = 0;
  bool done_shown = false;
  const std::string label = "clip.mov \xE2\x86\x92 clip.mp4";
  std::string redraw;
  std::stringstream pieces(run.output);
  while (std::getline(pieces, redraw, '\r')) {
    const size_t bar = redraw.find('[', 4);
    if (redraw.rfind("\x1b[2K[", 0) != 0 || bar != 4 || redraw.size() < 30 || redraw[29] != ']') continue;
    if (redraw.substr(5, 24).find_first_not_of("#.") != std::string::npos) continue;
    const std::string rest = redraw.substr(30);
    const size_t percent = rest.find("% ");
    const size_t eta = rest.find("  ETA ");
    if (percent != std::string::npos && eta != std::string::npos &&
        rest.find("  " + label) != std::string::npos) {
      ++drawn;
      const std::string speed = rest.substr(percent + 2, eta - percent - 2);
      const std::string trimmed = speed.substr(speed.find_first_not_of(' '));
      EXPECT_TRUE(trimmed == "-x" || (trimmed.back() == 'x' && std::isdigit(trimmed[0]))) << trimmed;
    }
    done_shown |= rest.rfind(" 100%  done, ", 0) == 0 && rest.find("B in ") != std::string::npos &&
                  rest.find(" s  " + label) != std::string::npos;
  }
  EXPECT_GE(drawn, 1) << run.output;
  EXPECT_TRUE(done_shown) << run.output;
}

TEST_F(MovieExportTest, CtrlCOnTheTerminalCancelsTheExport) {
  const std::string input = MakeMovie(dir_, "long.mov", 6.0, 320, 240);
  // The agents run in their own process group: the terminal's SIGINT
  // reaches only movie-export, which cancels them through the link.
  const TerminalRun run = RunInTerminal({input, dir_.File("long.mp4")}, "ETA");
  EXPECT_EQ(run.status, 130) << run.output;
  EXPECT_NE(run.output.find("export cancelled"), std::string::npos) << run.output;
  EXPECT_EQ(Outputs(dir_), (std::vector<std::string>{"Trip.mov", "long.mov"}));
}

// ---------------------------------------------------------------------------

TEST_F(MovieExportTest, SampleWritesAGeneratedMovie) {
  struct Case {
    const char* name;
    const char* size;
    const char* video_codec;  // "" for none
    const char* audio_codec;
    int width, height;  // what is written: 4:2:0 video rounds down to even
  } cases[] = {
      {"sample.mp4", "160x120", "h264", "aac", 160, 120},
      {"odd.mov", "161x121", "h264", "aac", 160, 120},
      {"odd.webm", "161x121", "vp9", "opus", 160, 120},
      {"tone.wav", "160x120", "", "pcm_s16le", 0, 0},  // a sound-only container: the tone alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sample = dir_.File(c.name);
    const Result r =
        RunCommand(dir_, {"sample", sample, "--duration", "1.5", "--size", c.size, "--fps", "15"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("wrote " + sample + ": 1.5 s, "), std::string::npos) << r.err;
    const MediaProbe probe = ProbeMedia(sample);
    ASSERT_TRUE(probe.ok) << probe.error;
    EXPECT_EQ(probe.video_codec, c.video_codec);
    EXPECT_EQ(probe.audio_codec, c.audio_codec);
    EXPECT_EQ(probe.width, c.width);
    EXPECT_EQ(probe.height, c.height);
    if (*c.video_codec) {
      EXPECT_NEAR(probe.frame_rate, 15, 0.01);
    }
    EXPECT_NEAR(probe.duration_s, 1.5, 0.1);
  }
}

TEST_F(MovieExportTest, SampleNeverReplacesAFileUnaskedNorWritesIntoADirectory) {
  const std::string precious = dir_.File("precious.mov");
  ASSERT_TRUE(WriteFile(precious, "precious"));
  ASSERT_EQ(mkdir(dir_.File("folder").c_str(), 0755), 0);
  ASSERT_EQ(symlink("precious.mov", dir_.File("link.mov").c_str()), 0);
  struct Case {
    std::vector<std::string> args;
    const char* words;  // on standard error, without a bare status code
  } cases[] = {
      {{"sample", precious}, "precious.mov already exists; not overwritten (use --overwrite to replace it)"},
      {{"sample", dir_.File("folder")}, "folder is a directory; name the movie file to write"},
      {{"sample", dir_.File("folder") + "/"}, "folder/ is a directory; name the movie file to write"},
      {{"sample", dir_.File("missing/x.mov")}, "missing): No such file or directory"},
      {{"sample", dir_.File("x.nosuchcontainer")}, "no container format for the name"},
      {{"sample", dir_.File("link.mov"), "--overwrite"},
       "link.mov is a symbolic link, which is never replaced"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const Result r = RunCommand(dir_, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("(-"), std::string::npos) << r.err;
  }
  EXPECT_EQ(ReadFileOrEmpty(precious), "precious");
  EXPECT_EQ(Outputs(dir_), (std::vector<std::string>{"Trip.mov", "folder", "link.mov", "precious.mov"}));
  EXPECT_TRUE(testing_support::DirectoryEntries(dir_.File("folder")).empty());

  const Result r =
      RunCommand(dir_, {"sample", precious, "--overwrite", "--duration", "1", "--size", "160x120"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ProbeMedia(precious).ok);
}

TEST_F(MovieExportTest, RelativePathsCountFromTheCurrentDirectory) {
  Result r = RunCommandIn(dir_, {"sample", "clip.mov", "--duration", "1", "--size", "160x120"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ProbeMedia(dir_.File("clip.mov")).ok);

  r = RunCommandIn(dir_, {"-q", "--format", "mp4", "clip.mov", "o1.mp4"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ProbeMedia(dir_.File("o1.mp4")).ok);

  r = RunCommandIn(dir_, {"-q", "clip.mov", "."});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ProbeMedia(dir_.File("clip 1.mov")).ok);

  ASSERT_EQ(mkdir(dir_.File("sub").c_str(), 0755), 0);
  r = RunCommandIn(dir_, {"--json", "-j", "2", "--format", "wav", "clip.mov", "Trip.mov", "sub/"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::set<std::string> outputs;
  for (const Json& e : JsonLines(r.out)) {
    if (!e.Str("output").empty()) outputs.insert(e.Str("output"));
  }
  EXPECT_EQ(outputs, (std::set<std::string>{dir_.File("sub/Trip.wav"), dir_.File("sub/clip.wav")}));
  EXPECT_EQ(testing_support::DirectoryEntries(dir_.File("sub")),
            (std::vector<std::string>{"Trip.wav", "clip.wav"}));
}

TEST_F(MovieExportTest, ADestinationThatIsNoDirectoryIsRefusedBeforeAnyJobStarts) {
  struct Case {
    std::vector<std::string> args;  // run in dir_
    const char* words;
  } cases[] = {
      {{"--format", "mp4", "Trip.mov", "out/"}, "movie-export: out/: no such directory\n"},
      {{"-j", "2", "Trip.mov", "Trip.mov", "out/"}, "movie-export: out/: no such directory\n"},
      {{"Trip.mov", "Trip.mov", "out/."}, "movie-export: out/.: no such directory\n"},
      {{"Trip.mov", "Trip.mov/"}, "movie-export: Trip.mov/: not a directory\n"},
      {{"Trip.mov", ""}, "movie-export: an INPUT or OUTPUT is an empty name\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    for (const bool json : {false, true}) {
      std::vector<std::string> args = c.args;
      if (json) args.insert(args.begin(), "--json");
      const Result r = RunCommandIn(dir_, args);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err.rfind(c.words, 0), 0u) << r.err;
      EXPECT_NE(r.err.find("usage: movie-export"), std::string::npos) << r.err;
      EXPECT_EQ(r.out, "");  // no job was ever planned
      EXPECT_EQ(Outputs(dir_), std::vector<std::string>{"Trip.mov"});
    }
  }
}

TEST_F(MovieExportTest, UsageErrorsAndHelp) {
  Result r = RunCommand(dir_, {"--format", "avi", input_});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("usage: movie-export"), std::string::npos) << r.err;
  r = RunCommand(dir_, {"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* section : {"SYNOPSIS", "OPTIONS", "EXIT STATUS", "--cpu-slots"}) {
    EXPECT_NE(r.out.find(section), std::string::npos) << section;
  }
}

// ---------------------------------------------------------------------------
// The publish step after each job.

std::string Probe() { return BuiltBinary("tests/platform/object/upload-probe"); }

// The json "state" events of a run, in order.
std::vector<std::string> States(const std::string& json_out) {
  std::vector<std::string> states;
  for (const Json& e : JsonLines(json_out)) {
    if (e.Str("event") == "state") states.push_back(e.Str("state"));
  }
  return states;
}

// The manual's script that copies the result into a folder, as the manual
// shows it (indented by eight blanks), with the folder given.
std::string ManualCopyScript(const std::string& folder) {
  const std::string help = movie_export::HelpText();
  const size_t start = help.find("        -- dynamicCall copy_to(");
  const size_t end = help.find("\n        end\n", start);
  if (start == std::string::npos || end == std::string::npos) return std::string();
  std::string script;
  for (const std::string& line : Lines(help.substr(start, end + 13 - start))) script += line.substr(8) + "\n";
  const std::string example = "/srv/media/incoming";
  return script.replace(script.find(example), example.size(), folder);
}

TEST_F(MovieExportTest, PublishScriptRunsAfterEachJobOnItsFinalOutput) {
  ASSERT_EQ(mkdir(dir_.File("published").c_str(), 0755), 0);
  const std::string script = ManualCopyScript(dir_.File("published"));
  ASSERT_NE(script.find("end\n"), std::string::npos) << script;
  ASSERT_TRUE(WriteFile(dir_.File("copy.lua"), script));
  ASSERT_TRUE(WriteFile(dir_.File("Trip.mp4"), "taken"));  // the output becomes "Trip 1.mp4"

  Result r = RunCommand(dir_, {input_, "--format", "mp4", "--publish-script", dir_.File("copy.lua")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ProbeMedia(dir_.File("Trip 1.mp4")).ok);
  EXPECT_EQ(ReadFileOrEmpty(dir_.File("published/Trip 1.mp4")), ReadFileOrEmpty(dir_.File("Trip 1.mp4")));
  EXPECT_NE(r.err.find("Trip.mov \xE2\x86\x92 Trip 1.mp4: publishing"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("published"), std::string::npos) << r.err;

  r = RunCommand(dir_, {"--json", "--reference", input_, "--publish-script", dir_.File("copy.lua")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(States(r.out),
            (std::vector<std::string>{"queued", "starting", "preparing", "publishing", "succeeded"}));
  EXPECT_NE(r.out.find("\"status\":\"PublishState\""), std::string::npos) << r.out;
  EXPECT_EQ(ReadFileOrEmpty(dir_.File("published/Trip.ffconcat")),
            ReadFileOrEmpty(dir_.File("Trip.ffconcat")));

  // A call that cannot be built is left out, and the summary says so.
  ASSERT_TRUE(WriteFile(dir_.File("nokey.lua"), "-- dynamicCall f(\"[[NoSuchKey]]\")\nfunction f() end\n"));
  r = RunCommand(
      dir_, {"--reference", input_, dir_.File("n.ffconcat"), "--publish-script", dir_.File("nokey.lua")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("published without its call (Key:NoSuchKey not found)"), std::string::npos) << r.err;
}

// An upload handed the output's path has its name reserved before the
// agent runs; a job that fails before its agent takes the name over leaves
// nothing of it.
TEST_F(MovieExportTest, AFailedJobRemovesTheNameReservedForItsUpload) {
  ASSERT_TRUE(WriteFile(dir_.File("bad.mov"), std::string(4096, 'x')));
  const Result r = RunCommand(dir_, {"--inline", dir_.File("bad.mov"), "--format", "mp4", "--upload",
                                     "/bin/true", "--upload-arg", "{}"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(Outputs(dir_), (std::vector<std::string>{"Trip.mov", "bad.mov"}));
}

TEST_F(MovieExportTest, AFailedPublishStepFailsTheJobAndKeepsTheOutput) {
  ASSERT_TRUE(WriteFile(dir_.File("bad.lua"), "-- dynamicCall missing(\"[[ZRExpNameOut]]\")\n"));
  struct Case {
    const char* what;
    std::vector<std::string> step;
    std::string words;
    int code;
  } cases[] = {
      {"script",
       {"--publish-script", dir_.File("bad.lua")},
       "publish script " + dir_.File("bad.lua") +
           " failed: publish script:4: attempt to call a nil value (global 'missing')",
       -50},
      {"upload exits 3",
       {"--upload", "/bin/sh", "--upload-arg", "-c", "--upload-arg", "exit 3"},
       "upload failed: /bin/sh ended with exit status 3",
       3},
      {"upload killed",
       {"--upload", "/bin/sh", "--upload-arg", "-c", "--upload-arg", "kill -KILL $$"},
       "upload failed: /bin/sh was killed by signal 9 (SIGKILL)",
       137},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string output = dir_.File("out" + std::to_string(++number) + ".ffconcat");
    std::vector<std::string> args = {"--reference", input_, output};
    args.insert(args.end(), c.step.begin(), c.step.end());
    Result r = RunCommand(dir_, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
    EXPECT_TRUE(FileExists(output));

    args.push_back("--json");
    std::filesystem::remove(output);
    r = RunCommand(dir_, args);
    EXPECT_EQ(r.status, 1);
    int failed = 0;
    for (const Json& e : JsonLines(r.out)) {
      if (e.Str("state") != "failed") continue;
      ++failed;
      EXPECT_EQ(e.Num("code", 0), c.code);
      EXPECT_EQ(e.Str("error"), c.words);
    }
    EXPECT_EQ(failed, 1) << r.out;
  }
}

TEST_F(MovieExportTest, UploadGetsTheFinalPathAndEachArgumentWhole) {
  ASSERT_TRUE(WriteFile(dir_.File("Trip.ffconcat"), "taken"));  // the output becomes "Trip 1.ffconcat"
  const std::string awkward = "two words \"double\" 'single' $(id) ;";
  const Result r = RunCommand(dir_, {"--json", "--reference", input_, "--upload", Probe(), "--upload-arg",
                                     dir_.File("report"), "--upload-arg", "{}", "--upload-arg", awkward});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFileOrEmpty(dir_.File("report")),
            "0 1 2\n" + dir_.File("Trip 1.ffconcat") + "\n" + awkward + "\n");
  EXPECT_EQ(States(r.out),
            (std::vector<std::string>{"queued", "starting", "preparing", "uploading", "succeeded"}));
  EXPECT_NE(r.out.find("\"status\":\"VEVOCastUploadingState\""), std::string::npos) << r.out;
}

// A cancel does not interrupt an upload, but the upload program goes with
// its agent when the agent is killed.
TEST_F(MovieExportTest, AStoppedRunTakesItsUploadProgramWithIt) {
  const std::string pid_file = dir_.File("upload.pid");
  Process command(dir_, {"--json", "--reference", input_, "--upload", "/bin/sh", "--upload-arg", "-c",
                         "--upload-arg", "echo $$ > '" + pid_file + "'; exec sleep 60"});
  command.WaitForEvent([](const Json& e) { return e.Str("state") == "uploading"; });
  while (ReadFileOrEmpty(pid_file).find('\n') == std::string::npos) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const pid_t upload = pid_t(std::stol(ReadFileOrEmpty(pid_file)));
  kill(command.pid(), SIGINT);
  command.WaitForEvent([](const Json& e) { return e.Str("event") == "stop"; });
  kill(command.pid(), SIGINT);  // the second one kills at once
  EXPECT_EQ(command.Finish().status, 130);
  // The kill reaches it, though perhaps after its agent has been reaped:
  // it goes, or stays a zombie for whoever adopted it.
  auto ended = [&](std::string* stat) {
    *stat = ReadFileOrEmpty("/proc/" + std::to_string(upload) + "/stat");
    const size_t paren = stat->rfind(')');
    return stat->empty() || (paren != std::string::npos && stat->substr(paren + 2, 1) == "Z");
  };
  std::string stat;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ended(&stat) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(ended(&stat)) << stat;
  if (!ended(&stat)) kill(upload, SIGKILL);
}

}  // namespace

namespace {

using testing_support::MarkedMovie;
using testing_support::MarkedMovieOptions;
using testing_support::Marks;
using testing_support::ReadMarks;

MarkedMovieOptions TransportStream(double duration_s, int first_index = 0) {
  MarkedMovieOptions o;
  o.duration_s = duration_s;
  o.first_index = first_index;
  o.extension = ".ts";
  return o;
}

// The recordings an MPEG-TS file plays one after the other, as made.
struct Recordings {
  std::vector<MarkedMovieOptions> made;
  double wrap_offset_s = 0;  // 0: none; else the timestamps' first, wrapping soon after
};

struct TrimCase {
  const char* name;
  Recordings recordings;
  double from_s;
  std::optional<double> to_s = std::nullopt;
};

class TransportStreamTrimTest : public MovieExportTest, public ::testing::WithParamInterface<TrimCase> {};

// --from and --to count from the movie's start as a player shows it: for
// an MPEG-TS file whose own time line starts past 1 s, whose timestamps
// wrap (the part before the wrap lies before 0 on it), or that holds two
// recordings joined by cat (each on a time line of its own, the same
// times twice): exactly the frames of the span come out, with the sound
// and the beeps of the same span.
TEST_P(TransportStreamTrimTest, TrimsCountFromTheMoviesStart) {
  const TrimCase& c = GetParam();
  std::string bytes;
  std::vector<Marks> marks;
  for (MarkedMovieOptions o : c.recordings.made) {
    if (c.recordings.wrap_offset_s > 0) {
      o.output_args = {"-c:v", "libx264",           "-c:a",
                       "aac",  "-output_ts_offset", std::to_string(c.recordings.wrap_offset_s)};
    }
    const std::string path = MarkedMovie(o);
    marks.push_back(ReadMarks(path));
    ASSERT_TRUE(marks.back().ok) << marks.back().error;
    bytes += ReadFileOrEmpty(path);
  }
  const std::string source = dir_.File("recorded.ts");
  ASSERT_TRUE(WriteFile(source, bytes));
  const std::string out = dir_.File("clip.mp4");
  std::vector<std::string> args = {"-q", source, out, "--from", std::to_string(c.from_s)};
  if (c.to_s) args.insert(args.end(), {"--to", std::to_string(*c.to_s)});
  const Result r = RunCommand(dir_, args);
  ASSERT_EQ(r.status, 0) << r.err;

  // Each recording plays from the end of the one before: its picture or
  // sound, whichever ends later.
  std::vector<int> indexes;
  std::vector<double> beeps;
  double at = 0;
  for (const Marks& m : marks) {
    const double sound_end = m.audio_start_s + double(m.audio_samples) / m.sample_rate;
    const double length = std::max(m.frames.back().time_s + 1 / 30.0, sound_end) - m.start_s;
    for (const testing_support::MarkedFrame& f : m.frames) {
      const double t = at + f.time_s - m.start_s;
      if (t >= c.from_s - 1e-4 && t < c.to_s.value_or(1e9) - 1e-4) indexes.push_back(f.index);
    }
    for (double b : m.beeps) {
      const double t = at + b - m.start_s;
      if (t >= c.from_s && t < c.to_s.value_or(1e9)) beeps.push_back(t - c.from_s);
    }
    at += length;
  }
  const Marks m = ReadMarks(out);
  ASSERT_TRUE(m.ok) << m.error;
  EXPECT_EQ(m.Indexes(), indexes);
  EXPECT_NEAR(double(m.audio_samples) / m.sample_rate, c.to_s.value_or(at) - c.from_s, 0.03);
  ASSERT_EQ(m.beeps.size(), beeps.size());
  for (size_t i = 0; i < beeps.size(); ++i) EXPECT_NEAR(m.beeps[i], beeps[i], 1 / 30.0) << "beep " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Table, TransportStreamTrimTest,
    ::testing::Values(TrimCase{"StartsLate", {{TransportStream(3)}}, 0.5, 1.5},
                      // 33-bit timestamps that wrap 1.7 s into the file.
                      TrimCase{"AcrossTheWrap", {{TransportStream(3)}, 95440.6}, 0.5, 2.5},
                      TrimCase{"BeforeTheWrap", {{TransportStream(3)}, 95440.6}, 0.25, 1.25},
                      TrimCase{
                          "IntoTheSecondRecording", {{TransportStream(2), TransportStream(2, 100)}}, 2.2},
                      TrimCase{"AcrossTheJoin", {{TransportStream(2), TransportStream(2, 100)}}, 1.5, 3.5}),
    [](const auto& info) { return std::string(info.param.name); });

// A movie cut short fails, saying how far it could be read; the error line
// on standard error names the file, --json or not.
TEST_F(MovieExportTest, ACutShortMovieSaysHowFarItGoes) {
  MarkedMovieOptions o;
  o.duration_s = 2;
  o.width = 640;  // enough data that a cut lands inside the media
  o.height = 360;
  o.output_args = {"-c:v", "libx264", "-c:a", "aac", "-movflags", "+faststart"};
  const std::string whole = ReadFileOrEmpty(MarkedMovie(o));
  ASSERT_FALSE(whole.empty());
  const std::string cut = dir_.File("cut.mov");
  ASSERT_TRUE(WriteFile(cut, whole.substr(0, whole.size() / 2)));
  for (bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "plain");
    std::vector<std::string> args = {cut, dir_.File("out.mp4")};
    if (json) args.push_back("--json");
    const Result r = RunCommand(dir_, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("export failed: the input ends at 0:0"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" of 0:02.00"), std::string::npos) << r.err;
    if (json) {
      EXPECT_NE(r.err.find("movie-export: " + cut + ": export failed: "), std::string::npos) << r.err;
    }
    EXPECT_FALSE(FileExists(dir_.File("out.mp4")));
  }
}

}  // namespace

namespace {

// A flatten that meets a track MOV cannot hold fails naming it.
TEST_F(MovieExportTest, FlattenNamesTheTrackMovCannotHold) {
  testing_support::MarkedMovieOptions o;
  o.duration_s = 1;
  o.extension = ".mkv";
  o.subtitles = true;
  const Result r = RunCommand(dir_, {"--flatten", testing_support::MarkedMovie(o), dir_.File("flat.mov")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("flatten failed: track 2 (subtitle, subrip) cannot be copied: MOV cannot hold subrip"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("(-2010)"), std::string::npos) << r.err;
  EXPECT_FALSE(FileExists(dir_.File("flat.mov")));
}

}  // namespace

// --profile: the figures the run shows are those of the agents' results
// files, which stay in the directory; a job that fails still has them.
TEST_F(MovieExportTest, ProfileShowsWhatTheResultsFilesSay) {
  const std::string profile = dir_.File("profile");
  const std::string bad = dir_.File("bad.mov");
  ASSERT_TRUE(WriteFile(bad, "not a movie"));
  Result r = RunCommand(dir_, {"-j", "2", "--json", "--profile", profile, input_, bad, dir_.path()});
  EXPECT_EQ(1, r.status) << r.err;
  int seen = 0;
  for (const Json& e : JsonLines(r.out)) {
    if (e.Str("event") != "profile") continue;
    ++seen;
    SCOPED_TRACE(e.Str("results"));
    plist::DictionaryPtr results = plist::ReadDictionaryFile(e.Str("results"));
    ASSERT_TRUE(results);
    EXPECT_EQ(profile, e.Str("results").substr(0, profile.size()));
    for (const auto& [field, key] : {std::pair{"wallSeconds", "ZRTestWallClockTime"},
                                     {"userSeconds", "ZRTestUserCPUTime"},
                                     {"systemSeconds", "ZRTestSystemCPUTime"}}) {
      int64_t us = -1;
      ASSERT_TRUE(plist::ReadNumberExact(results->Find(key), &us)) << key;
      EXPECT_DOUBLE_EQ(us / 1e6, e.Num(field)) << field;
    }
    // How much of the agent's memory counts as private depends on where
    // address randomisation puts its regions (the failed job's agent ends
    // before it has much of its own): a figure is there, its size is not
    // the program's to promise.
    EXPECT_GT(e.Num("agentPeakResidentBytes"), 1 << 20);
    EXPECT_EQ(nullptr, e.Get("childrenResidentPrivateBytes"));  // no publish step
  }
  EXPECT_EQ(2, seen) << r.out;  // the failed job too

  // The plain summary: one line of figures per job, with its file.
  r = RunCommand(dir_, {"--profile", profile, input_, dir_.File("again.mp4")});
  EXPECT_EQ(0, r.status) << r.err;
  const size_t at = r.err.find("  profile  wall ");
  ASSERT_NE(std::string::npos, at) << r.err;
  double wall = 0, user = 0, system = 0;
  ASSERT_EQ(3, sscanf(r.err.c_str() + at, "  profile  wall %lf s, user %lf s, system %lf s", &wall, &user,
                      &system));
  const std::string file = profile + "/movie-export-1-again.mp4.plist";
  plist::DictionaryPtr results = plist::ReadDictionaryFile(file);
  ASSERT_TRUE(results) << r.err;
  int64_t wall_us = 0;
  ASSERT_TRUE(plist::ReadNumberExact(results->Find("ZRTestWallClockTime"), &wall_us));
  EXPECT_NEAR(wall_us / 1e6, wall, 0.005);
  EXPECT_NE(std::string::npos, r.err.find(file)) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("resident at its peak")) << r.err;
}

namespace {

// Names anyone can give a file reach the terminal in their terminal form
// (no byte of them can drive it or end the line), and --json lines are
// UTF-8 that Python reads, whatever bytes the names hold. Each run is
// killed after two minutes, which fails the case.
TEST_F(MovieExportTest, OutsideNamesAreShownEscapedAndJsonStaysUtf8) {
  const std::string hostile = dir_.File("e\x1b[2Jx\x07\r\b.mov");
  const std::string broken = dir_.File("a\nb.mov");
  ASSERT_EQ(mkdir(dir_.File("d\xED\xA0\x80").c_str(), 0755), 0);
  const std::string surrogate = dir_.File("d\xED\xA0\x80/m.mov");
  for (const std::string& name : {hostile, broken, surrogate})
    ASSERT_EQ(link(input_.c_str(), name.c_str()), 0);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string shown;  // on standard error
  };
  const std::vector<Case> cases = {
      {"ESC, BEL, CR and BS", {hostile, "--format", "wav"}, 1, "e\\x1b[2Jx\\x07\\x0d\\x08.mov"},
      {"the same sent inline", {"--inline", hostile, "--format", "wav"}, 1, "e\\x1b[2Jx\\x07\\x0d\\x08.wav"},
      {"a line break", {broken, "--format", "wav"}, 1, "a\\x0ab.mov"},
      {"an encoded surrogate", {surrogate, "--format", "wav"}, 1, "d\\xed\\xa0\\x80/m.wav"},
      {"a missing input", {dir_.File("gone\x1b]0;t\x07.mov")}, 1, "gone\\x1b]0;t\\x07.mov"},
      {"an unknown option",
       {"--\x9b"
        "2J"},
       2,
       "--\\x9b2J"},
  };
  const std::string check = dir_.File("check.py");
  ASSERT_TRUE(WriteFile(check,
                        "import json, sys\n"
                        "for line in open(sys.argv[1], 'rb'):\n"
                        "    json.loads(line.decode('utf-8'))\n"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool json : {false, true}) {
      std::vector<std::string> args{"timeout", "-k", "5", "120", Command()};
      if (json) args.push_back("--json");
      args.insert(args.end(), c.args.begin(), c.args.end());
      const std::string out = dir_.File("named.out"), err = dir_.File("named.err");
      const int status = testing_support::RunChild(args, {"/dev/null", out, err}, nullptr, true);
      ASSERT_NE(status, 124) << "movie-export did not end";
      EXPECT_EQ(status, c.status);
      const std::string shown = ReadFileOrEmpty(err);
      EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
      for (const char* text : {"\x1b", "\x07", "\r", "\b", "\x9b", "\xED\xA0", "a\nb"}) {
        EXPECT_EQ(shown.find(text), std::string::npos) << testing::PrintToString(shown);
      }
      if (json && c.status == 1) {
        const std::string lines = ReadFileOrEmpty(out);
        EXPECT_FALSE(lines.empty());
        EXPECT_EQ(testing_support::RunChild({"python3", check, out}, {}, nullptr, true), 0) << lines;
      }
    }
  }
}

}  // namespace
