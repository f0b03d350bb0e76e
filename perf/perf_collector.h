// The collector of one measured test: it owns the test's test info, times
// the main task and any number of named tasks, samples memory under labels,
// stores result values and writes them all to the results file.
//
// Collectors are reference counted (std::shared_ptr). A process-wide
// registry, gLiveCollectors, holds one reference to each collector by test
// name, so that the start and the end of a run reach the same one; a later
// registration under a name replaces the earlier, nothing removes one.
#ifndef PERF_PERF_COLLECTOR_H_
#define PERF_PERF_COLLECTOR_H_

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "perf/perf_task_time.h"
#include "perf/test_info.h"
#include "platform/plist/value.h"

/// The named exception a collector raises when its test info cannot be
/// made (memory exhausted); nothing catches it.
class ZRNamedException : public std::runtime_error {
 public:
  explicit ZRNamedException(const std::string& name) : std::runtime_error(name) {}
  const char* name() const { return what(); }
};

/// The sampler's print callback when the subprocess report has no
/// collector: writes "<Error>", the formatted message and "</Error>\n" to
/// standard error; returns the message's character count.
int errorprintf(void* data, const char* format, ...) __attribute__((format(printf, 2, 3)));

class ZRPerfCollector;
using ZRPerfCollectorPtr = std::shared_ptr<ZRPerfCollector>;

/// Test name → collector; null until the first registration.
extern std::map<std::string, ZRPerfCollectorPtr>* gLiveCollectors;

class ZRPerfCollector {
 public:
  /// The registered collector, or null.
  static ZRPerfCollector* collectorForTest(const std::string& test);
  /// Registers collector under test (a null collector is ignored).
  static void setCollectorForTest(ZRPerfCollectorPtr collector, const std::string& test);
  /// Records the resource usage of this process's child processes into
  /// collector, or prints it on standard output when collector is null.
  static void collectSubProcessResourceUsageForPerfCollector(ZRPerfCollector* collector);

  /// A new collector. Throws ZRNamedException("ZRTestTimeNewFailure") when
  /// its test info cannot be made.
  static ZRPerfCollectorPtr init();
  /// A new collector only when the variable is set (an empty value counts
  /// as set); null otherwise.
  static ZRPerfCollectorPtr initTestingEnvVar(const char* name);
  ~ZRPerfCollector();
  ZRPerfCollector(const ZRPerfCollector&) = delete;
  ZRPerfCollector& operator=(const ZRPerfCollector&) = delete;

  void setResultsPath(std::shared_ptr<const std::string> path);
  /// The variable's value with white space and newlines trimmed from both
  /// ends; an unset variable changes nothing.
  void setResultsPathFromEnvVar(const char* name);
  const std::string* resultsPath() const { return _resultsPath.get(); }

  void startMeasurementOfMainTask();
  void startMeasurementOfMainTaskFromEnvVar(const char* name);
  void stopMeasurementOfMainTask();

  /// The timer of the task, made and kept on first use; null only when it
  /// cannot be made (memory exhausted), and the task operations then do
  /// nothing.
  ZRPerfTaskTime* taskTimeForTaskID(const std::string& task);
  void startMeasurementOfTask(const std::string& task);
  void startMeasurementOfTaskFromEnvVar(const std::string& task, const char* name);
  void stopMeasurementOfTask(const std::string& task);

  /// Stores this process's resident private bytes under label.
  void collectMemoryUsageWithLabel(const std::string& label);
  /// Stores the main task's times, every task's times and the child
  /// processes' usage, then writes the results file. Without a results
  /// path nothing is stored, sampled or written. The main task is not
  /// stopped here.
  void writeResults();
  /// There is no application object to ask: nothing happens.
  void terminateApp() {}

  void setTestValueForKey(plist::ValuePtr value, const std::string& key);
  void setLongTestValueForKey(int32_t value, const std::string& key);
  void setLongLongTestValueForKey(int64_t value, const std::string& key);
  void setDoubleTestValueForKey(double value, const std::string& key);

  /// The test info; still owned by the collector.
  _ZRTestInfo* testInfo() { return _testInfo; }

 private:
  ZRPerfCollector() = default;
  void setup();
  void cleanup();

  _ZRTestInfo* _testInfo = nullptr;
  bool _collecting = false;
  std::unique_ptr<std::map<std::string, std::shared_ptr<ZRPerfTaskTime>>> _taskTimes;
  std::shared_ptr<const std::string> _resultsPath;
};

#endif  // PERF_PERF_COLLECTOR_H_
