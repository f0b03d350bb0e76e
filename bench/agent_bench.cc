// The agent's own overheads: a progress callback with nothing pending on the
// link, and the time from exec to the connection.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "agent_link/link.h"
#include "export/jobs.h"
#include "host/agent_process.h"
#include "tests/support/link_pair.h"
#include "tests/support/temp_dir.h"

namespace {

// One cancellation check that finds nothing, plus one progress message built,
// serialised and sent; a thread plays the parent and reads everything.
void BM_ProgressCallback(benchmark::State& state) {
  testing_support::LinkPair link;
  std::atomic<bool> done{false};
  std::thread parent([&] {
    char buffer[1 << 16];
    while (!done) {
      struct pollfd pfd = {link.parent_fd(), POLLIN, 0};
      if (poll(&pfd, 1, 10) > 0 && read(link.parent_fd(), buffer, sizeof buffer) <= 0) break;
    }
  });
  media::Fixed fraction = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ExportProgress(nullptr, 1, 12, fraction, 0));
    fraction = (fraction + 65) & 0xffff;
  }
  done = true;
  parent.join();
  if (gWriteFail || gReadFail || gCanceled) state.SkipWithError("link failed");
}
BENCHMARK(BM_ProgressCallback)->Repetitions(5)->ReportAggregatesOnly(true);

// From the start of the agent program to its connection arriving.
void BM_AgentExecToConnect(benchmark::State& state) {
  testing_support::TempDir dir;
  for (auto _ : state) {
    host::AgentOptions options;
    options.program = testing_support::BuiltBinary("agent/export-agent");
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    auto agent = host::Agent::Start(options, &error);
    if (!agent) {
      state.SkipWithError(error.c_str());
      break;
    }
    struct pollfd pfd = {agent->listener(), POLLIN, 0};
    poll(&pfd, 1, 5000);
    const auto connected = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(connected - start).count());
    if (!agent->AcceptChild(5000, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    agent->CloseLink();
    agent->Wait();
  }
}
BENCHMARK(BM_AgentExecToConnect)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
