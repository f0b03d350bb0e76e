/*
 * Gathers one test's times, memory samples and values into a single test info and writes it to a
 * file at the end. Values and memory samples go into the test info at once, while named tasks stay
 * in a map of timers until writeResults copies them over. A collector is made through init, which
 * sets up both stores before anyone can use it; a results path must be set before writeResults for
 * it to do anything.
 */
#include "perf/perf_collector.h"

#include <stdlib.h>

std::map<std::string, ZRPerfCollectorPtr>* gLiveCollectors = nullptr;

// The pointer is borrowed: replacing the registration under this name may destroy the collector,
// so hold a shared pointer to keep it longer.
ZRPerfCollector* ZRPerfCollector::collectorForTest(const std::string& test) {
  if (!gLiveCollectors) return nullptr;
  auto it = gLiveCollectors->find(test);
  return it == gLiveCollectors->end() ? nullptr : it->second.get();
}

void ZRPerfCollector::setCollectorForTest(ZRPerfCollectorPtr collector, const std::string& test) {
  if (!collector) return;
  // Lives until the process ends, as the registered collectors do.
  if (!gLiveCollectors) gLiveCollectors = new std::map<std::string, ZRPerfCollectorPtr>();
  (*gLiveCollectors)[test] = std::move(collector);
}

ZRPerfCollectorPtr ZRPerfCollector::init() {
  // The constructor is private, which std::make_shared could not call.
  ZRPerfCollectorPtr collector(new ZRPerfCollector());
  collector->setup();
  collector->_taskTimes = std::make_unique<std::map<std::string, std::shared_ptr<ZRPerfTaskTime>>>();
  return collector;
}

ZRPerfCollectorPtr ZRPerfCollector::initTestingEnvVar(const char* name) {
  if (!getenv(name)) return nullptr;
  return init();
}

ZRPerfCollector::~ZRPerfCollector() {
  _taskTimes.reset();
  _resultsPath.reset();
  cleanup();
}

void ZRPerfCollector::setup() {
  if (ZRTestInfoNew(&_testInfo) != 0) throw ZRNamedException("ZRTestTimeNewFailure");
}

void ZRPerfCollector::cleanup() {
  ZRTestInfoFree(_testInfo);
  _testInfo = nullptr;
}

void ZRPerfCollector::setResultsPath(std::shared_ptr<const std::string> path) {
  _resultsPath = std::move(path);
}

void ZRPerfCollector::setResultsPathFromEnvVar(const char* name) {
  const char* value = getenv(name);
  if (!value) return;
  std::string path = value;
  const char* space = " \t\n\r\v\f";
  const size_t first = path.find_first_not_of(space);
  if (first == std::string::npos) {
    path.clear();
  } else {
    // Both positions are inclusive, hence the + 1: two spaces, "out.txt" and a line break give
    // first 2 and last 8, so 7 characters are kept.
    path = path.substr(first, path.find_last_not_of(space) - first + 1);
  }
  setResultsPath(std::make_shared<const std::string>(std::move(path)));
}

void ZRPerfCollector::startMeasurementOfMainTask() {
  ZRTestTimeBegin(ZRTestGetTestTime(_testInfo));
  _collecting = true;
}

void ZRPerfCollector::startMeasurementOfMainTaskFromEnvVar(const char* name) {
  // The start time comes from the variable instead of the moment of this call.
  ZRTestReadStartTimeFromEnvVar(ZRTestGetTestTime(_testInfo), name);
  _collecting = true;
}

void ZRPerfCollector::stopMeasurementOfMainTask() { ZRTestTimeEnd(ZRTestGetTestTime(_testInfo)); }

ZRPerfTaskTime* ZRPerfCollector::taskTimeForTaskID(const std::string& task) {
  auto it = _taskTimes->find(task);
  if (it != _taskTimes->end()) return it->second.get();
  std::shared_ptr<ZRPerfTaskTime> timer = ZRPerfTaskTime::init();
  if (!timer) return nullptr;  // out of memory: the task goes unmeasured
  // Nothing erases from the map and its nodes do not move, so the returned pointer holds until the
  // collector is destroyed.
  return _taskTimes->emplace(task, std::move(timer)).first->second.get();
}

void ZRPerfCollector::startMeasurementOfTask(const std::string& task) {
  if (ZRPerfTaskTime* timer = taskTimeForTaskID(task)) timer->start();
}

void ZRPerfCollector::startMeasurementOfTaskFromEnvVar(const std::string& task, const char* name) {
  if (ZRPerfTaskTime* timer = taskTimeForTaskID(task)) timer->startFromEnvVar(name);
}

void ZRPerfCollector::stopMeasurementOfTask(const std::string& task) {
  // Stopping a name that was never started makes a timer for it too, so that name also gets an
  // entry in the results.
  if (ZRPerfTaskTime* timer = taskTimeForTaskID(task)) timer->stop();
}

void ZRPerfCollector::collectMemoryUsageWithLabel(const std::string& label) {
  _ZRTestMemory* memory = ZRTestGetTestMemory(_testInfo);
  // The sample must be gathered before the resident figure is read from it. The label shares the
  // test info with task names and set values, so it should differ from those.
  ZRTestMemoryGatherMemoryData(memory);
  ZRTestSetSInt64ValueForKey(_testInfo, label, ZRTestMemoryGetResidentPrivate(memory));
}

void ZRPerfCollector::writeResults() {
  if (!_resultsPath) return;
  ZRTestSetCommonDictionaryValues(_testInfo);
  // Timers are read at this moment, so stop the tasks first if their end times matter.
  for (const auto& [task, timer] : *_taskTimes) ZRTestSetValueForKey(_testInfo, task, timer->values());
  collectSubProcessResourceUsageForPerfCollector(this);
  // The file is written last, because the steps above are what fill the test info.
  ZRTestWriteDictionaryToFile(_testInfo, _resultsPath->c_str());
}

void ZRPerfCollector::setTestValueForKey(plist::ValuePtr value, const std::string& key) {
  ZRTestSetValueForKey(_testInfo, key, std::move(value));
}

// The value is 32 bits wide despite the name; larger counts go through setLongLongTestValueForKey.
void ZRPerfCollector::setLongTestValueForKey(int32_t value, const std::string& key) {
  ZRTestSetSInt32ValueForKey(_testInfo, key, value);
}

void ZRPerfCollector::setLongLongTestValueForKey(int64_t value, const std::string& key) {
  ZRTestSetSInt64ValueForKey(_testInfo, key, value);
}

void ZRPerfCollector::setDoubleTestValueForKey(double value, const std::string& key) {
  ZRTestSetDoubleValueForKey(_testInfo, key, value);
}
