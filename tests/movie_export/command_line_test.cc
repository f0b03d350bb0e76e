// The command line: option values, usage errors and which operands are
// inputs.
#include "movie_export/command_line.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

#include "movie_export/option_values.h"
#include "tests/support/temp_dir.h"

namespace movie_export {
namespace {

// The suffix multiplies by 1000 or 1,000,000, in either case for M, and fractions are allowed
// before it: "1.5m" gives 1,500,000. The range is checked in whole bytes: 8 bits make one byte per
// second and pass, 7 do not, and 17180M is 2,147,500,000 bytes per second, just over the limit of
// 2,147,483,647.
TEST(OptionValuesTest, BitRatesAreBitsPerSecondWithDecimalMultipliers) {
  struct Case {
    const char* text;
    int64_t bits;  // -1: refused
  } cases[] = {
      {"800k", 800000}, {"2M", 2000000}, {"1.5m", 1500000}, {"128000", 128000}, {"8", 8},
      {"7", -1},        {"k", -1},       {"-5k", -1},       {"1e6", -1},        {"2 M", -1},
      {"", -1},         {"17180M", -1},  // more than 2^31 - 1 bytes per second
  };
  for (const Case& c : cases) {
    int64_t bits = -1;
    const bool ok = ParseBitRate(c.text, &bits);
    // A row's -1 is the expected refusal, so its sign alone gives the verdict. The value is
    // compared only after a success; what a refusal leaves in bits is not tested.
    EXPECT_EQ(ok, c.bits >= 0) << c.text;
    if (ok) {
      EXPECT_EQ(bits, c.bits) << c.text;
    }
  }
}

// Clock text adds up from the right: "1:02:03.5" is 3600 + 120 + 3.5 = 3723.5. After a colon a
// field needs two digits and must stay below 60, so "1:5" and "1:60" are refused, while plain
// seconds such as "90" may exceed 59. Zero is a valid time, which is why -1 marks a refusal.
TEST(OptionValuesTest, TimesAreSecondsOrClockText) {
  struct Case {
    const char* text;
    double seconds;  // -1: refused
  } cases[] = {
      {"12", 12},   {"12.5", 12.5},  {"0", 0},     {"1:02", 62},    {"1:02:03.5", 3723.5},
      {"90", 90},   {"1:5", -1},     {"1:60", -1}, {"-1", -1},      {"", -1},
      {"1::2", -1}, {"1:2:3:4", -1}, {"a", -1},    {"1:02:60", -1},
  };
  for (const Case& c : cases) {
    double seconds = -1;
    const bool ok = ParseTime(c.text, &seconds);
    EXPECT_EQ(ok, c.seconds >= 0) << c.text;
    if (ok) {
      EXPECT_DOUBLE_EQ(seconds, c.seconds) << c.text;
    }
  }
}

// Both sides must be whole numbers above zero, with no sign, blank or fraction, and 20000 is too
// large for a side. For the refused texts only the verdict is checked, not what w and h hold
// afterwards.
TEST(OptionValuesTest, SizesArePositiveAndFitTheMovieBox) {
  int w = 0, h = 0;
  EXPECT_TRUE(ParseSize("640x360", &w, &h));
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 360);
  for (const char* bad : {"640", "0x360", "640x", "x360", "640x-1", "20000x10", "640 x 360", "6.4x3"}) {
    EXPECT_FALSE(ParseSize(bad, &w, &h)) << bad;
  }
}

// Puts a program name first, since ParseCommandLine takes its arguments as main does. The vector
// is a copy, so a test's table stays as it was, but it holds bare pointers whose strings must
// outlive the call. No null pointer follows the last argument: the parser has to stop by the
// count.
bool Parse(std::vector<const char*> args, CommandLine* out, std::string* error) {
  args.insert(args.begin(), "movie-export");
  return ParseCommandLine(int(args.size()), args.data(), out, error);
}

// Each row must be refused with some message, but which one is not checked. A row should therefore
// have a single thing wrong with it, or it can pass for another reason: /bin/true is named beside
// --publish-script so that the pair is at fault, not a missing program. That a.mov does not exist
// is no reason, as other tests here accept it.
TEST(CommandLineTest, RefusesInconsistentRequests) {
  const std::vector<std::vector<const char*>> cases = {
      {},
      {"--format", "avi", "a.mov"},
      {"--bogus", "a.mov"},
      {"--size", "0x10", "a.mov"},
      {"--flatten", "--reference", "a.mov"},
      {"--session", "s.plist", "a.mov"},
      {"--flatten", "--fps", "25", "a.mov"},
      {"--reference", "--format", "mp4", "a.mov"},
      {"--inline", "--from", "1", "a.mov"},
      {"--from", "5", "--to", "2", "a.mov"},
      {"-j", "0", "a.mov"},
      {"--quiet=yes", "a.mov"},
      {"a.mov", "--size"},
      {"sample"},
      {"sample", "a.mov", "b.mov"},
      {"sample", "a.mov", "--duration", "0"},
      {"--upload-arg", "{}", "a.mov"},
      {"--upload", "/bin/true", "--publish-script", "/dev/null", "a.mov"},
      {"--upload", "/bin/true", "--upload", "/bin/false", "a.mov"},
      {"--upload", "no-such-program-anywhere", "a.mov"},
      {"--upload", "/etc/passwd", "a.mov"},
      {"--publish-script", "/no/such/script.lua", "a.mov"},
      {"--publish-script", "/", "a.mov"},
      {"a.mov", "out/"},  // no such directory
      {"a.mov", ""},
  };
  for (const auto& args : cases) {
    CommandLine command;
    std::string error;
    std::string shown;
    for (const char* a : args) shown += std::string(a) + " ";
    EXPECT_FALSE(Parse(args, &command, &error)) << shown;
    EXPECT_FALSE(error.empty()) << shown;
  }
}

// An export's output extension chooses the format; one that names no format
// is refused before any job, in words that name the formats and --format.
TEST(CommandLineTest, RefusesAnOutputExtensionThatNamesNoFormat) {
  struct Case {
    std::vector<const char*> args;
    bool accepted;
  } cases[] = {
      {{"a.mov", "o.avi"}, false},
      {{"a.mov", "dir/o.mkv"}, false},
      {{"a.mov", "o.MP4"}, true},
      {{"a.mov", "o.aif"}, true},
      {{"a.mov", "o"}, true},                         // no extension: mov
      {{"a.mov", "./.hidden"}, true},                 // a leading dot is no extension
      {{"a.mov", "o.avi", "--format", "mp4"}, true},  // the user chose
      {{"--flatten", "a.mov", "o.mkv"}, true},        // always MOV; the name is the user's
  };
  for (const Case& c : cases) {
    CommandLine command;
    std::string error;
    // The failure text prints the second argument, so every row needs at least two.
    EXPECT_EQ(Parse(c.args, &command, &error), c.accepted) << c.args[1] << " " << error;
    if (!c.accepted) {
      // The list is matched word for word and in this order, so a format added to the message has
      // to be added here too.
      EXPECT_NE(error.find("mov, mp4, m4v, 3gp, webm, wav and aiff"), std::string::npos) << error;
      EXPECT_NE(error.find("--format"), std::string::npos) << error;
    }
  }
}

TEST(CommandLineTest, ReadsExportSettings) {
  CommandLine command;
  std::string error;
  // Values are given in each form the parser takes: after an equals sign, as the next argument,
  // and joined to a short option as in -j3.
  ASSERT_TRUE(Parse({"--size=320x240", "--fps", "29.97", "--bitrate", "800k", "--keyframes", "50",
                     "--quality", "high", "--format", "webm", "-j3", "--cpu-slots", "2", "in.mov"},
                    &command, &error))
      << error;
  const ExportRequest& r = command.export_request;
  EXPECT_EQ(r.width, 320);
  EXPECT_EQ(r.height, 240);
  EXPECT_DOUBLE_EQ(*r.frame_rate, 29.97);
  EXPECT_EQ(*r.bits_per_second, 800000);
  EXPECT_EQ(*r.key_frame_interval, 50);
  EXPECT_EQ(*r.quality, export_agent::Quality::kHigh);
  EXPECT_EQ(r.format, "webm");
  EXPECT_EQ(r.max_agents, 3);
  EXPECT_EQ(r.cpu_slots, 2);
}

// Two plain operands are an input and its output, but with -j both are inputs, and so are three or
// more. A last operand that is an existing directory is the output in either case. After "--" a
// name may begin with a dash.
TEST(CommandLineTest, TellsInputsFromTheOutput) {
  // Declared before the table, whose rows point into its path, and kept until the loop ends. The
  // directory has to exist, for nothing in the arguments marks that operand as one.
  testing_support::TempDir dir;
  struct Case {
    std::vector<const char*> args;
    std::vector<std::string> inputs;
    std::string output;
  } cases[] = {
      {{"a.mov"}, {"a.mov"}, ""},
      {{"a.mov", "b.mp4"}, {"a.mov"}, "b.mp4"},
      {{"-j", "2", "a.mov", "b.mov"}, {"a.mov", "b.mov"}, ""},
      {{"a.mov", "b.mov", "c.mov"}, {"a.mov", "b.mov", "c.mov"}, ""},
      {{"a.mov", "b.mov", dir.path().c_str()}, {"a.mov", "b.mov"}, dir.path()},
      {{"-j", "2", "a.mov", dir.path().c_str()}, {"a.mov"}, dir.path()},
      {{"--", "-odd.mov"}, {"-odd.mov"}, ""},
  };
  for (const Case& c : cases) {
    CommandLine command;
    std::string error;
    ASSERT_TRUE(Parse(c.args, &command, &error)) << error;
    EXPECT_EQ(command.export_request.inputs, c.inputs);
    EXPECT_EQ(command.export_request.output, c.output);
    // The temporary directory is the only directory among the outputs, so comparing with its path
    // tells which rows expect the flag.
    EXPECT_EQ(command.export_request.output_is_directory, c.output == dir.path());
  }
}

// Options may follow the operand, and --size and --fps, which exports have too, land in
// command.sample here instead of in export_request.
TEST(CommandLineTest, SampleTakesItsOwnOptions) {
  CommandLine command;
  std::string error;
  ASSERT_TRUE(
      Parse({"sample", "out.mov", "--duration", "3", "--size", "160x120", "--fps", "25"}, &command, &error))
      << error;
  EXPECT_EQ(command.command, Command::kSample);
  EXPECT_EQ(command.sample.output, "out.mov");
  EXPECT_DOUBLE_EQ(command.sample.duration_s, 3);
  EXPECT_EQ(command.sample.width, 160);
  EXPECT_DOUBLE_EQ(command.sample.frame_rate, 25);
}

TEST(CommandLineTest, ReadsThePublishStep) {
  testing_support::TempDir dir;
  ASSERT_TRUE(testing_support::WriteFile(dir.File("copy.lua"), "-- dynamicCall f()\n"));
  CommandLine command;
  std::string error;
  // The parser reads the script while parsing: publish.script holds the file's text, final line
  // break included, not its path. The temporary string behind c_str() lives until this whole
  // expression ends, so the pointer is good for the call.
  ASSERT_TRUE(Parse({"--publish-script", dir.File("copy.lua").c_str(), "a.mov"}, &command, &error)) << error;
  EXPECT_EQ(command.export_request.publish.kind, export_agent::Publish::Kind::kScript);
  EXPECT_EQ(command.export_request.publish.script, "-- dynamicCall f()\n");

  // A program without "/" is found in PATH; the arguments keep their order.
  ASSERT_TRUE(
      Parse({"--upload-arg", "-c", "--upload", "sh", "--upload-arg", "exit 0", "a.mov"}, &command, &error))
      << error;
  const export_agent::Publish& upload = command.export_request.publish;
  EXPECT_EQ(upload.kind, export_agent::Publish::Kind::kUpload);
  // The directory in which sh is found differs between systems, so only the leading slash and the
  // last three characters are compared.
  EXPECT_EQ(upload.program.front(), '/') << upload.program;
  EXPECT_EQ(upload.program.substr(upload.program.size() - 3), "/sh");
  EXPECT_EQ(upload.args, (std::vector<std::string>{"-c", "exit 0"}));
}

}  // namespace
}  // namespace movie_export
