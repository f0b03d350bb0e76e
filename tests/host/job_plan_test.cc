// Planning a job: the dictionary sent to the agent and where the output
// goes, before any agent runs.
#include "host/job_plan.h"

#include <gtest/gtest.h>

#include "export/job_params.h"
#include "tests/support/temp_dir.h"

namespace host {
namespace {

using testing_support::ReadFileOrEmpty;
using testing_support::TempDir;
using testing_support::WriteFile;

// Plans jobs with PlanJob() against files in a temporary directory, then checks the dictionary
// meant for the agent and the host's own record in PlannedJob. Two names matter in a plan:
// output_path, which the host expects, and the kExpNameOut entry, which is either a template
// holding [[ZRExpSourceName]] or an exact path. The set of claimed names carries over between
// calls, so jobs planned with the same set count as jobs of one run.
int32_t IntAt(const plist::Dictionary& job, const char* key) {
  int32_t value = 0;
  plist::ReadNumber(job.Find(key), &value);
  return value;
}

std::string StringAt(const plist::Dictionary& job, const char* key) {
  const auto* s = plist::As<plist::String>(job.Find(key));
  return s ? s->text() : std::string("<none>");
}

class JobPlanTest : public testing::Test {
 protected:
  void SetUp() override {
    input_ = dir_.File("Trip.mov");
    ASSERT_TRUE(WriteFile(input_, "movie"));
  }
  // Uses the fixture's input. Tests that need another input call PlanJob() themselves and pass the
  // same claimed_.
  bool Plan(const JobRequest& request, PlannedJob* job, std::string* error) {
    return PlanJob(request, input_, &claimed_, job, error);
  }

  TempDir dir_;
  std::string input_;
  // googletest makes a new fixture for each test, so claims do not leak from one test to the next.
  std::set<std::string> claimed_;
};

TEST_F(JobPlanTest, OmittedOutputIsATemplateBesideTheInput) {
  JobRequest request;
  request.format = FindFormat("mp4");
  PlannedJob job;
  std::string error;
  ASSERT_TRUE(Plan(request, &job, &error)) << error;
  EXPECT_EQ(StringAt(*job.job, protocol::kExpNameOut), dir_.path() + "/[[ZRExpSourceName]].mp4");
  EXPECT_EQ(StringAt(*job.job, protocol::kExpSourceName), "Trip");
  EXPECT_EQ(job.output_path, dir_.File("Trip.mp4"));
  // The reference names the input by its absolute path, not its bytes.
  const auto* movie = plist::As<plist::Data>(job.job->Find(protocol::kExpMovieIn));
  ASSERT_TRUE(movie);
  EXPECT_EQ(std::string(movie->bytes().begin(), movie->bytes().end()),
            "ffconcat version 1.0\nfile '" + input_ + "'\n");
  EXPECT_EQ(IntAt(*job.job, protocol::kExpComponentSubType), int32_t(media::Code("mpg4")));
  EXPECT_EQ(IntAt(*job.job, protocol::kExpComponentType), int32_t(media::Code("spit")));
  EXPECT_EQ(IntAt(*job.job, protocol::kExpComponentManufacture), int32_t(media::Code("lmdk")));
  // No video setting was asked for, so no settings container is sent; compare
  // SettingsTravelAsJobKeysAndAContainer.
  EXPECT_FALSE(job.job->Find(protocol::kExpSettings));
}

TEST_F(JobPlanTest, TheInputItselfIsSkippedAsAName) {
  JobRequest request;  // mov, beside Trip.mov
  PlannedJob job;
  std::string error;
  ASSERT_TRUE(Plan(request, &job, &error)) << error;
  // Trip.mov is taken by the input, so the host expects the next name, with " 1" added to the
  // stem. The agent is still sent the template.
  EXPECT_EQ(job.output_path, dir_.File("Trip 1.mov"));
  EXPECT_EQ(StringAt(*job.job, protocol::kExpNameOut), dir_.path() + "/[[ZRExpSourceName]].mov");
}

TEST_F(JobPlanTest, JobsOfOneRunNeverShareAnOutput) {
  TempDir other;
  // Same file name in another directory: the two jobs collide only because both outputs go to one
  // directory.
  const std::string second = other.File("Trip.mov");
  ASSERT_TRUE(WriteFile(second, "movie"));
  JobRequest request;
  request.format = FindFormat("mp4");
  request.output = dir_.path();
  request.output_is_directory = true;
  PlannedJob first_job, second_job;
  std::string error;
  ASSERT_TRUE(Plan(request, &first_job, &error)) << error;
  // Nothing has been written to Trip.mp4 yet, so it is the shared claimed_ set that moves this job
  // on to "Trip 1.mp4".
  ASSERT_TRUE(PlanJob(request, second, &claimed_, &second_job, &error)) << error;
  EXPECT_EQ(first_job.output_path, dir_.File("Trip.mp4"));
  // The plan skips the name the first job is to take; the agent is sent the
  // template, and its reservation keeps the two apart whichever comes first.
  EXPECT_EQ(second_job.output_path, dir_.File("Trip 1.mp4"));
  EXPECT_EQ(StringAt(*second_job.job, protocol::kExpNameOut), dir_.File("[[ZRExpSourceName]].mp4"));
}

TEST_F(JobPlanTest, AnExistingOutputIsKeptUnlessOverwriteIsAsked) {
  const std::string output = dir_.File("out.mp4");
  ASSERT_TRUE(WriteFile(output, "precious"));
  JobRequest request;
  request.output = output;
  PlannedJob job;
  std::string error;
  // A name given explicitly is refused when taken, not numbered as an omitted one would be.
  EXPECT_FALSE(Plan(request, &job, &error));
  EXPECT_NE(error.find("already exists"), std::string::npos) << error;

  request.overwrite = true;
  // The same request and claimed set must now succeed, so the refusal above may not leave anything
  // behind that blocks the name.
  ASSERT_TRUE(Plan(request, &job, &error)) << error;
  EXPECT_EQ(StringAt(*job.job, protocol::kExpNameOut), output);
  // Planning records which file stood at the output and leaves it in place; its identity still
  // matches afterwards.
  EXPECT_EQ(job.previous_output, IdentifyFile(output));
  EXPECT_EQ(IntAt(*job.job, protocol::kExpComponentSubType),
            int32_t(media::Code("mpg4")));  // from the extension
}

TEST_F(JobPlanTest, TheInputIsNeverItsOwnOutput) {
  JobRequest request;
  request.output = input_;
  // With overwrite on, the refusal cannot come from the check for an existing output.
  request.overwrite = true;
  PlannedJob job;
  std::string error;
  EXPECT_FALSE(Plan(request, &job, &error));
  EXPECT_NE(error.find("the input itself"), std::string::npos) << error;
}

TEST_F(JobPlanTest, SettingsTravelAsJobKeysAndAContainer) {
  JobRequest request;
  request.video.width = 320;
  request.video.height = 240;
  // 12.5 has an exact binary form, so it passes from double to float without rounding.
  request.video.frame_rate = 12.5;
  request.video.data_rate_bytes_per_second = 250000;
  PlannedJob job;
  std::string error;
  ASSERT_TRUE(Plan(request, &job, &error)) << error;
  EXPECT_EQ(IntAt(*job.job, protocol::kExpWidth), 320);
  EXPECT_EQ(IntAt(*job.job, protocol::kExpHeight), 240);
  EXPECT_EQ(IntAt(*job.job, protocol::kExpVideoDataRate), 250000);
  float fps = 0;
  EXPECT_TRUE(plist::ReadNumber(job.job->Find(protocol::kExpFrameRate), &fps));
  EXPECT_FLOAT_EQ(fps, 12.5f);
  EXPECT_TRUE(plist::As<plist::Data>(job.job->Find(protocol::kExpSettings)));
}

TEST_F(JobPlanTest, MissingInputIsRefused) {
  JobRequest request;
  PlannedJob job;
  std::string error;
  // Called directly because the fixture's Plan() passes an input that exists.
  EXPECT_FALSE(PlanJob(request, dir_.File("nothing.mov"), &claimed_, &job, &error));
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

TEST_F(JobPlanTest, ThePublishStepTravelsWithTheJob) {
  JobRequest request;
  request.format = FindFormat("mp4");
  // Takes the first choice on disk, so the plan has to settle on "Trip 1.mp4".
  ASSERT_TRUE(WriteFile(dir_.File("Trip.mp4"), "taken"));
  request.publish.kind = PublishKind::kUpload;
  request.publish.program = "/usr/bin/scp";
  // An argument that is exactly "{}" becomes the output path. One that merely contains it, such as
  // "host:/srv/{}/", is passed on unchanged.
  request.publish.args = {"{}", "host:/srv/{}/", "{}"};
  PlannedJob job;
  std::string error;
  ASSERT_TRUE(Plan(request, &job, &error)) << error;
  // An upload handed the path gets the path the agent writes: named here,
  // not chosen by the agent.
  EXPECT_EQ(job.output_path, dir_.File("Trip 1.mp4"));
  EXPECT_EQ(StringAt(*job.job, protocol::kExpNameOut), dir_.File("Trip 1.mp4"));
  // ... and reserved at once, empty, so that no concurrent job takes it.
  EXPECT_EQ(ReadFileOrEmpty(job.output_path), "");
  ASSERT_TRUE(job.reserved_output);
  // The recorded identity matches the file now at that path, which shows that planning itself
  // created the reservation.
  EXPECT_EQ(job.reserved_output, IdentifyFile(job.output_path));
  EXPECT_EQ(StringAt(*job.job, protocol::kPublishStep), "PublishPodcast");
  EXPECT_EQ(StringAt(*job.job, protocol::kCmdLinePath), "/usr/bin/scp");
  const auto* args = plist::As<plist::Array>(job.job->Find(protocol::kSubmitArgs));
  ASSERT_TRUE(args);
  std::vector<std::string> texts;
  for (const auto& item : args->items()) texts.push_back(plist::As<plist::String>(item.get())->text());
  EXPECT_EQ(texts, (std::vector<std::string>{job.output_path, "host:/srv/{}/", job.output_path}));
  EXPECT_EQ(job.publish, PublishKind::kUpload);

  // A script names the output itself; the agent still picks the name.
  request.publish = PublishRequest();
  // Starts from a fresh PublishRequest, so the upload's program and arguments are gone from the
  // request.
  request.publish.kind = PublishKind::kScript;
  request.publish.script_path = "copy.lua";
  request.publish.script = "print(1)";
  // Drops the claims of the first plan, as if a new run began; the files on disk remain.
  claimed_.clear();
  ASSERT_TRUE(Plan(request, &job, &error)) << error;
  EXPECT_EQ(StringAt(*job.job, protocol::kExpNameOut), dir_.path() + "/[[ZRExpSourceName]].mp4");
  EXPECT_EQ(StringAt(*job.job, protocol::kPublishStep), "PublishOrvelScript");
  EXPECT_EQ(StringAt(*job.job, protocol::kPublishScriptSource), "print(1)");
  // The same PlannedJob is reused, so this also shows that planning replaces the old dictionary
  // and does not add to it.
  EXPECT_FALSE(job.job->Find(protocol::kCmdLinePath));
}

}  // namespace
}  // namespace host
