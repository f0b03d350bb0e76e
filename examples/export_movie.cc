// Exports a movie with a progress line; Ctrl-C cancels the export, and
// nothing of it is left behind.
//   export_movie IN OUT [WIDTHxHEIGHT]
#include <export_agent/export_agent.h>
#include <poll.h>
#include <signal.h>

#include <cstdio>
#include <memory>

namespace {

// Global because a signal handler takes no user pointer; it borrows the Run that main's unique_ptr
// owns.
export_agent::Run* running = nullptr;

void OnInterrupt(int) {
  if (running) running->Cancel();  // async-signal-safe
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s IN OUT [WIDTHxHEIGHT]\n", argv[0]);
    return 2;
  }
  export_agent::JobOrder order;
  order.input = argv[1];
  order.output = argv[2];
  // "640x360" fills both fields and scans 2; "640" scans 1 and is refused with exit status 2.
  // Without the argument the order keeps its own defaults.
  if (argc > 3 && sscanf(argv[3], "%dx%d", &order.width, &order.height) != 2) {
    fprintf(stderr, "%s: a size is WIDTHxHEIGHT\n", argv[0]);
    return 2;
  }
  std::string error;
  std::unique_ptr<export_agent::Run> run = export_agent::Run::Start({order}, {}, nullptr, &error);
  if (!run) {
    fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
    return 2;
  }
  // Set before the handlers are installed, so a signal they catch finds the run to cancel.
  running = run.get();
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  // The event descriptor is what a GUI main loop would watch.
  pollfd ready = {run->event_fd(), POLLIN, 0};
  export_agent::Event event;
  for (bool done = false; !done;) {
    // A signal makes this return early with EINTR; the result can be ignored because the inner
    // loop just takes whatever events exist and polls again.
    poll(&ready, 1, -1);
    while (!done && run->NextEvent(&event, 0)) {
      if (event.type == export_agent::Event::Type::kProgress) {
        fprintf(stderr, "\r%s  %3.0f %%", argv[1], event.fraction * 100);
      } else if (event.type == export_agent::Event::Type::kState && export_agent::IsFinished(event.state)) {
        fprintf(stderr, "\r%s  %s\n", argv[1], export_agent::StateName(event.state));
      }
      // A finished state only prints its line; the loop goes on until kFinished arrives.
      done = event.type == export_agent::Event::Type::kFinished;
    }
  }
  // One order was started, so the front result is its own.
  const export_agent::JobResult result = run->Wait().front();
  if (result.state != export_agent::State::kSucceeded) {
    fprintf(stderr, "%s\n", result.error.c_str());
    // 130 is the shell's 128 + SIGINT (2), returned for a SIGTERM cancel too.
    return result.state == export_agent::State::kCancelled ? 130 : 1;
  }
  printf("%s: %lld bytes\n", result.output.c_str(), (long long)result.output_bytes);
  return 0;
}
