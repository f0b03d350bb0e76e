// The C++ side of python_bench.py: runs one export through the installed
// library and prints, for every event, how long after the library learnt of
// it the application had it (nanoseconds, one a line): through a callback,
// or ("queue") read with NextEvent on the main thread, as the Python module
// reads them. Built by python_bench.py against the installed library with
// pkg-config:
//   event_latency callback|queue INPUT OUTPUT
#include <export_agent/export_agent.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

int64_t MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: event_latency callback|queue INPUT OUTPUT\n");
    return 2;
  }
  const bool queue = std::string(argv[1]) == "queue";
  export_agent::JobOrder order;
  order.input = argv[2];
  order.output = argv[3];
  order.overwrite = true;
  std::vector<int64_t> latencies;
  latencies.reserve(4096);
  std::string error;
  export_agent::Run::Callback callback;
  if (!queue)
    callback = [&](const export_agent::Event& e) { latencies.push_back(MonotonicNs() - e.time_ns); };
  auto run = export_agent::Run::Start({order}, {}, callback, &error);
  if (!run) {
    fprintf(stderr, "event_latency: %s\n", error.c_str());
    return 1;
  }
  export_agent::Event event;
  while (queue && run->NextEvent(&event, -1)) latencies.push_back(MonotonicNs() - event.time_ns);
  const std::vector<export_agent::JobResult> results = run->Wait();
  run.reset();  // the last callback has returned
  for (int64_t ns : latencies) printf("%lld\n", static_cast<long long>(ns));
  return results[0].state == export_agent::State::kSucceeded ? 0 : 1;
}
