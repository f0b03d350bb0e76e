// What --slurm rests on without a cluster: its command line, the manifest
// the tasks read, and reading back the tasks' JSON events.
#include <gtest/gtest.h>

#include <vector>

#include "movie_export/command_line.h"
#include "movie_export/plist_json.h"
#include "movie_export/slurm/slurm_manifest.h"
#include "platform/text/json_text.h"
#include "tests/support/temp_dir.h"

namespace movie_export {
namespace {

// Puts the program's name in front, as main would receive it, so tests list the arguments alone.
// args is taken by value for that insertion.
bool ParseArgs(std::vector<const char*> args, CommandLine* out, std::string* error) {
  args.insert(args.begin(), "movie-export");
  return ParseCommandLine(int(args.size()), args.data(), out, error);
}

TEST(SlurmCommandLineTest, KeepsTheJobOptionsForTheTasksAndTheSbatchOptionsApart) {
  testing_support::TempDir dir;
  CommandLine command;
  std::string error;
  // Gives values in both spellings, "--name=value" and "--name value", and mixes the three kinds
  // of option, so that sorting them cannot depend on their order. The last argument is an existing
  // directory.
  ASSERT_TRUE(ParseArgs(
      {"--slurm", "--slurm-opt=--cpus-per-task=4", "--slurm-opt", "--partition=render", "-j", "2", "--format",
       "mp4", "--json", "--size=320x240", "--overwrite", "a.mov", "b.mov", dir.path().c_str()},
      &command, &error))
      << error;
  const ExportRequest& r = command.export_request;
  EXPECT_TRUE(r.slurm.submit);
  EXPECT_FALSE(r.slurm.detach);
  // The values only, without "--slurm-opt", in the order given and ready to be passed on to
  // sbatch.
  EXPECT_EQ(r.slurm.sbatch_options, (std::vector<std::string>{"--cpus-per-task=4", "--partition=render"}));
  // Each option becomes one word, so "--format", "mp4" is kept as "--format=mp4". -j, --json and
  // the --slurm options are left out: they steer this run and not the job in a task.
  EXPECT_EQ(r.job_options, (std::vector<std::string>{"--format=mp4", "--size=320x240", "--overwrite"}));
  EXPECT_EQ(r.max_agents, 2);
  // The directory is taken as the destination and must not show up among the inputs.
  EXPECT_EQ(r.inputs, (std::vector<std::string>{"a.mov", "b.mov"}));

  ASSERT_TRUE(ParseArgs({"--slurm-follow", "/farm/out/x.batch", "--json"}, &command, &error)) << error;
  EXPECT_EQ(command.export_request.slurm.follow_manifest, "/farm/out/x.batch");
  // --slurm-detach is enough by itself: it turns on submit as well.
  ASSERT_TRUE(ParseArgs({"--slurm-detach", "a.mov"}, &command, &error)) << error;
  EXPECT_TRUE(command.export_request.slurm.submit);
  EXPECT_TRUE(command.export_request.slurm.detach);
}

TEST(SlurmCommandLineTest, RefusesWhatCannotApply) {
  // In turn: a local slot limit together with --slurm, an sbatch option without --slurm, then
  // --slurm-follow beside an input, a job option or --slurm, and last an empty manifest path. A
  // followed batch has its inputs and options fixed in its manifest.
  const std::vector<std::vector<const char*>> refused = {
      {"--slurm", "--cpu-slots", "2", "a.mov", "b.mov"},
      {"--slurm-opt=--cpus-per-task=4", "a.mov"},
      {"--slurm-follow", "x.batch", "a.mov"},
      {"--slurm-follow", "x.batch", "--format", "mp4"},
      {"--slurm-follow", "x.batch", "--slurm"},
      {"--slurm-follow="},
  };
  for (const auto& args : refused) {
    // Fresh for each row, so a message found afterwards must come from this call.
    CommandLine command;
    std::string error;
    EXPECT_FALSE(ParseArgs(args, &command, &error)) << args[0] << " " << args[1];
    EXPECT_FALSE(error.empty());
  }
}

TEST(SlurmManifestTest, ReadsBackWhatItWritesWhateverTheNames) {
  Manifest m;
  // Tab and newline separate the manifest's fields and lines, and backslash begins its escapes, so
  // these names come back whole only if all three are escaped on writing and restored on reading.
  ManifestEntry task;
  task.input = "/in/Trip\twith tab\\and backslash.mov";
  task.output = "/out/Trip\nnew line.mp4";
  task.options = {"--format=mp4", "--upload-arg=a\tb"};
  ManifestEntry refused;
  refused.refused = true;
  refused.input = "gone.mov";
  refused.reason = "cannot read gone.mov";
  m.entries = {refused, task, task};
  // The second task differs in its input alone, which is enough to tell the two apart when they
  // are looked up by index.
  m.entries[2].input = "/in/second.mov";

  Manifest back;
  std::string error;
  // The job line is added by hand because m has no job id; the reader must accept it after the
  // entries.
  ASSERT_TRUE(ParseManifest(ManifestText(m) + "job\t1234\n", "/out", &back, &error)) << error;
  ASSERT_EQ(back.entries.size(), 3u);
  EXPECT_TRUE(back.entries[0].refused);
  EXPECT_EQ(back.entries[0].reason, refused.reason);
  EXPECT_EQ(back.entries[1].input, task.input);
  EXPECT_EQ(back.entries[1].output, task.output);
  EXPECT_EQ(back.entries[1].options, task.options);
  EXPECT_EQ(back.job_id, "1234");
  // Array task indexes count task lines only.
  EXPECT_EQ(TaskCount(back), 2);
  // With the refused entry first, task 1 is entry 2. An index past the last task gives null rather
  // than an entry.
  EXPECT_EQ(TaskEntry(back, 1)->input, "/in/second.mov");
  EXPECT_EQ(TaskEntry(back, 2), nullptr);
  // Both paths swap the manifest's ".batch" for ".task-N" and an ending, so a batch's files lie
  // side by side.
  EXPECT_EQ(TaskEventsPath("/out/movie-export-1.batch", 3), "/out/movie-export-1.task-3.jsonl");
  EXPECT_EQ(TaskLogPath("/out/movie-export-1.batch", 0), "/out/movie-export-1.task-0.log");

  // The largest values accepted: 4294967295 is 2^32 - 1 and 4000000 is the highest array index.
  // The table below refuses the next number of each.
  EXPECT_TRUE(ParseManifest("task\t/in/a.mov\t/out/a.mov\njob\t4294967295_4000000\n", "/out", &back, &error))
      << error;
  // The path is resolved before it is judged: "/out//sub/../a.mov" comes to /out/a.mov, directly
  // in the directory. "/out/../etc/a.mov" leaves it and is refused below.
  EXPECT_TRUE(ParseManifest("task\t/in/a.mov\t/out//sub/../a.mov\t--flatten\n", "/out", &back, &error))
      << error;

  // Data, not commands: the job id is digits (a task's digits_digits), an
  // output lies in the manifest's directory, an option is --NAME.
  const struct {
    const char* text;
    const char* words;
  } refused_text[] = {
      {"", "it holds no jobs"},
      {"# only a comment\n", "it holds no jobs"},
      {"task\tonly-input\n", "line 1 is not part of"},
      {"task\ta\tb\\x\n", "line 1 is not part of"},
      {"task\ta\t/out/b\\\n", "line 1 is not part of"},
      {"jobs\t1\n", "line 1 is not part of"},
      {"refused\ta\n", "line 1 is not part of"},
      {"task\ta\t/out/a.mov\njob\t--user=root\n", "line 2 holds no Slurm job id"},
      {"task\ta\t/out/a.mov\njob\t5\r\n", "line 2 holds no Slurm job id"},
      {"task\ta\t/out/a.mov\njob\t1; touch pwned\n", "line 2 holds no Slurm job id"},
      {"task\ta\t/out/a.mov\njob\t\n", "line 2 holds no Slurm job id"},
      {"task\ta\t/out/a.mov\njob\t0\n", "line 2 holds no Slurm job id"},
      {"task\ta\t/out/a.mov\njob\t4294967296\n", "line 2 holds no Slurm job id"},
      {"task\ta\t/out/a.mov\njob\t12_\n", "line 2 holds no Slurm job id"},
      {"task\ta\t/out/a.mov\njob\t12_4000001\n", "line 2 holds no Slurm job id"},
      {"task\ta\t/out/a.mov\njob\t-5\n", "line 2 holds no Slurm job id"},
      {"task\ta\t/out/a.mov\njob\t1\njob\t2\n", "line 3 names a second Slurm job"},
      {"# c\ntask\ta\t/elsewhere/victim\n", "line 2 names an output outside the manifest's directory /out"},
      {"task\ta\t/out/sub/a.mov\n", "line 1 names an output outside"},
      {"task\ta\t/out/../etc/a.mov\n", "line 1 names an output outside"},
      {"task\ta\tout/a.mov\n", "line 1 names an output outside"},
      {"task\ta\t/out/..\n", "line 1 names an output outside"},
      {"task\ta\t/out/\n", "line 1 names an output outside"},
      {"task\ta\t/out/a.mov\t-rf\n", "line 1 holds an option that is not --NAME"},
  };
  for (const auto& c : refused_text) {
    error.clear();
    EXPECT_FALSE(ParseManifest(c.text, "/out", &back, &error)) << c.text;
    EXPECT_NE(error.find(c.words), std::string::npos) << c.text << ": " << error;
    // A failed parse must leave no job id behind that a caller could act on. The row with two job
    // lines shows it: the first id was valid and is gone all the same.
    EXPECT_EQ(back.job_id, "") << c.text;
  }
}

// A split export: its join line and its parts, in a parts' directory of
// the manifest's own; the parts are the array's tasks, the join a task
// after them of a job of its own.
TEST(SlurmManifestTest, ReadsBackASplitExport) {
  Manifest m;
  ManifestEntry whole;
  whole.input = "/in/short.mov";
  whole.output = "/out/short.mov";
  ManifestEntry join;
  join.role = ManifestEntry::Role::kJoin;
  join.input = "/in/long.mov";
  join.output = "/out/long.mp4";
  // The sum is 0.30000000000000004. It comes back equal only if the text carries enough digits,
  // and the check below is exact.
  join.weight = 0.1 + 0.2;  // not a short decimal
  join.options = {"--format=mp4", "--split-join=ffconcat version 1.0\nfile '/out/.p/part-1.mp4'\n"};
  m.entries = {join, whole};
  for (int k = 1; k <= 2; ++k) {
    ManifestEntry part;
    part.role = ManifestEntry::Role::kPart;
    part.input = join.input;
    part.output = "/out/.p/part-" + std::to_string(k) + ".mp4";
    part.weight = 4.004 * k;
    part.words = "segment " + std::to_string(k) + " of 2\t(tab)";
    part.options = {"--to=4.0036666666666667", "--split-part=picture"};
    // Inserting at k keeps the parts in order behind their join: join, part 1, part 2, whole. The
    // reader ties a part to a join line above it, so this order matters.
    m.entries.insert(m.entries.begin() + k, part);
  }
  m.parts_directory = ".p";
  Manifest back;
  std::string error;
  ASSERT_TRUE(ParseManifest(ManifestText(m) + "job\t1234\njoin-job\t1235\n", "/out", &back, &error)) << error;
  ASSERT_EQ(back.entries.size(), 4u);
  EXPECT_EQ(back.parts_directory, ".p");
  EXPECT_EQ(back.join_job_ids, std::vector<std::string>{"1235"});
  EXPECT_EQ(back.entries[0].role, ManifestEntry::Role::kJoin);
  // Compared without tolerance, so any rounding in the text would show.
  EXPECT_EQ(back.entries[0].weight, join.weight);
  EXPECT_EQ(back.entries[0].options, join.options);
  EXPECT_EQ(back.entries[2].weight, m.entries[2].weight);
  EXPECT_EQ(back.entries[2].words, m.entries[2].words);
  EXPECT_EQ(back.entries[2].join, 0);
  EXPECT_EQ(back.entries[2].options, m.entries[2].options);
  // Task indexes run over the array first and the joins after it: tasks 0 and 1 are the parts, 2
  // the whole export and 3 the join, although the join is entry 0.
  EXPECT_EQ(TaskCount(back), 4);
  EXPECT_EQ(ArrayTaskCount(back), 3);
  EXPECT_EQ(TaskEntry(back, 0)->output, "/out/.p/part-1.mp4");
  EXPECT_EQ(TaskEntry(back, 2)->output, "/out/short.mov");
  EXPECT_EQ(TaskEntry(back, 3)->output, "/out/long.mp4");
  // Indexes below ArrayTaskCount belong to the array's job; from there on each join has a job of
  // its own.
  EXPECT_EQ(TaskJobId(back, 2), "1234");
  EXPECT_EQ(TaskJobId(back, 3), "1235");

  // A valid join line with weight 1, so that in the rows using it the fault lies elsewhere.
  const std::string join_line = "join\ta\t/out/a.mp4\t1\n";
  // Parts must lie in the parts directory itself, which must be a single name inside the
  // manifest's directory. A join without parts and a surplus join-job show only at the end of the
  // text, so those two messages give no line number.
  const struct {
    std::string text;
    const char* words;
  } refused[] = {
      {"parts\t.p\npart\t1\tw\ta\t/out/.p/x.mp4\n", "line 2 is a part of no join line"},
      {join_line + "part\t1\tw\ta\t/out/.p/x.mp4\n", "line 2 is a part, and no parts line came before it"},
      {"parts\t.p\n" + join_line + "part\t1\tw\ta\t/out/x.mp4\n", "line 3 names a part outside"},
      {"parts\t.p\n" + join_line + "part\t1\tw\ta\t/out/.q/x.mp4\n", "line 3 names a part outside"},
      {"parts\t../etc\n", "line 1 names no directory in the manifest's own"},
      {"parts\ta/b\n", "line 1 names no directory in the manifest's own"},
      {"parts\t.p\nparts\t.q\n", "line 2 names a second parts directory"},
      {"join\ta\t/out/a.mp4\t-1\n", "line 1 holds no weight"},
      {"join\ta\t/out/a.mp4\tnan\n", "line 1 holds no weight"},
      {"join\ta\t/elsewhere/a.mp4\t1\n", "line 1 names an output outside"},
      {join_line, "a join line of a has no parts"},
      {"parts\t.p\n" + join_line + "part\t1\tw\ta\t/out/.p/x.mp4\njoin-job\t7\njoin-job\t8\n",
       "it names more join jobs than it has joins"},
      {"parts\t.p\n" + join_line + "part\t1\tw\ta\t/out/.p/x.mp4\njoin-job\t7_1\n",
       "line 4 holds no Slurm job id"},
  };
  for (const auto& c : refused) {
    error.clear();
    EXPECT_FALSE(ParseManifest(c.text, "/out", &back, &error)) << c.text;
    EXPECT_NE(error.find(c.words), std::string::npos) << c.text << ": " << error;
  }
}

TEST(JsonReaderTest, ReadsBackTheEventLines) {
  text::JsonObject o;
  // Quotes, control characters and non-ASCII text go through the writer's escaping and back.
  o.AddReal("t", 1.5).Add("event", "state").Add("job", 3).Add("error", "a \"quoted\"\n\ttext é ☃");
  o.AddBool("ok", true).AddRaw("list", "[1, -2.5e3, null, \"x\"]").AddRaw("none", "null");
  const std::optional<export_agent::Value> value = ParseJson(o.Text());
  ASSERT_TRUE(value && value->kind() == export_agent::Value::Kind::kDictionary) << o.Text();
  const export_agent::Value& d = *value;
  double t = 0, job = 0;
  EXPECT_TRUE(d.Find("t")->ReadNumber(&t));
  EXPECT_DOUBLE_EQ(t, 1.5);
  // A whole number keeps the integer kind, yet ReadNumber serves it as well as a real.
  EXPECT_EQ(d.Find("job")->kind(), export_agent::Value::Kind::kInteger);
  EXPECT_TRUE(d.Find("job")->ReadNumber(&job));
  EXPECT_EQ(job, 3);
  EXPECT_EQ(d.Find("error")->text(), "a \"quoted\"\n\ttext é ☃");
  EXPECT_TRUE(d.Find("ok")->boolean());
  const export_agent::Value* list = d.Find("list");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->items().size(), 3u);  // the null is left out
  // A null member is dropped like a null in a list, so callers see it as absent.
  EXPECT_EQ(d.Find("none"), nullptr);
  // Two escapes make one character: the pair d83c, dfac stands for U+1F3AC, whose UTF-8 form is
  // these four bytes.
  EXPECT_EQ(ParseJson("\"\\ud83c\\udfac\"")->text(), "\xF0\x9F\x8E\xAC");

  // Covers input cut short, missing or extra punctuation, text after a complete value, a leading
  // zero, an unknown escape and a key that is not a string.
  for (const char* bad : {"", "{", "{\"a\":}", "{\"a\" 1}", "[1,]", "\"open", "tru", "{\"a\":1} x", "01x",
                          "\"\\q\"", "-", "{1:2}"}) {
    EXPECT_FALSE(ParseJson(bad)) << bad;
  }
  // The 100 brackets are properly closed, so only the depth can be the reason for refusing them. A
  // limit keeps nested input from using up the stack.
  std::string deep(100, '[');
  deep += std::string(100, ']');
  EXPECT_FALSE(ParseJson(deep));
}

}  // namespace
}  // namespace movie_export
