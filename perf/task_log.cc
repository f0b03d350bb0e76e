#include "perf/task_log.h"

#include <stdlib.h>
#include <sys/prctl.h>

#include "perf/perf_collector.h"
#include "perf/results_keys.h"
#include "protocol/job_keys.h"

namespace {

constexpr char kAgentTest[] = "ZOVevizaZadaze";

}  // namespace

std::string ResultsPathForTask(const std::string& base, const std::string& task) {
  const size_t slash = base.rfind('/');
  const size_t name = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = base.rfind('.');
  // An extension is the text after the last dot of the last component, when
  // that dot is neither the component's first character nor its last.
  if (dot == std::string::npos || dot <= name || dot + 1 == base.size()) return base + task;
  return base.substr(0, dot) + task + base.substr(dot);
}

void SBLogTaskStart(const plist::Dictionary& job) {
  const char* base = getenv(perf::kResultsPathVariable);
  if (!base) return;
  const plist::String* task = plist::As<plist::String>(job.Find(protocol::kPerfTaskName));
  if (!task) return;
  ZRPerfCollector::setCollectorForTest(ZRPerfCollector::initTestingEnvVar(perf::kProfileVariable),
                                       kAgentTest);
  if (ZRPerfCollector* c = ZRPerfCollector::collectorForTest(kAgentTest)) {
    c->setResultsPath(std::make_shared<const std::string>(ResultsPathForTask(base, task->text())));
  }
  if (ZRPerfCollector* c = ZRPerfCollector::collectorForTest(kAgentTest)) {
    // A program the publish step starts may leave work running when it
    // exits (a background transfer); as the run's subreaper the agent
    // becomes that work's parent, so the report at the end counts it among
    // the agent's children instead of losing it to init.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    c->startMeasurementOfMainTask();
  }
}

void SBLogTaskEnd() {
  if (ZRPerfCollector* c = ZRPerfCollector::collectorForTest(kAgentTest)) c->stopMeasurementOfMainTask();
  if (ZRPerfCollector* c = ZRPerfCollector::collectorForTest(kAgentTest)) c->writeResults();
}
