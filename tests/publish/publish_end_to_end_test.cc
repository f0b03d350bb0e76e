// The publish step through the real export-agent over a real loopback
// connection: real Lua scripts that write files, real upload programs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/object/script_runner.h"
#include "platform/plist/xml.h"
#include "protocol/job_keys.h"
#include "tests/support/agent_harness.h"
#include "tests/support/link_pair.h"

namespace {

using plist::MakeString;
using testing_support::Conversation;
using testing_support::FileExists;
using testing_support::MakeDict;
using testing_support::ReadFileOrEmpty;
using testing_support::RunAgentJob;
using testing_support::TempDir;

// A successful script step asks for the resource, reports its state and then releases the
// resource.
constexpr char kScriptGranted[] =
    "{requestResource=OrvelScript}\n"
    "{operation=-1, progress=r:-1, status=PublishState}\n"
    "{releaseResource=OrvelScript}\n";
// After a failure the error code takes the place of the release message.
constexpr char kScriptFailed[] =
    "{requestResource=OrvelScript}\n"
    "{operation=-1, progress=r:-1, status=PublishState}\n"
    "{errorCode=-50}\n";

// Makes a quoted Lua literal, so that a path with quotes or backslashes does not break the
// generated script.
std::string Quoted(const std::string& text) { return "\"" + object::EscapeForQuotedString(text) + "\""; }

// A script whose first line is first_line, defining record(...) to write its
// arguments, joined by "|", to dir/called, and writing "ran" to dir/body.
std::string RecordingScript(const TempDir& dir, const std::string& first_line) {
  return first_line +
         "\n"
         "function record(...)\n"
         "  local f = assert(io.open(" +
         Quoted(dir.File("called")) +
         ", 'wb'))\n"
         "  f:write(table.concat({...}, '|'))\n"
         "  f:close()\n"
         "end\n"
         "local f = assert(io.open(" +
         Quoted(dir.File("body")) + ", 'wb')) f:write('ran') f:close()\n";
}

// A job that runs no export, only the script publish step.
plist::DictionaryPtr ScriptJob(const std::string& script) {
  return MakeDict({{protocol::kPublishStep, MakeString(protocol::kPublishStepScript)},
                   {"PublishOrvelScriptScript", MakeString(script)},
                   {protocol::kExpNameOut, MakeString("/Movies/Trip 1.mov")},
                   {protocol::kExpSourceName, MakeString("Trip")}});
}

TEST(PublishScriptTest, RunsTheScriptWithItsExpandedCall) {
  struct Case {
    const char* what;
    std::string first_line;
    std::string called;  // what record() received; "-" when it was not called
    std::string log;     // a line the agent's system log carries
  } cases[] = {
      {"no placeholder", "-- dynamicCall record('fixed', 2)", "fixed|2", ""},
      {"one", "-- dynamicCall record(\"[[ZRExpNameOut]]\")", "/Movies/Trip 1.mov", ""},
      {"two", "-- dynamicCall record('<[[ZRExpSourceName]]>', \"[[ZRExpNameOut]]\")",
       "<Trip>|/Movies/Trip 1.mov", ""},
      {"no marker", "-- record('x')", "-", ""},
      {"unmatched", "-- dynamicCall record('[[ZRExpNameOut')", "-",
       "Unmatched '[[' : -- dynamicCall record('[[ZRExpNameOut')"},
      {"missing key", "-- dynamicCall record('[[ZRNoSuchKey]]')", "-", "Key:ZRNoSuchKey not found"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // A call that cannot be expanded is logged but does not fail the step: the script still runs,
    // and the messages are the same as after success.
    const Conversation conversation = RunAgentJob(dir, *ScriptJob(RecordingScript(dir, c.first_line)));
    EXPECT_EQ(conversation.exit_status, 0) << c.what;
    EXPECT_EQ(conversation.Text(), kScriptGranted) << c.what;
    EXPECT_EQ(ReadFileOrEmpty(dir.File("body")), "ran") << c.what;
    // The "-" keeps a call that never happened apart from a call that wrote an empty file.
    EXPECT_EQ(FileExists(dir.File("called")) ? ReadFileOrEmpty(dir.File("called")) : "-", c.called) << c.what;
    if (!c.log.empty()) {
      EXPECT_NE(conversation.err.find(c.log), std::string::npos) << c.what << conversation.err;
    }
  }
}

// To Lua the second line is an ordinary comment, so the script runs to its end without calling
// record.
TEST(PublishScriptTest, AMarkerOnALaterLineIsIgnored) {
  TempDir dir;
  const Conversation c =
      RunAgentJob(dir, *ScriptJob(RecordingScript(dir, "-- first\n-- dynamicCall record('x')")));
  EXPECT_EQ(c.Text(), kScriptGranted);
  EXPECT_EQ(ReadFileOrEmpty(dir.File("body")), "ran");
  EXPECT_FALSE(FileExists(dir.File("called")));
}

TEST(PublishScriptTest, EngineErrorsFailWithMinus50AndKeepTheResource) {
  struct Case {
    const char* what;
    plist::DictionaryPtr job;
    std::string log;
  } cases[] = {
      {"compile error", ScriptJob("-- dynamicCall f()\nlocal = 1"),
       "OrvelScript Error: publish script:2: <name> expected near '='"},
      {"runtime error", ScriptJob("-- dynamicCall missing_function(\"[[ZRExpSourceName]]\")"),
       "OrvelScript Error: publish script:3: attempt to call a nil value (global 'missing_function')"},
      {"error raised by the script", ScriptJob("error('upload refused')"),
       "OrvelScript Error: publish script:1: upload refused"},
      {"no script", MakeDict({{protocol::kPublishStep, MakeString(protocol::kPublishStepScript)}}),
       "OrvelScript Error: no script source"},
      // The script's own exit ends the script, not the agent.
      {"os.exit(7)", ScriptJob("os.exit(7)"), "OrvelScript Error: the script ended with os.exit(7)"},
      {"os.exit(false)", ScriptJob("os.exit(false, true)"),
       "OrvelScript Error: the script ended with os.exit(1)"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const Conversation conversation = RunAgentJob(dir, *c.job);
    EXPECT_EQ(conversation.exit_status, 0) << c.what;
    // The reason reaches the parent on the link, and in the system log.
    const std::string failed = kScriptFailed;
    const std::string before_error = failed.substr(0, failed.find("{errorCode"));
    EXPECT_EQ(conversation.Text(), before_error + "{log=" + c.log + "}\n{errorCode=-50}\n") << c.what;
    EXPECT_NE(conversation.err.find(c.log), std::string::npos) << c.what << ": " << conversation.err;
  }
}

TEST(PublishScriptTest, ExitWithZeroEndsTheScriptAsIfItRanToItsEnd) {
  for (const char* exit_call : {"os.exit()", "os.exit(0)", "os.exit(true)"}) {
    TempDir dir;
    const Conversation c = RunAgentJob(
        dir, *ScriptJob(RecordingScript(dir, "-- ends early") + exit_call + "\nerror('not reached')"));
    EXPECT_EQ(c.Text(), kScriptGranted) << exit_call;
    EXPECT_EQ(ReadFileOrEmpty(dir.File("body")), "ran") << exit_call;
  }
}

TEST(PublishScriptTest, ValuesReachTheScriptAsLiteralText) {
  TempDir dir;
  // The two placeholders sit in different kinds of quotes, and each value tries to close its own.
  // The two os.exit codes differ, so a value that ran as code would show in the exit status which
  // one it was. The newline and the final backslash in Title matter as well: unescaped, the first
  // would end the Lua string early and the second would swallow the closing quote.
  auto job = ScriptJob(RecordingScript(dir, "-- dynamicCall record(\"[[ZRExpSourceName]]\", '[[Title]]')"));
  job->Set(protocol::kExpSourceName, MakeString("x\"); os.exit(9) --"));
  job->Set("Title", MakeString("two\nlines'); os.exit(8) --\\"));
  const Conversation c = RunAgentJob(dir, *job);
  EXPECT_EQ(c.exit_status, 0);
  EXPECT_EQ(c.Text(), kScriptGranted);
  EXPECT_EQ(ReadFileOrEmpty(dir.File("called")), "x\"); os.exit(9) --|two\nlines'); os.exit(8) --\\");
}

TEST(PublishScriptTest, TheScriptNamesTheResolvedNumberedOutput) {
  TempDir dir;
  // This file occupies the name that the output pattern resolves to, Trip.mov, so the export has
  // to move on to "Trip 1.mov".
  testing_support::WriteFile(dir.File("Trip.mov"), "taken");
  auto job = ScriptJob(RecordingScript(dir, "-- dynamicCall record(\"[[ZRExpNameOut]]\")"));
  job->Set(protocol::kExpType, MakeString(protocol::kJobTypeReference));
  // Replaces the fixed name from ScriptJob with one that has a placeholder itself. The script must
  // receive the final path, so the name has to be resolved and numbered before the call is
  // expanded.
  job->Set(protocol::kExpNameOut, MakeString(dir.File("[[ZRExpSourceName]].mov")));
  job->Set(protocol::kExpMovieIn, plist::MakeData({'m', 'o', 'v'}));
  const Conversation c = RunAgentJob(dir, *job);
  EXPECT_EQ(c.exit_status, 0);
  EXPECT_EQ(ReadFileOrEmpty(dir.File("called")), dir.File("Trip 1.mov"));
  EXPECT_EQ(ReadFileOrEmpty(dir.File("Trip 1.mov")), "mov");
}

TEST(PublishScriptTest, DeniedResourceRunsNothing) {
  TempDir dir;
  // The callback answers the agent's resource request; returning false denies it. The agent then
  // sends neither a state, an error nor a release, since it never held the resource.
  const Conversation c = RunAgentJob(dir, *ScriptJob(RecordingScript(dir, "-- dynamicCall record('x')")),
                                     [](const std::string&) { return false; });
  EXPECT_EQ(c.exit_status, 0);
  EXPECT_EQ(c.Text(), "{requestResource=OrvelScript}\n");
  EXPECT_FALSE(FileExists(dir.File("body")));
}

TEST(PublishScriptTest, SkippedAfterACancelThatArrivedDuringTheJob) {
  TempDir dir;
  // RunAgentJob is not used here because the test needs control over the bytes that go out before
  // the conversation starts.
  std::unique_ptr<host::Agent> agent = testing_support::StartAgent(dir);
  ASSERT_TRUE(agent);
  // The job and the cancel go out in one write, so the cancel is on the link
  // before the agent has read its job, and waits for the check that follows
  // the job.
  std::string job_xml, cancel_xml;
  ASSERT_TRUE(plist::WriteXml(*ScriptJob(RecordingScript(dir, "-- dynamicCall record('x')")), &job_xml));
  ASSERT_TRUE(plist::WriteXml(*MakeDict({{"Cancel", plist::Number::SInt32(1)}}), &cancel_xml));
  const std::string both = testing_support::Frame(job_xml) + testing_support::Frame(cancel_xml);
  ASSERT_TRUE(agent->SendRaw(both.data(), both.size()));
  const Conversation c = testing_support::Converse(*agent, dir);
  EXPECT_EQ(c.exit_status, 0);
  // Not even the resource request may appear, so the cancel has to be checked before the step asks
  // for anything.
  EXPECT_EQ(c.Text(), "");
  EXPECT_FALSE(FileExists(dir.File("body")));
}

TEST(PublishStepTest, AnUnknownStepSendsNothing) {
  // Step names are compared exactly: a different case or a trailing blank makes the step unknown,
  // which is passed over without an error.
  for (const char* step : {"publishorvelscript", "PublishPodcast ", "Other"}) {
    TempDir dir;
    const Conversation c = RunAgentJob(dir, *MakeDict({{protocol::kPublishStep, MakeString(step)}}));
    EXPECT_EQ(c.exit_status, 0) << step;
    EXPECT_EQ(c.Text(), "") << step;
  }
}

// Path of a helper program that writes a report to the file named by its first argument: its open
// descriptors on one line, then each further argument on a line of its own.
std::string Probe() { return testing_support::BuiltBinary("tests/platform/object/upload-probe"); }

plist::ValuePtr StringArray(const std::vector<std::string>& items) {
  auto array = std::make_shared<plist::Array>();
  for (const std::string& item : items) array->Append(MakeString(item));
  return array;
}

plist::DictionaryPtr UploadJob(const std::string& program, const std::vector<std::string>& args) {
  return MakeDict({{protocol::kPublishStep, MakeString(protocol::kPublishStepPodcast)},
                   {"CmdLinePath", MakeString(program)},
                   {"SubmitArgs", StringArray(args)}});
}

// Gives the messages expected when the upload program ends with a status other than 0. Progress
// moves from -1 to 2, and the error line is expected twice. As with a failed script, no release
// follows.
std::string UploadFailed(int status) {
  const std::string error = "{errorCode=" + std::to_string(status) + "}\n";
  return "{requestResource=Network}\n"
         "{operation=-1, progress=r:-1, status=VEVOCastUploadingState}\n"
         "{operation=-1, progress=r:2, status=VEVOCastUploadingState}\n" +
         error + error;
}

TEST(PublishUploadTest, TheProgramsStatusIsTheSteps) {
  TempDir dir;
  testing_support::WriteFile(dir.File("plain"), "#!/bin/sh\n");
  // The file has a valid interpreter line but no execute permission, so starting it fails for that
  // reason, with 126 and not 127.
  chmod(dir.File("plain").c_str(), 0644);
  auto no_program = UploadJob("", {});
  no_program->Remove("CmdLinePath");
  auto number_argument = UploadJob("/bin/true", {});
  // One argument that is not a string invalidates the whole list; the program must not be started
  // with the remaining ones.
  auto mixed = std::make_shared<plist::Array>();
  mixed->Append(MakeString("-v"));
  mixed->Append(plist::Number::SInt32(1));
  number_argument->Set(protocol::kSubmitArgs, mixed);
  auto no_arguments = UploadJob("/bin/true", {});
  no_arguments->Remove("SubmitArgs");
  // The statuses follow shell convention: 127 for a program that cannot be found, 126 for one that
  // cannot be executed, and 128 plus the signal number for one that was killed, so SIGKILL gives
  // 137. Missing or mistyped job entries are reported as 127 too. The successful row ends after
  // its first state message, without a release.
  struct Case {
    const char* what;
    plist::DictionaryPtr job;
    std::string messages;
  } cases[] = {
      {"exits 0", UploadJob("/bin/sh", {"-c", "exit 0"}),
       "{requestResource=Network}\n{operation=-1, progress=r:-1, status=VEVOCastUploadingState}\n"},
      {"exits 3", UploadJob("/bin/sh", {"-c", "exit 3"}), UploadFailed(3)},
      {"killed", UploadJob("/bin/sh", {"-c", "kill -KILL $$"}), UploadFailed(128 + 9)},
      {"missing", UploadJob(dir.File("no such program"), {}), UploadFailed(127)},
      {"not executable", UploadJob(dir.File("plain"), {}), UploadFailed(126)},
      {"no CmdLinePath", no_program, UploadFailed(127)},
      {"a number among SubmitArgs", number_argument, UploadFailed(127)},
      {"no SubmitArgs", no_arguments, UploadFailed(127)},
  };
  for (const Case& c : cases) {
    // Each run gets its own directory, while dir stays alive for the whole loop because some jobs
    // hold paths into it.
    TempDir run_dir;
    const Conversation conversation = RunAgentJob(run_dir, *c.job);
    EXPECT_EQ(conversation.exit_status, 0) << c.what;
    EXPECT_EQ(conversation.Text(), c.messages) << c.what;
  }
}

TEST(PublishUploadTest, ArgumentsArriveWholeAndOnlyStandardDescriptorsAreInherited) {
  TempDir dir;
  // Spaces, quotes and "; rm -rf ~" must come out as they went in, which shows that the arguments
  // go to the program directly and no shell interprets them. The first report line, "0 1 2", shows
  // that the agent's link and other open files do not leak into the program.
  const Conversation c = RunAgentJob(
      dir, *UploadJob(Probe(), {dir.File("report"), "My Trip \"final\" 'cut'.mov", "; rm -rf ~"}));
  EXPECT_EQ(c.exit_status, 0);
  EXPECT_EQ(ReadFileOrEmpty(dir.File("report")), "0 1 2\nMy Trip \"final\" 'cut'.mov\n; rm -rf ~\n");
}

TEST(PublishUploadTest, DeniedNetworkLaunchesNothing) {
  TempDir dir;
  const Conversation c =
      RunAgentJob(dir, *UploadJob(Probe(), {dir.File("report")}), [](const std::string&) { return false; });
  EXPECT_EQ(c.exit_status, 0);
  EXPECT_EQ(c.Text(), "{requestResource=Network}\n");
  // The probe would create its report as soon as it ran, so the missing file shows that it was not
  // started.
  EXPECT_FALSE(FileExists(dir.File("report")));
}

}  // namespace
