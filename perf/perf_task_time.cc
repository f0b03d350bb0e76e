/*
 * Wraps one timing record in a shared object: start() or startFromEnvVar() supplies the start
 * values, stop() computes the durations and adds them to the running totals, and values() copies
 * those figures into a new dictionary.
 */
#include "perf/perf_task_time.h"

std::shared_ptr<ZRPerfTaskTime> ZRPerfTaskTime::init() {
  std::shared_ptr<ZRPerfTaskTime> timer(new ZRPerfTaskTime());
  if (ZRTestTimeNew(&timer->_testTime) != 0) return nullptr;
  return timer;
}

ZRPerfTaskTime::~ZRPerfTaskTime() { ZRTestTimeFree(_testTime); }

void ZRPerfTaskTime::start() {
  ZRTestTimeBegin(_testTime);
  _collecting = true;
}

void ZRPerfTaskTime::startFromEnvVar(const char* name) {
  ZRTestReadStartTimeFromEnvVar(_testTime, name);
  _collecting = true;
}

void ZRPerfTaskTime::stop() {
  ZRTestTimeEnd(_testTime);
  _collecting = false;
}

plist::DictionaryPtr ZRPerfTaskTime::values() const {
  return ZRTestTimeCreateDictionaryWithCommmonTimeValues(_testTime);
}
