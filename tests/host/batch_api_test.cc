// The public batch layer (export_agent/batch.h) over real agents: the
// application's planner and observer see the run in public values, and
// those values cross to and from the link's own unchanged.
#include <gtest/gtest.h>

#include <limits>

#include "export_agent/batch.h"
#include "host/value_plist.h"
#include "protocol/message_keys.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_movies.h"

namespace {

using export_agent::Value;

TEST(ValueTest, CrossesToThePropertyListsAndBack) {
  Value d;
  d.Set("s", Value::String("é"));
  d.Set("i", Value::Integer(-43));
  d.Set("r", Value::Real(0.25));
  d.Set("b", Value::Boolean(true));
  d.Set("d", Value::Data({0, 1, 255}));
  d.Set("t", Value::Date(1e8));
  d.Set("a", Value::Array({Value::Integer(1), Value::Dictionary()}));
  d.Set("i", Value::Integer(7));  // replaced in its place
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"s", "i", "r", "b", "d", "t", "a"}));
  EXPECT_TRUE(d.Remove("s"));
  EXPECT_FALSE(d.Remove("s"));

  const Value back = host::ToValue(*host::ToPlist(Value(d)));
  // The link's dictionaries keep their keys in byte order.
  EXPECT_EQ(back.keys(), (std::vector<std::string>{"a", "b", "d", "i", "r", "t"}));
  EXPECT_EQ(back.Find("i")->kind(), Value::Kind::kInteger);
  EXPECT_EQ(back.Find("i")->integer(), 7);
  EXPECT_EQ(back.Find("r")->real(), 0.25);
  EXPECT_TRUE(back.Find("b")->boolean());
  EXPECT_EQ(back.Find("d")->data(), (std::vector<uint8_t>{0, 1, 255}));
  EXPECT_EQ(back.Find("t")->kind(), Value::Kind::kDate);
  EXPECT_EQ(back.Find("t")->real(), 1e8);
  ASSERT_EQ(back.Find("a")->items().size(), 2u);
  EXPECT_EQ(back.Find("a")->items()[1].kind(), Value::Kind::kDictionary);

  // Every width of the link's numbers; an unsigned one past the signed range
  // stays a number, as a real.
  auto message = std::make_shared<plist::Dictionary>();
  message->Set("f", plist::Number::Float32(0.5f));
  message->Set("n", plist::Number::SInt32(-128));
  message->Set("u", plist::Number::UInt64(std::numeric_limits<uint64_t>::max()));
  const Value m = host::ToValue(*message);
  double f = 0, n = 0, u = 0;
  EXPECT_TRUE(m.Find("f")->ReadNumber(&f) && m.Find("n")->ReadNumber(&n) && m.Find("u")->ReadNumber(&u));
  EXPECT_EQ(f, 0.5);
  EXPECT_EQ(n, -128);
  EXPECT_EQ(m.Find("u")->kind(), Value::Kind::kReal);
  EXPECT_GT(u, 1.8e19);
  EXPECT_FALSE(m.Find("f")->Find("x"));
  EXPECT_FALSE(Value::String("x").ReadNumber(&f));
}

// Records what an application's observer is told.
struct Recorder : export_agent::BatchObserver {
  void OnStateChanged(const export_agent::JobStatus& job) override {
    states.push_back(std::to_string(job.number) + " " + export_agent::StateName(job.state));
  }
  void OnAgentMessage(const export_agent::JobStatus& job, const Value& message) override {
    double fraction = -1;
    const Value* progress = message.Find(protocol::kProgressKey);
    // A status line's progress may say "unknown" (-1); a progress message's is a fraction.
    if (!message.Find(protocol::kStatusKey) && progress && progress->ReadNumber(&fraction))
      fractions.push_back(fraction);
    const Value* path = message.Find(protocol::kRegisterFileKey);
    if (path && job.number == 1) registered = path->text();
  }
  std::vector<std::string> states;
  std::vector<double> fractions;
  std::string registered;
};

// Adds an entry of the application's own to every job dictionary: what
// the agent is sent is what the planner gave.
struct Marking : export_agent::OrderPlanner {
  using OrderPlanner::OrderPlanner;
  bool Plan(int number, const std::string& input, export_agent::PlannedJob* plan,
            std::string* error) override {
    if (!OrderPlanner::Plan(number, input, plan, error)) return false;
    plan->job.Set("applicationMark", Value::String("kept"));
    planned.push_back(*plan);
    return true;
  }
  std::vector<export_agent::PlannedJob> planned;
};

TEST(BatchApiTest, RunsOrdersWithTheApplicationsPlannerAndObserver) {
  testing_support::TempDir dir;
  media::TestPatternOptions movie = testing_support::SmallMovieOptions();
  movie.duration_s = 1;
  export_agent::JobOrder good;
  good.input = testing_support::TestMovie(movie);
  good.output = dir.path() + "/";
  good.format = "mp4";
  export_agent::JobOrder missing = good;
  missing.input = dir.File("none.mov");

  Marking planner({good, missing});
  Recorder recorder;
  export_agent::BatchOptions options;
  options.agent_program = testing_support::BuiltBinary("agent/export-agent");
  options.max_agents = 2;
  const export_agent::BatchResult result =
      export_agent::RunBatch(options, {good.input, missing.input}, planner, recorder);

  ASSERT_EQ(result.jobs.size(), 2u);
  const export_agent::JobStatus& done = result.jobs[0];
  EXPECT_EQ(done.state, export_agent::State::kSucceeded) << done.error << done.agent_output;
  EXPECT_EQ(done.plan.what, "export");
  EXPECT_EQ(done.plan.output_path, recorder.registered);
  EXPECT_EQ(export_agent::FormatForPath(done.plan.output_path)->name, "mp4");
  EXPECT_GT(done.output_bytes, 0);
  EXPECT_TRUE(export_agent::IdentifyFile(done.plan.output_path));
  EXPECT_FALSE(recorder.fractions.empty());
  for (double f : recorder.fractions) EXPECT_TRUE(f >= 0 && f <= 1) << f;

  EXPECT_EQ(result.jobs[1].state, export_agent::State::kFailed);
  EXPECT_NE(result.jobs[1].error.find("none.mov"), std::string::npos) << result.jobs[1].error;
  EXPECT_NE(std::find(recorder.states.begin(), recorder.states.end(), "1 succeeded"), recorder.states.end());
  ASSERT_EQ(planner.planned.size(), 1u);  // the second never had a plan
  EXPECT_EQ(planner.planned[0].job.Find("applicationMark")->text(), "kept");
}

}  // namespace
