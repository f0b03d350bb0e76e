// A task timer: the timing record of one named task of a measured test.
#ifndef PERF_PERF_TASK_TIME_H_
#define PERF_PERF_TASK_TIME_H_

#include <memory>

#include "perf/test_time.h"
#include "platform/plist/value.h"

class ZRPerfTaskTime {
 public:
  /// A new timer, or null when its timing record cannot be made.
  static std::shared_ptr<ZRPerfTaskTime> init();
  ~ZRPerfTaskTime();
  ZRPerfTaskTime(const ZRPerfTaskTime&) = delete;
  ZRPerfTaskTime& operator=(const ZRPerfTaskTime&) = delete;

  void start();
  /// Takes the start values from the variable; collecting whatever the
  /// status (a bad variable is reported on standard error).
  void startFromEnvVar(const char* name);
  void stop();
  /// The six durations and totals, as the results file holds them.
  plist::DictionaryPtr values() const;

 private:
  ZRPerfTaskTime() = default;

  _ZRTestTime* _testTime = nullptr;
  bool _collecting = false;
};

#endif  // PERF_PERF_TASK_TIME_H_
