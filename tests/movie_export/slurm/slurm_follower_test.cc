// The follower's verdicts, with Slurm's answers scripted through the
// command runner and the tasks' files written by the test: what a job
// becomes for each thing squeue, sacct and a task's events can say, and
// what a stop asks of scancel. The real commands are tested against a
// one-node cluster (tests/cluster/).
#include "movie_export/slurm/slurm_follower.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "movie_export/slurm/slurm_events.h"
#include "tests/support/temp_dir.h"

namespace movie_export {
namespace {

using testing_support::FileExists;
using testing_support::TempDir;
using testing_support::WriteFile;

// Doubles as a marker and as text: Run compares a step's answer with it whole, so a step must hold
// exactly this string with no newline, and then moves it to standard error with exit status 1. The
// follower's verdict quotes it behind "squeue: ", without the "error: " Run puts first.
constexpr char kForgotten[] = "slurm_load_jobs error: Invalid job id specified";

// One answer of squeue, and what the tasks have appended to their events
// files by the time it is given.
struct Step {
  std::string squeue;  // its output; kForgotten: it fails, saying so
  std::string events;  // appended to task 0's events file
  /// Appended to task K's events file of the manifest at tasks_of (split
  /// exports: several tasks speak at once).
  std::vector<std::string> tasks = {};
};

// Answers squeue with the steps in turn (the last one again and again),
// sacct with sacct (empty: accounting is disabled), and records every call.
class ScriptedSlurm : public SlurmCommandRunner {
 public:
  // steps must hold at least one entry, because Run takes steps_.size() - 1 as the last index.
  // events_path receives Step::events only; Step::tasks go to paths made from tasks_of.
  ScriptedSlurm(std::vector<Step> steps, std::string events_path)
      : steps_(std::move(steps)), events_path_(std::move(events_path)) {}

  // Handed back unchanged for every sacct call: a bare state and a newline, such as "TIMEOUT\n".
  std::string sacct;
  /// What squeue says once scancel has been run (empty: the steps go on).
  std::string after_scancel;
  /// The manifest whose tasks' events files Step::tasks go to.
  std::string tasks_of;
  // Whole command lines with the program's name first, in the order they were run, so a test can
  // check both the words and the sequence of the scancels.
  std::vector<std::vector<std::string>> calls;
  // Counted before the answer is handed over, so whatever the follower concludes from the first
  // answer sees 1 here. Trail reads it for its "@N" marks.
  int squeue_calls = 0;

  // Stands in for the process runner: argv[0] alone picks the answer and the second argument is
  // ignored. scancel succeeds with no output, and so would a command it does not know.
  SlurmCommandResult Run(const std::vector<std::string>& argv, int) override {
    calls.push_back(argv);
    SlurmCommandResult r;
    r.ran = true;
    r.exit_status = 0;
    if (argv[0] == "squeue") {
      // The index is taken before the count goes up and is held at the last step: with two steps,
      // calls 1, 2, 3 and 4 get indexes 0, 1, 1 and 1.
      const size_t i = std::min<size_t>(size_t(squeue_calls++), steps_.size() - 1);
      // A step's lines must reach the file once although the last step is answered again and
      // again. With two steps, the third call has i = 1 but appended_ is already 2, so nothing is
      // written. Writing comes before the answer is returned, so the events are there when the
      // follower learns the Slurm state that goes with them.
      if (!steps_[i].events.empty() && appended_ <= i) {
        const std::string before = testing_support::ReadFileOrEmpty(events_path_);
        WriteFile(events_path_, before + steps_[i].events);
        appended_ = i + 1;
      }
      // Kept apart from the single-file case with its own mark, so one step may use both. The
      // position in tasks is the Slurm task index: in a split export the parts come first and the
      // join last. An empty string adds nothing for that task and only keeps the later ones in
      // place.
      if (!steps_[i].tasks.empty() && tasks_appended_ <= i) {
        for (size_t k = 0; k < steps_[i].tasks.size(); ++k) {
          const std::string path = TaskEventsPath(tasks_of, int(k));
          WriteFile(path, testing_support::ReadFileOrEmpty(path) + steps_[i].tasks[k]);
        }
        tasks_appended_ = i + 1;
      }
      r.out = steps_[i].squeue;
      // The step's events have been appended by now; only its answer is replaced. This comes
      // before the kForgotten test, so after_scancel could itself be that failure.
      if (scancelled_ && !after_scancel.empty()) r.out = after_scancel;
      if (r.out == kForgotten) {
        r.exit_status = 1;
        r.err = std::string("squeue: error: ") + kForgotten + "\n";
        // A failed squeue leaves its words on standard error only. Left in r.out, they would reach
        // the follower as a task listing.
        r.out.clear();
      }
    } else if (argv[0] == "sacct") {
      r.out = sacct;
      if (sacct.empty()) {
        r.exit_status = 1;
        r.err = "sacct: error: Slurm accounting storage is disabled\n";
      }
    } else if (argv[0] == "scancel") {
      // Any scancel sets this, even the one that asks for pending tasks alone, so after_scancel is
      // what the next squeue says.
      scancelled_ = true;
    }
    return r;
  }

 private:
  std::vector<Step> steps_;
  std::string events_path_;
  // One past the index of the last step whose events were written; 0 means none yet.
  size_t appended_ = 0;
  size_t tasks_appended_ = 0;
  bool scancelled_ = false;
};

// Every state a job went through, with how many squeue answers had been
// given by then: "starting@2 running@2 succeeded@3".
class Trail : public export_agent::BatchObserver {
 public:
  // Keeps a reference, so the ScriptedSlurm must outlive the trail.
  explicit Trail(const ScriptedSlurm& slurm) : slurm_(slurm) {}
  std::string text;
  // Adds an entry only when the state differs from the one before, so repeated reports leave no
  // trace. Two states read from the events after the same squeue answer carry the same number, as
  // in "starting@1 running@1".
  void OnStateChanged(const export_agent::JobStatus& job) override {
    const std::string entry =
        std::string(export_agent::StateName(job.state)) + "@" + std::to_string(slurm_.squeue_calls);
    if (last_ != job.state) text += (text.empty() ? "" : " ") + entry;
    last_ = job.state;
  }
  void OnAgentMessage(const export_agent::JobStatus&, const export_agent::Value&) override {}
  void OnResource(const export_agent::JobStatus&, const std::string&, const char*) override {}
  void OnProgress(const export_agent::JobStatus&) override {}
  void OnStopRequested(int) override {}
  void OnTick(const std::vector<export_agent::JobStatus>&) override {}

 private:
  const ScriptedSlurm& slurm_;
  // Starts as queued, so a first report of that state adds nothing and a job cancelled while
  // pending reads just "cancelled@2". One value serves all jobs, so text means something only for
  // a batch of a single job.
  export_agent::State last_ = export_agent::State::kQueued;
};

// Builds one events line. more is raw JSON put before the closing brace, so it must begin with a
// comma: State(0.2, "running", ",\"pid\":77") gives
// {"t":0.200000,"event":"state","job":1,"state":"running","pid":77} and a newline. Nothing is
// escaped.
std::string State(double t, const char* state, const std::string& more = std::string()) {
  return "{\"t\":" + std::to_string(t) + ",\"event\":\"state\",\"job\":1,\"state\":\"" + state + "\"" + more +
         "}\n";
}

// A batch of one task in dir, job 1234, writing dir/clip.mov.
struct OneTask {
  // Must stay the first member: the two paths below are initialised from it, and members are
  // initialised in the order of their declaration.
  TempDir dir;
  std::string manifest_path = dir.File("movie-export-1.batch");
  std::string output = dir.File("clip.mov");
  Manifest manifest;
  // The manifest exists in memory only. Its path is never written to; the follower needs it to
  // work out where the task's events and log files are.
  OneTask() {
    ManifestEntry e;
    e.input = "/in/clip.mov";
    e.output = output;
    manifest.entries = {e};
    manifest.job_id = "1234";
  }
  std::string events() const { return TaskEventsPath(manifest_path, 0); }
};

// Lets the scripted steps pass without real waiting: no pause between squeue calls and a tick of 1
// ms. The config holds a bare pointer, so the runner must live until the follow returns. The stop
// times keep their defaults unless a test sets them.
SlurmFollowConfig FastConfig(SlurmCommandRunner* runner) {
  SlurmFollowConfig config;
  config.runner = runner;
  config.tick_ms = 1;
  config.squeue_interval_ms = 0;
  return config;
}

TEST(SlurmFollowerTest, VerdictsFromSlurmAndTheTasksEvents) {
  // Two lines in one append, so a single squeue answer takes the job through both states.
  const std::string started = State(0.1, "starting", ",\"pid\":77") + State(0.2, "running");
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string sacct;
    int output_bytes;  // the output file the test leaves, -1 none
    std::string log;   // the task's standard error
    const char* trail;
    const char* words;  // in the job's error line ("" for none)
  };
  // A squeue line is the task's index and its state. The cases show which source wins: the job's
  // own result in the events comes before Slurm's COMPLETED, and a state such as NODE_FAIL or
  // TIMEOUT decides when the events hold no result. An answer that lists nothing sends the
  // follower to sacct, and only when that fails too is the task "no longer listed". A reported
  // success is still checked against the file: 1000 bytes claimed with 5 on disk is a failure.
  const Case cases[] = {
      {"pending, then running to its success",
       {{"0 PENDING\n", ""},
        {"0 RUNNING\n", started},
        {"0 COMPLETED\n", State(3, "succeeded", ",\"bytes\":5,\"exitStatus\":0")}},
       "",
       5,
       "",
       "starting@2 running@2 succeeded@3",
       ""},
      {"its node lost",
       {{"0 RUNNING\n", started}, {"0 NODE_FAIL\n", ""}},
       "",
       0,
       "a line\nslurmstepd: error: *** JOB 1234 ON node1 CANCELLED DUE TO NODE FAILURE ***\n",
       "starting@1 running@1 failed@2",
       "export failed: its node was lost (slurmstepd: error: *** JOB 1234 ON node1 CANCELLED DUE TO NODE "
       "FAILURE ***)"},
      {"its time limit",
       {{"0 RUNNING\n", started}, {"0 TIMEOUT\n", ""}},
       "",
       -1,
       "",
       "starting@1 running@1 failed@2",
       "export failed: it ran past its time limit"},
      {"cancelled in Slurm while pending",
       {{"0 PENDING\n", ""}, {"0 CANCELLED\n", ""}},
       "",
       -1,
       "",
       "cancelled@2",
       "it was cancelled in Slurm"},
      {"a task that ended without its job's result",
       {{"0 RUNNING\n", started}, {"0 COMPLETED\n", ""}},
       "",
       -1,
       "",
       "starting@1 running@1 failed@2",
       "export failed: its task ended without the job's result (Slurm: COMPLETED)"},
      {"forgotten by Slurm, without accounting",
       {{kForgotten, started}},
       "",
       -1,
       "",
       "starting@1 running@1 failed@1",
       "export failed: Slurm no longer knows its task (squeue: slurm_load_jobs error: Invalid job id "
       "specified)"},
      {"no longer listed, accounting remembers",
       {{"0 RUNNING\n", started}, {"", ""}},
       "TIMEOUT\n",
       -1,
       "",
       "starting@1 running@1 failed@2",
       "export failed: it ran past its time limit"},
      {"no longer listed, nothing else known",
       {{"0 RUNNING\n", started}, {"", ""}},
       "",
       -1,
       "",
       "starting@1 running@1 failed@2",
       "export failed: Slurm no longer lists its task"},
      {"a success whose output is smaller",
       {{"0 COMPLETED\n", started + State(3, "succeeded", ",\"bytes\":1000")}},
       "",
       5,
       "",
       "starting@1 running@1 failed@1",
       "holds 5 bytes, not the 1000 its task reported"},
      {"a success without its output",
       {{"0 COMPLETED\n", started + State(3, "succeeded", ",\"bytes\":5")}},
       "",
       -1,
       "",
       "starting@1 running@1 failed@1",
       "export failed: no output was written to "},
      {"a success without a size",
       {{"0 COMPLETED\n", started + State(3, "succeeded")}},
       "",
       5,
       "",
       "starting@1 running@1 failed@1",
       "its task did not say how large "},
      {"its job's own failure",
       {{"0 COMPLETED\n", started + State(3, "failed", ",\"error\":\"export failed: boom\",\"code\":-36")}},
       "",
       -1,
       "",
       "starting@1 running@1 failed@1",
       "export failed: boom"},
      {"its movie-export ended before the job did",
       {{"0 COMPLETED\n", started + "{\"t\":1,\"event\":\"summary\",\"exitStatus\":2}\n"}},
       "",
       -1,
       "",
       "starting@1 running@1 failed@1",
       "the task ended with exit status 2"},
  };
  // Each case gets its own directory, script and trail, so no file or count carries over. A failed
  // ASSERT ends the whole test, leaving the later cases unrun; the trace names the case it stopped
  // in.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneTask batch;
    // The output is in place before the follow starts: -1 leaves no file, 0 an empty one, and 5 is
    // the size that the successful case reports.
    if (c.output_bytes >= 0) WriteFile(batch.output, std::string(size_t(c.output_bytes), 'x'));
    if (!c.log.empty()) WriteFile(TaskLogPath(batch.manifest_path, 0), c.log);
    ScriptedSlurm slurm(c.steps, batch.events());
    slurm.sacct = c.sacct;
    Trail trail(slurm);
    std::string error;
    const std::optional<export_agent::BatchResult> r =
        FollowSlurmBatch(batch.manifest_path, batch.manifest, trail, nullptr, FastConfig(&slurm), &error);
    ASSERT_TRUE(r) << error;
    ASSERT_EQ(r->jobs.size(), 1u);
    EXPECT_EQ(trail.text, c.trail);
    // A search rather than an equality, since some messages go on with a path from the temporary
    // directory. An empty string is found in any text, so a case without words proves nothing here
    // and needs the check that follows.
    EXPECT_NE(r->jobs[0].error.find(c.words), std::string::npos) << r->jobs[0].error;
    if (!*c.words) {
      EXPECT_EQ(r->jobs[0].error, "");
    }
    // Slurm's COMPLETED may appear in the message only where the case expects it, which is for a
    // task that ended without a result. When the job gave its own reason, the state would only
    // mislead the reader.
    EXPECT_EQ(r->jobs[0].error.find("COMPLETED") != std::string::npos,
              std::string(c.words).find("COMPLETED") != std::string::npos)
        << r->jobs[0].error;
    if (r->jobs[0].state == export_agent::State::kSucceeded) {
      EXPECT_EQ(r->jobs[0].output_bytes, 5);
    }
    // The empty file a killed task leaves at its output's name is removed; nothing else.
    EXPECT_EQ(FileExists(batch.output), c.output_bytes > 0) << c.output_bytes;
  }
}

// Array indexes count the manifest's task lines only; a refused job fails
// at once with its reason and is no task.
TEST(SlurmFollowerTest, TasksAreTheManifestsTaskLines) {
  OneTask batch;
  ManifestEntry refused;
  refused.refused = true;
  refused.input = "/in/gone.mov";
  refused.reason = "cannot read /in/gone.mov";
  // Copied before the insertion below, which shifts the entries.
  ManifestEntry second = batch.manifest.entries[0];
  second.output = batch.dir.File("clip 1.mov");
  // The manifest now reads refused, task, task: entry 1 is Slurm's task 0 and entry 2 is its task
  // 1. Counting entries instead of task lines would give each verdict to the wrong job.
  batch.manifest.entries.insert(batch.manifest.entries.begin(), refused);
  batch.manifest.entries.push_back(second);
  // Task 1's file belongs to the manifest's third entry. Its "output" must equal that entry's
  // output and its 3 bytes must match the "abc" written next. Mixed up with task 0, the line would
  // be refused for naming another output.
  WriteFile(TaskEventsPath(batch.manifest_path, 1),
            State(1, "succeeded", ",\"bytes\":3,\"output\":\"" + second.output + "\""));
  WriteFile(second.output, "abc");
  // One answer speaks for both tasks. The step appends nothing, so task 0 has no events and is
  // judged by NODE_FAIL alone.
  ScriptedSlurm slurm({{"0 NODE_FAIL\n1 COMPLETED\n", ""}}, batch.events());
  Trail trail(slurm);
  std::string error;
  const std::optional<export_agent::BatchResult> r =
      FollowSlurmBatch(batch.manifest_path, batch.manifest, trail, nullptr, FastConfig(&slurm), &error);
  ASSERT_TRUE(r) << error;
  // The result holds the refused entry too, so jobs follow the manifest's entries and not the task
  // indexes.
  ASSERT_EQ(r->jobs.size(), 3u);
  EXPECT_EQ(r->jobs[0].state, export_agent::State::kFailed);
  EXPECT_EQ(r->jobs[0].error, refused.reason);
  // An exact match: with no log written for the task, no slurmstepd line is quoted in brackets
  // after the reason.
  EXPECT_EQ(r->jobs[1].error, "export failed: its node was lost");
  EXPECT_EQ(r->jobs[2].state, export_agent::State::kSucceeded) << r->jobs[2].error;
}

// A stop cancels the pending tasks and signals each running task's
// movie-export alone; Slurm's own terminate follows after the grace time.
using Calls = std::vector<std::vector<std::string>>;

// Keeps the order of the calls, so comparing the result also checks that pending tasks are
// cancelled before running ones are signalled.
Calls ScancelCalls(const ScriptedSlurm& slurm) {
  Calls scancels;
  for (const auto& call : slurm.calls) {
    if (call[0] == "scancel") scancels.push_back(call);
  }
  return scancels;
}

// Follows the batch with a stop asked at once, under config's times.
std::optional<export_agent::BatchResult> FollowStopped(const std::string& manifest_path,
                                                       const Manifest& manifest, ScriptedSlurm& slurm,
                                                       SlurmFollowConfig config) {
  // The byte is in the pipe before the follow begins, so the stop is already waiting when the
  // follower first looks at stop_fd. config is a copy, which leaves the caller's own without the
  // descriptor. If the pipe cannot be set up the result is empty, and the callers' ASSERT_TRUE
  // fails.
  int stop[2];
  if (pipe(stop) != 0 || write(stop[1], "x", 1) != 1) return std::nullopt;
  config.stop_fd = stop[0];
  Trail trail(slurm);
  std::string error;
  std::optional<export_agent::BatchResult> r =
      FollowSlurmBatch(manifest_path, manifest, trail, nullptr, config, &error);
  // Closed only after the follow has returned, since the follower watches the read end until then.
  close(stop[0]);
  close(stop[1]);
  // EXPECT and not ASSERT, because gtest's fatal checks return without a value and this function
  // has one to return. That is why r is tested again before it is used.
  EXPECT_TRUE(r) << error;
  if (r) {
    EXPECT_TRUE(r->stopped);
    EXPECT_EQ(r->jobs[0].state, export_agent::State::kCancelled);
  }
  return r;
}

TEST(SlurmFollowerTest, AStopCancelsPendingTasksAndSignalsRunningOnes) {
  // Within the grace, the first squeue after a scancel says CANCELLED and the 60-second limits are
  // never reached. When the grace runs out, the answer stays RUNNING for good: the grace of 0
  // brings the last scancel at once, and stop_wait_ms, 50, ends the follow although Slurm still
  // lists the task.
  for (const bool grace_runs_out : {false, true}) {
    SCOPED_TRACE(grace_runs_out ? "grace runs out" : "within the grace");
    OneTask batch;
    WriteFile(batch.output, "");  // the reservation of a task killed outright
    ScriptedSlurm slurm({{"0 RUNNING\n", State(0.1, "running")}}, batch.events());
    slurm.after_scancel = grace_runs_out ? "" : "0 CANCELLED\n";
    SlurmFollowConfig config = FastConfig(&slurm);
    config.stop_grace_ms = grace_runs_out ? 0 : 60000;
    config.stop_wait_ms = grace_runs_out ? 50 : 60000;
    ASSERT_TRUE(FollowStopped(batch.manifest_path, batch.manifest, slurm, config));
    const Calls scancels = ScancelCalls(slurm);
    // The first call cannot touch a running task and the second cannot end a pending one, so both
    // are needed whatever squeue said last.
    std::vector<std::vector<std::string>> want = {{"scancel", "--state=PENDING", "1234"},
                                                  {"scancel", "--batch", "--signal=TERM", "1234"}};
    // With neither a state nor a signal, this ends whatever is left of the job.
    if (grace_runs_out) want.push_back({"scancel", "1234"});
    EXPECT_EQ(scancels, want);
    // The empty file goes in both rounds, even in the one where Slurm never confirmed the task's
    // end.
    EXPECT_FALSE(FileExists(batch.output));
  }
}

// A line that breaks the events file's rules stops the follow, naming the
// file and line, before anything is removed.
TEST(SlurmFollowerTest, ABrokenEventsLineStopsTheFollowAndTouchesNothing) {
  OneTask batch;
  // Only the path's text is kept; it lies outside the batch's directory and so differs from the
  // task's output.
  const std::string elsewhere = TempDir().path() + "/victim";
  WriteFile(batch.output, "");
  ScriptedSlurm slurm({{"0 NODE_FAIL\n", State(0.1, "running") + "not json\n" +
                                             State(0.2, "running", ",\"output\":\"" + elsewhere + "\"")}},
                      batch.events());
  Trail trail(slurm);
  std::string error;
  EXPECT_FALSE(
      FollowSlurmBatch(batch.manifest_path, batch.manifest, trail, nullptr, FastConfig(&slurm), &error));
  EXPECT_EQ(error, batch.events() + " line 3: its \"output\" is not the task's output " + batch.output);
  // After NODE_FAIL an empty output would normally be removed; its survival shows that the bad
  // line ended the follow first.
  EXPECT_TRUE(FileExists(batch.output));
}

// Builds one message line with a task's own progress, from 0 to 1. The follower weighs it against
// the other tasks' in a split export.
std::string Progress(double t, double fraction) {
  return "{\"t\":" + std::to_string(t) +
         ",\"event\":\"message\",\"job\":1,\"message\":{\"operation\":12,"
         "\"progress\":" +
         std::to_string(fraction) + "}}\n";
}

// An export of dir/long.mp4 split in two parts and the sound (array tasks
// 0 to 2 of job 1234) and joined by task 3 (job 1235).
struct SplitBatch {
  TempDir dir;
  std::string manifest_path = dir.File("movie-export-1.batch");
  std::string output = dir.File("long.mp4");
  Manifest manifest;
  // The join is entry 0 and the parts are entries 1 to 3, yet in Slurm the parts are tasks 0 to 2
  // and the join is task 3. The weights 5, 5, 0.5 and 0.3 add up to 10.8, the divisor of the
  // progress checked below.
  SplitBatch() {
    ManifestEntry join;
    join.role = ManifestEntry::Role::kJoin;
    join.input = "/in/long.mov";
    join.output = output;
    join.weight = 0.3;
    manifest.entries.push_back(join);
    const char* words[] = {"segment 1 of 2 (0:00.00 to 0:05.00)", "segment 2 of 2 (0:05.00 to the end)",
                           "the sound"};
    const char* names[] = {"part-1.mp4", "part-2.mp4", "sound.mp4"};
    for (int k = 0; k < 3; ++k) {
      ManifestEntry part;
      part.role = ManifestEntry::Role::kPart;
      // The index in entries of the join this part belongs to, not a task index.
      part.join = 0;
      part.input = join.input;
      // The tests never write these files. The parts' success with 9 bytes is accepted all the
      // same: only the join's output is measured on disk.
      part.output = dir.File(std::string("parts/") + names[k]);
      part.weight = k < 2 ? 5 : 0.5;
      // Put before the reason when this part fails, so the user learns which piece of the film it
      // was.
      part.words = words[k];
      manifest.entries.push_back(part);
    }
    manifest.parts_directory = "parts";
    manifest.job_id = "1234";
    // One id for each join, apart from job_id, which is the parts' array. The follower asks squeue
    // about both in one call.
    manifest.join_job_ids = {"1235"};
  }
};

// Records the progress shown beside the states.
class ProgressTrail : public Trail {
 public:
  using Trail::Trail;
  std::vector<double> fractions;
  // Keeps every report, repeats included, so that a step backwards would show.
  void OnProgress(const export_agent::JobStatus& job) override { fractions.push_back(job.fraction); }
};

// A split export is one job: running while its parts run, its progress
// their sum, its end its join's. A part that fails (its own words or
// Slurm's) fails it with the part's segment and cancels the join and the
// parts still going; a join that refuses the parts says so.
TEST(SlurmFollowerTest, ASplitExportIsOneJobEndedByItsJoin) {
  const std::string running = State(0.1, "starting", ",\"pid\":77") + State(0.2, "running");
  const std::string done = State(2, "succeeded", ",\"bytes\":9,\"exitStatus\":0");
  const std::string all_running = "0 RUNNING\n1 RUNNING\n2 RUNNING\n3 PENDING\n";
  // What a failure of task 1 asks for. The other parts are named one by one, leaving out the
  // failed task, and the join by its own job id. The second call omits the join, which is still
  // pending and has nothing to signal.
  const Calls stop_the_rest = {{"scancel", "--state=PENDING", "1234_0", "1234_2", "1235"},
                               {"scancel", "--batch", "--signal=TERM", "1234_0", "1234_2"}};
  struct Case {
    const char* name;
    std::vector<Step> steps;
    export_agent::State state;
    const char* words;
    Calls scancels;
  };
  // In the first case the parts are no longer listed in the last answer, and their earlier success
  // must stand. In the second, the part's own event fails the export while Slurm still calls the
  // task RUNNING. In the third, NODE_FAIL does the same without any event. In the last, the reason
  // comes from the "join: " line of agentOutput and replaces the bare number in "error".
  const Case cases[] = {
      {"parts, then their join",
       {{all_running, "", {running + Progress(0.5, 0.5), running + Progress(0.5, 0.5), running}},
        {"0 COMPLETED\n1 COMPLETED\n2 COMPLETED\n3 RUNNING\n",
         "",
         {Progress(1, 1) + done, Progress(1, 1) + done, done, running + Progress(0.5, 0.5)}},
        {"3 COMPLETED\n", "", {"", "", "", State(1, "succeeded", ",\"bytes\":5,\"exitStatus\":0")}}},
       export_agent::State::kSucceeded,
       "",
       {}},
      {"a part fails",
       {{all_running, "", {running, running, running}},
        {all_running, "", {"", State(1, "failed", ",\"error\":\"export failed: boom\",\"code\":-36")}},
        {"0 CANCELLED\n1 COMPLETED\n2 CANCELLED\n3 CANCELLED\n", ""}},
       export_agent::State::kFailed,
       "segment 2 of 2 (0:05.00 to the end): export failed: boom",
       stop_the_rest},
      {"Slurm loses a part's node",
       {{all_running, "", {running, running, running}},
        {"0 RUNNING\n1 NODE_FAIL\n2 RUNNING\n3 PENDING\n", ""},
        {"0 CANCELLED\n1 NODE_FAIL\n2 CANCELLED\n3 CANCELLED\n", ""}},
       export_agent::State::kFailed,
       "segment 2 of 2 (0:05.00 to the end): export failed: its node was lost",
       stop_the_rest},
      {"the join refuses the parts",
       {{"0 COMPLETED\n1 COMPLETED\n2 COMPLETED\n3 COMPLETED\n",
         "",
         {running + done, running + done, done,
          running + State(1, "failed",
                          ",\"error\":\"export failed: -2048\",\"agentOutput\":\"join: part 2 has another "
                          "size\\n\"")}}},
       export_agent::State::kFailed,
       "export failed: the parts cannot be joined: part 2 has another size",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SplitBatch batch;
    // Five bytes, the size that the join reports in the successful case.
    WriteFile(batch.output, "12345");
    ScriptedSlurm slurm(c.steps, TaskEventsPath(batch.manifest_path, 0));
    // Needed before the follow starts, since each step's tasks are written to paths made from it.
    slurm.tasks_of = batch.manifest_path;
    ProgressTrail trail(slurm);
    std::string error;
    const std::optional<export_agent::BatchResult> r =
        FollowSlurmBatch(batch.manifest_path, batch.manifest, trail, nullptr, FastConfig(&slurm), &error);
    ASSERT_TRUE(r) << error;
    ASSERT_EQ(r->jobs.size(), 1u);
    EXPECT_EQ(r->jobs[0].state, c.state) << r->jobs[0].error;
    EXPECT_EQ(r->jobs[0].error, c.words);
    // rfind from position 0 is a test of the beginning: the export starts and runs at the first
    // answer in every case, and only the ending differs.
    EXPECT_EQ(trail.text.rfind("starting@1 running@1 ", 0), 0u) << trail.text;
    Calls scancels;
    for (const auto& call : slurm.calls) {
      if (call[0] == "scancel") scancels.push_back(call);
      if (call[0] == "squeue") {
        EXPECT_EQ(call[3], "--jobs=1234,1235");
      }
    }
    EXPECT_EQ(scancels, c.scancels);
    if (c.state == export_agent::State::kSucceeded) {
      // The join's 5 bytes, not the 9 that each part reported.
      EXPECT_EQ(r->jobs[0].output_bytes, 5);
      // Half of the first part's 5 of 10.8, ..., up to all but half the join's 0.3.
      ASSERT_FALSE(trail.fractions.empty());
      // The follower reports after each message: the first part at 0.5 of its weight 5 gives 2.5
      // before the second is counted. In the second step the finished parts give 5 + 5 + 0.5 =
      // 10.5, and half of the join's 0.3 makes 10.65.
      EXPECT_NEAR(trail.fractions.front(), 2.5 / 10.8, 1e-6);
      EXPECT_TRUE(std::is_sorted(trail.fractions.begin(), trail.fractions.end()));
      EXPECT_NEAR(trail.fractions.back(), 10.65 / 10.8, 1e-6);
      // Success sets the fraction to exactly 1, although the last progress shown was about 0.986.
      EXPECT_EQ(r->jobs[0].fraction, 1);
    }
  }
}

// A stop cancels the array and the join waiting for it.
TEST(SlurmFollowerTest, AStopCancelsThePartsAndTheJoin) {
  SplitBatch batch;
  // Tasks 0 and 1 run and have said so; task 2 and the join are pending and have no events yet.
  ScriptedSlurm slurm(
      {{"0 RUNNING\n1 RUNNING\n2 PENDING\n3 PENDING\n", "", {State(0.1, "running"), State(0.1, "running")}}},
      TaskEventsPath(batch.manifest_path, 0));
  slurm.tasks_of = batch.manifest_path;
  slurm.after_scancel = "0 CANCELLED\n1 CANCELLED\n2 CANCELLED\n3 CANCELLED\n";
  ASSERT_TRUE(FollowStopped(batch.manifest_path, batch.manifest, slurm, FastConfig(&slurm)));
  // A stop names whole jobs, not single tasks as a failed part does. The join's 1235 stands only
  // in the first call, because it is pending and cannot be signalled.
  EXPECT_EQ(ScancelCalls(slurm), (Calls{{"scancel", "--state=PENDING", "1234", "1235"},
                                        {"scancel", "--batch", "--signal=TERM", "1234"}}));
}

TEST(SlurmEventsTest, RefusesWhatNoTaskWrites) {
  const std::string output = "/out/clip.mov";
  // Holds every optional number at once, so each is seen to reach its own field, the negative code
  // included.
  const std::string good =
      "{\"t\":1.5,\"event\":\"state\",\"state\":\"succeeded\",\"output\":\"/out/clip.mov\","
      "\"pid\":12,\"bytes\":5,\"code\":-36,\"exitStatus\":0}";
  TaskEvent event;
  std::string error;
  ASSERT_TRUE(ParseTaskEvent(good, output, &event, &error)) << error;
  EXPECT_EQ(event.kind, TaskEvent::Kind::kState);
  EXPECT_EQ(event.state, export_agent::State::kSucceeded);
  EXPECT_EQ(event.bytes, 5);
  EXPECT_EQ(event.pid, 12);
  EXPECT_EQ(event.code, -36);
  EXPECT_DOUBLE_EQ(event.t, 1.5);
  // A progress above 1 is no error: 7 is cut down to 1.0.
  ASSERT_TRUE(
      ParseTaskEvent("{\"t\":1,\"event\":\"message\",\"message\":{\"progress\":7}}", output, &event, &error));
  EXPECT_EQ(event.fraction, 1.0);
  // Passed over: not an object, or an event the follower does not use.
  for (const char* ignored : {"", "garbage", "[1]", "{\"event\":\"stop\",\"times\":1}", "{\"t\":1}"}) {
    ASSERT_TRUE(ParseTaskEvent(ignored, output, &event, &error)) << ignored;
    EXPECT_EQ(event.kind, TaskEvent::Kind::kNone) << ignored;
  }

  // Numbers are refused at the edge of their range: 4294967296 is 2^32 and no 32-bit code can hold
  // it, 256 is one more than the largest exit status, and a pid cannot be 0. The output is
  // compared as text, so "/out/../out/clip.mov" is refused although it leads to the same file. The
  // last line would be passed over as a plain string, but with its two quotes it is 2 bytes over
  // the limit, and length counts first.
  const struct {
    std::string line;
    const char* words;
  } refused[] = {
      {"{\"t\":1,\"event\":\"state\",\"state\":\"succeeded\",\"bytes\":1e300}",
       "\"bytes\" is not a whole number"},
      {"{\"t\":1,\"event\":\"state\",\"state\":\"succeeded\",\"bytes\":-1}", "\"bytes\""},
      {"{\"t\":1,\"event\":\"state\",\"state\":\"succeeded\",\"bytes\":\"5\"}", "\"bytes\""},
      {"{\"t\":1,\"event\":\"state\",\"state\":\"failed\",\"code\":4294967296}", "\"code\""},
      {"{\"t\":1,\"event\":\"state\",\"state\":\"failed\",\"exitStatus\":256}", "\"exitStatus\""},
      {"{\"t\":1,\"event\":\"state\",\"state\":\"running\",\"pid\":0}", "\"pid\""},
      {"{\"t\":1,\"event\":\"state\",\"state\":\"running\",\"output\":\"/elsewhere/clip.mov\"}",
       "is not the task's output /out/clip.mov"},
      {"{\"t\":1,\"event\":\"state\",\"state\":\"running\",\"output\":\"/out/../out/clip.mov\"}",
       "\"output\""},
      {"{\"t\":1,\"event\":\"state\",\"state\":\"running\",\"output\":5}", "\"output\""},
      {"{\"t\":1,\"event\":\"state\",\"state\":\"gone\"}", "known \"state\""},
      {"{\"t\":1e300,\"event\":\"state\",\"state\":\"running\"}", "\"t\""},
      {"{\"t\":-1,\"event\":\"state\",\"state\":\"running\"}", "\"t\""},
      {"{\"event\":\"state\",\"state\":\"running\"}", "\"t\""},
      {"{\"t\":1,\"event\":\"message\",\"message\":[]}", "\"message\""},
      {"{\"t\":1,\"event\":\"message\",\"message\":{\"progress\":1e999}}", "progress"},
      {"{\"t\":1,\"event\":\"resource\",\"resource\":\"CPU\",\"action\":\"stolen\"}", "\"action\""},
      {"{\"t\":1,\"event\":\"summary\",\"exitStatus\":-2}", "\"exitStatus\""},
      {"\"" + std::string(kMaxTaskEventLineBytes, 'x') + "\"", "longer than"},
  };
  for (const auto& c : refused) {
    // Cleared so that a message left by the row before cannot satisfy the search below.
    error.clear();
    EXPECT_FALSE(ParseTaskEvent(c.line, output, &event, &error)) << c.line.substr(0, 80);
    EXPECT_NE(error.find(c.words), std::string::npos) << c.line.substr(0, 80) << ": " << error;
  }
}

}  // namespace
}  // namespace movie_export
