// The batch runner's verdicts, through scripted agents: how each way an
// agent can end becomes a job's state, its error line and what is left on
// disk.
#include "host/batch_runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <functional>

#include "host/error_text.h"
#include "protocol/job_keys.h"
#include "protocol/message_keys.h"
#include "tests/support/fake_agent_launcher.h"
#include "tests/support/link_pair.h"
#include "tests/support/temp_dir.h"

namespace {

using host::JobState;
using testing_support::FakeAgentScript;
using testing_support::TempDir;
namespace ts = testing_support;

// Runs host::RunBatch() on a table of scripted agent endings and compares the job's state, error
// line, exit status, resource events and leftover files with the row. A row's script is a function
// of Paths because the output path and the stop pipe exist only once the test loop has made them
// for that row. The planner accepts the job with a fixed output path, the fake launcher plays the
// script in place of a real process, and the recorder keeps the resource events, so the verdict
// follows from the scripted steps and the way the agent ends.
class OnePlanner : public host::JobPlanner {
 public:
  OnePlanner(host::JobKind kind, std::string output) : kind_(kind), output_(std::move(output)) {}
  bool Plan(int, const std::string& input, host::PlannedJob* plan, std::string*) override {
    plan->kind = kind_;
    // This word opens the error line: a cancelled session reads "export session cancelled", an
    // export "export cancelled".
    plan->what = kind_ == host::JobKind::kSession ? "export session" : "export";
    plan->input_path = input;
    plan->output_path = output_;
    plan->job = ts::MakeDict({{protocol::kExpType, plist::MakeString(protocol::kJobTypeExport)}});
    return true;
  }
  std::optional<double> MediaSeconds(const host::PlannedJob&) override { return std::nullopt; }

 private:
  host::JobKind kind_;
  std::string output_;
};

// Keeps the resource events, "ACTION NAME" each.
class Recorder : public host::RunObserver {
 public:
  void OnStateChanged(const host::JobStatus&) override {}
  void OnAgentMessage(const host::JobStatus&, const plist::Dictionary&) override {}
  void OnResource(const host::JobStatus&, const std::string& name, const char* action) override {
    resources.push_back(std::string(action) + " " + name);
  }
  void OnProgress(const host::JobStatus&) override {}
  void OnStopRequested(int) override {}
  void OnTick(const std::vector<host::JobStatus>&) override {}
  std::vector<std::string> resources;
};

struct Paths {
  std::string out;  // the planned output
  int stop = -1;    // writing a byte here asks the run to stop
};

// Rows fill these fields by position, so a new field belongs at the end, with a default. A row
// that sets a late field such as received has to spell out the ones before it.
struct VerdictCase {
  const char* name;
  std::function<FakeAgentScript(const Paths&)> script;
  JobState state;
  /// The error line; "{out}" stands for the output path.
  std::string error;
  // Separate from the verdict: an agent that sends an error code and then exits with 0 still fails
  // its job.
  int exit_status;
  bool out_left;
  std::vector<std::string> resources = {};
  host::JobKind kind = host::JobKind::kExport;
  // The signal the launcher was asked to send, 0 for none. An agent that dies of a signal by
  // itself has an exit status above 128 and still 0 here.
  int killed_by = 0;
  /// Frames the agent was sent after its job, by Describe().
  std::string received = "";
};

FakeAgentScript Script(std::vector<ts::FakeStep> steps, int exit_status = 0) {
  FakeAgentScript s;
  s.steps = std::move(steps);
  s.exit_status = exit_status;
  return s;
}

// Error lines built with JobErrorLine() or AgentErrorLine() check which code and which of the two
// forms the runner picks, not the wording.
const VerdictCase kVerdicts[] = {
    {"done",
     [](const Paths& p) {
       // AwaitReply() holds the script until the request is answered; that grant is the "{}" frame
       // expected in received. Unregistering the output before the end marks it as finished.
       return Script({ts::RequestResource(protocol::kResourceCPU), ts::AwaitReply(), ts::RegisterFile(p.out),
                      ts::WriteFileStep(p.out, "movie"), ts::SendProgress(0.5f), ts::UnregisterFile(p.out),
                      ts::ReleaseResource(protocol::kResourceCPU)});
     },
     JobState::kSucceeded,
     "",
     0,
     true,
     {"requested CPU", "granted CPU", "released CPU"},
     host::JobKind::kExport,
     0,
     "{}\n"},
    {"an error code fails the job and removes the name it reserved",
     [](const Paths& p) {
       // The empty file stands for the reserved name. The exit status is 0, so the failure comes
       // from the code sent over the link.
       return Script({ts::RegisterFile(p.out), ts::WriteFileStep(p.out, ""), ts::SendErrorCode(-43)});
     },
     JobState::kFailed, host::JobErrorLine("export", -43), 0, false},
    {"a failed job leaves a file that is not its reservation alone",
     [](const Paths& p) {
       // The path is registered as in the row above, but the file has bytes in it, so it is no
       // longer an empty reservation and must survive the failure.
       return Script(
           {ts::RegisterFile(p.out), ts::WriteFileStep(p.out, "another job's"), ts::SendErrorCode(-36)});
     },
     JobState::kFailed, host::JobErrorLine("export", -36), 0, true},
    {"the cancel code is a cancel",
     [](const Paths& p) {
       return Script({ts::RegisterFile(p.out), ts::WriteFileStep(p.out, ""), ts::SendErrorCode(-128)});
     },
     JobState::kCancelled, "export cancelled", 0, false},
    {"killed by a signal",
     [](const Paths& p) {
       // With SIGKILL as 9 the status is 137. No error code was sent, so the error line is made
       // from the exit status.
       return Script({ts::RegisterFile(p.out), ts::WriteFileStep(p.out, "")}, 128 + SIGKILL);
     },
     JobState::kFailed, host::AgentErrorLine("export", 128 + SIGKILL), 128 + SIGKILL, false},
    {"the agent vanishes: its link lost, no word",
     [](const Paths& p) {
       return Script({ts::RegisterFile(p.out), ts::WriteFileStep(p.out, "")}, 253);
     },
     JobState::kFailed, host::AgentErrorLine("export", 253), 253, false},
    {"ends before it connects",
     [](const Paths&) {
       FakeAgentScript s;
       s.connects = false;
       s.exit_status = 255;
       return s;
     },
     JobState::kFailed, host::AgentErrorLine("export", 255), 255, false},
    {"never connects: killed at the deadline",
     [](const Paths&) {
       // The launcher has to kill this one once connect_timeout_ms runs out. The status is again
       // 137, but the error line names the missed deadline instead of the signal.
       FakeAgentScript s;
       s.connects = false;
       s.runs_until_killed = true;
       return s;
     },
     JobState::kFailed,
     "export failed: the agent did not connect in time",
     128 + SIGKILL,
     false,
     {},
     host::JobKind::kExport,
     SIGKILL},
    {"success without an output", [](const Paths&) { return Script({}); }, JobState::kFailed,
     "export failed: no output was written to {out}", 0, false},
    {"stopped while working: cancelled, its output removed",
     [](const Paths& p) {
       // The file is written before the stop is asked for, so there is a reservation to remove.
       // AwaitCancel() then keeps the agent alive until the cancel frame has reached it.
       return Script(
           {ts::RegisterFile(p.out), ts::WriteFileStep(p.out, ""), ts::WriteByte(p.stop), ts::AwaitCancel()});
     },
     JobState::kCancelled,
     "export cancelled",
     0,
     false,
     {},
     host::JobKind::kExport,
     0,
     "{Cancel=1}\n"},
    {"stopped and does not stop: killed after the grace",
     [](const Paths& p) {
       // No step waits for the cancel, so no received frame is expected, and the agent ends when
       // cancel_grace_ms has passed and it is killed.
       FakeAgentScript s =
           Script({ts::RegisterFile(p.out), ts::WriteFileStep(p.out, ""), ts::WriteByte(p.stop)});
       s.runs_until_killed = true;
       return s;
     },
     JobState::kCancelled,
     "export cancelled",
     128 + SIGKILL,
     false,
     {},
     host::JobKind::kExport,
     SIGKILL},
    {"a request after a stop is refused",
     [](const Paths& p) {
       // Two replies are awaited because two frames come: the cancel caused by the stop, and the
       // refusal of the request, which has the same form.
       return Script({ts::WriteByte(p.stop), ts::RequestResource(protocol::kResourceCPU), ts::AwaitReply(),
                      ts::AwaitReply()});
     },
     JobState::kCancelled,
     "export cancelled",
     0,
     false,
     {"requested CPU", "refused CPU"},
     host::JobKind::kExport,
     0,
     "{Cancel=1}\n{Cancel=1}\n"},
    {"an output unregistered stays, even registered twice, when a later step fails",
     [](const Paths& p) {
       // One UnregisterFile() settles both registrations; registrations are not counted.
       return Script({ts::RegisterFile(p.out), ts::RegisterFile(p.out), ts::WriteFileStep(p.out, "movie"),
                      ts::UnregisterFile(p.out), ts::SendErrorCode(-50)});
     },
     JobState::kFailed, host::JobErrorLine("export", -50), 0, true},
    {"a session that gave CPU back did its work",
     [](const Paths&) {
       // A session has no output file to judge by, so giving the CPU back is what counts as work
       // done. An export that ends without an output fails instead.
       return Script({ts::RequestResource(protocol::kResourceCPU), ts::AwaitReply(),
                      ts::ReleaseResource(protocol::kResourceCPU)});
     },
     JobState::kSucceeded,
     "",
     0,
     false,
     {"requested CPU", "granted CPU", "released CPU"},
     host::JobKind::kSession,
     0,
     "{}\n"},
    {"a stopped session that did no work is cancelled",
     [](const Paths& p) {
       return Script({ts::WriteByte(p.stop), ts::AwaitCancel()});
     },
     JobState::kCancelled,
     "export session cancelled",
     0,
     false,
     {},
     host::JobKind::kSession,
     0,
     "{Cancel=1}\n"},
};

// Replaces the first "{out}", which is 5 characters long; text without it comes back as it was.
std::string Expand(std::string text, const std::string& out) {
  const size_t at = text.find("{out}");
  if (at != std::string::npos) text.replace(at, 5, out);
  return text;
}

TEST(BatchRunnerTest, VerdictsFromHowTheAgentEnds) {
  for (const VerdictCase& c : kVerdicts) {
    SCOPED_TRACE(c.name);
    // A new directory for the row lets the entry count below show any stray file.
    TempDir dir;
    int stop[2];
    ASSERT_EQ(pipe(stop), 0);
    Paths paths{dir.File("out.mov"), stop[1]};
    // The script is built when the launcher asks for it, from references to paths and c, which
    // both outlive the run.
    ts::FakeAgentLauncher launcher([&](int) { return c.script(paths); });
    OnePlanner planner(c.kind, c.kind == host::JobKind::kSession ? std::string() : paths.out);
    Recorder recorder;
    host::RunConfig config;
    config.agent_program = "/nonexistent/export-agent";
    config.launcher = &launcher;
    config.stop_fd = stop[0];
    // Short limits keep the rows that end in a kill to a fraction of a second.
    config.cancel_grace_ms = 50;
    config.connect_timeout_ms = 50;
    config.tick_ms = 10;

    const host::RunResult result = host::RunBatch(config, {"/movies/in.mov"}, planner, recorder);
    // Closed after the run, which uses both ends, and before the first ASSERT, which would leave
    // the test early with them open.
    close(stop[0]);
    close(stop[1]);

    ASSERT_EQ(result.jobs.size(), 1u);
    const host::JobStatus& job = result.jobs[0];
    EXPECT_EQ(job.state, c.state) << host::JobStateName(job.state);
    EXPECT_EQ(job.error, Expand(c.error, paths.out));
    EXPECT_EQ(job.exit_status, c.exit_status);
    EXPECT_EQ(ts::FileExists(paths.out), c.out_left);
    EXPECT_EQ(ts::DirectoryEntries(dir.path()).size(), c.out_left ? 1u : 0u) << "a file was left";
    EXPECT_EQ(recorder.resources, c.resources);
    const std::vector<ts::FakeAgentRecord> records = launcher.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].killed_by, c.killed_by);
    EXPECT_EQ(ts::Describe(records[0].received), c.received);
    EXPECT_TRUE(records[0].options.own_process_group);
    // The "done" script reports no more than 0.5, so the runner itself must bring the fraction to
    // 1.0 on success.
    if (c.state == JobState::kSucceeded) {
      EXPECT_EQ(job.fraction, 1.0);
    }
  }
}

}  // namespace
