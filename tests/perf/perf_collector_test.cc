/*
 * Exercises the collector from its registry by test name, through switching it on and giving it a
 * path from the environment, to the property list it writes. A full measurement has a fixed order:
 * set a results path, bracket the work with the main task's start and stop, then write.
 * Environment variables belong to the whole process, so the tests that use them unset them before
 * the first check and again at the end. Results are checked in the collector's own record or by
 * reading the file back from a temporary directory.
 */
#include "perf/perf_collector.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "perf/task_log.h"
#include "platform/plist/xml.h"
#include "protocol/job_keys.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::FileExists;
using testing_support::TempDir;

TEST(PerfCollectorTest, RegistryHoldsOneCollectorPerTestName) {
  EXPECT_EQ(nullptr, ZRPerfCollector::collectorForTest("never registered"));
  ZRPerfCollectorPtr first = ZRPerfCollector::init();
  ZRPerfCollectorPtr second = ZRPerfCollector::init();
  ZRPerfCollector::setCollectorForTest(first, "t");
  EXPECT_EQ(first.get(), ZRPerfCollector::collectorForTest("t"));
  ZRPerfCollector::setCollectorForTest(nullptr, "t");  // ignored
  EXPECT_EQ(first.get(), ZRPerfCollector::collectorForTest("t"));
  ZRPerfCollector::setCollectorForTest(second, "t");
  EXPECT_EQ(second.get(), ZRPerfCollector::collectorForTest("t"));
  EXPECT_EQ(1, first.use_count());  // the registry gave its reference up
}

TEST(PerfCollectorTest, TheProfileVariableSwitchesTheCollectorOn) {
  unsetenv("EA_TEST_PROFILE");
  EXPECT_EQ(nullptr, ZRPerfCollector::initTestingEnvVar("EA_TEST_PROFILE"));
  setenv("EA_TEST_PROFILE", "", 1);  // empty counts as set
  EXPECT_NE(nullptr, ZRPerfCollector::initTestingEnvVar("EA_TEST_PROFILE"));
  unsetenv("EA_TEST_PROFILE");
}

TEST(PerfCollectorTest, ResultsPathFromTheEnvironmentIsTrimmed) {
  ZRPerfCollectorPtr c = ZRPerfCollector::init();
  unsetenv("EA_TEST_PATH");
  c->setResultsPathFromEnvVar("EA_TEST_PATH");
  EXPECT_EQ(nullptr, c->resultsPath());
  setenv("EA_TEST_PATH", " /tmp/r.plist\n", 1);
  c->setResultsPathFromEnvVar("EA_TEST_PATH");
  ASSERT_NE(nullptr, c->resultsPath());
  EXPECT_EQ("/tmp/r.plist", *c->resultsPath());
  unsetenv("EA_TEST_PATH");
}

TEST(PerfCollectorTest, TaskTimersAreMadeOnFirstUse) {
  ZRPerfCollectorPtr c = ZRPerfCollector::init();
  ZRPerfTaskTime* timer = c->taskTimeForTaskID("load");
  ASSERT_NE(nullptr, timer);
  // The same pointer must come back, because start and stop each look the timer up by its ID and
  // have to reach one record.
  EXPECT_EQ(timer, c->taskTimeForTaskID("load"));
  // A task stopped without a start measures from the clock's origin.
  c->stopMeasurementOfTask("never started");
  int64_t wall = 0;
  EXPECT_TRUE(plist::ReadNumberExact(
      c->taskTimeForTaskID("never started")->values()->Find("ZRTestWallClockTime"), &wall));
  EXPECT_GT(wall, 0);
}

TEST(PerfCollectorTest, WritesNothingWithoutAResultsPath) {
  ZRPerfCollectorPtr c = ZRPerfCollector::init();
  c->startMeasurementOfMainTask();
  c->stopMeasurementOfMainTask();
  c->writeResults();
  EXPECT_EQ(nullptr, c->testInfo()->resultValues);  // nothing stored, nothing sampled
}

TEST(PerfCollectorTest, ResultsHoldTheMainTaskTheTasksAndTheValues) {
  TempDir dir;
  ZRPerfCollectorPtr c = ZRPerfCollector::init();
  // The path has to be in place before writeResults, which stores nothing without one.
  c->setResultsPath(std::make_shared<const std::string>(dir.File("r.plist")));
  c->startMeasurementOfMainTask();
  c->startMeasurementOfTask("load");
  c->stopMeasurementOfTask("load");
  c->setLongTestValueForKey(3, "three");
  c->setLongLongTestValueForKey(int64_t{1} << 40, "big");
  c->setDoubleTestValueForKey(0.5, "half");
  c->collectMemoryUsageWithLabel("memory");
  c->stopMeasurementOfMainTask();
  c->writeResults();

  plist::DictionaryPtr d = plist::ReadDictionaryFile(dir.File("r.plist"));
  ASSERT_TRUE(d);
  // The test stores no SubProcesses_ figure and no time of the main task itself; they join its own
  // values on the way to the file.
  for (const char* key :
       {"ZRTestWallClockTime", "ZRTestAccumulatedWallClockTime", "ZRTestUserCPUTime",
        "ZRTestAccumulatedUserCPUTime", "ZRTestSystemCPUTime", "ZRTestAccumulatedSystemCPUTime", "three",
        "big", "half", "memory", "SubProcesses_#TH", "SubProcesses_CPU"}) {
    EXPECT_NE(nullptr, d->Find(key)) << key;
  }
  const auto* load = plist::As<plist::Dictionary>(d->Find("load"));
  ASSERT_TRUE(load);
  // Wall clock, user CPU and system CPU, each as the last interval and as the accumulated total,
  // make six entries.
  EXPECT_EQ(6u, load->size());
  int64_t memory = 0;
  EXPECT_TRUE(plist::ReadNumberExact(d->Find("memory"), &memory));
  EXPECT_GT(memory, 0);
}

TEST(PerfCollectorTest, ResultsPathPutsTheTaskBeforeTheExtension) {
  // The task name goes before the last dot of the file name. A dot in a directory name does not
  // count, so "/tmp/per.f/results" gets the name at its end, and neither does a dot that begins
  // the file name, as in ".plist". With two dots, as in "results.a.plist", the later one starts
  // the extension.
  const struct {
    const char* base;
    const char* expected;
  } cases[] = {
      {"/tmp/perf/results.plist", "/tmp/perf/resultsExport1.plist"},
      {"/tmp/perf/results", "/tmp/perf/resultsExport1"},
      {"/tmp/per.f/results", "/tmp/per.f/resultsExport1"},
      {"/tmp/perf/.plist", "/tmp/perf/.plistExport1"},
      {"results.a.plist", "results.aExport1.plist"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, ResultsPathForTask(c.base, "Export1")) << c.base;
}

}  // namespace
