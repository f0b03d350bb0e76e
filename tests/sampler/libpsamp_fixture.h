// A libpsamp started over a fake kernel, with the messages it prints kept for the test.

#ifndef TESTS_SAMPLER_LIBPSAMP_FIXTURE_H_
#define TESTS_SAMPLER_LIBPSAMP_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/kernel/fake_kernel.h"
#include "sampler/libpsamp.h"
#include "sampler/libpsamp_state.h"

namespace libpsamp_testing {

// Gives tests a libpsamp that reads scripted processes in place of the machine's own. Helpers
// build threads, regions and processes with workable defaults; a test puts them in
// kernel_.processes, takes a sample and looks up the records through Find. The fake kernel has to
// be set before libpsamp_init and stay until libpsamp_fini is done. Errors arrive through a
// printf-style callback, whose a_data must point to the std::vector<std::string> that keeps one
// text per call, cut to 511 characters.
inline int KeepMessage(void* a_data, const char* a_format, ...) {
  char text[512];
  va_list arguments;
  va_start(arguments, a_format);
  vsnprintf(text, sizeof(text), a_format, arguments);
  va_end(arguments);
  static_cast<std::vector<std::string>*>(a_data)->push_back(text);
  return 0;
}

inline kernel::ThreadInfo Thread(int32_t run_state, int32_t sleep_time = 0, double user_s = 0,
                                 double system_s = 0, int32_t flags = 0) {
  kernel::ThreadInfo thread;
  thread.run_state = run_state;
  thread.sleep_time = sleep_time;
  thread.flags = flags;
  auto time = [](double seconds) {
    // Half a microsecond is added before the cast so that it rounds to the nearest one: a product
    // such as 0.7 * 1e6 could fall just under 700000 and lose a microsecond.
    const int64_t us = static_cast<int64_t>(seconds * 1e6 + 0.5);
    return kernel::TimeValue{static_cast<int32_t>(us / 1000000), static_cast<int32_t>(us % 1000000)};
  };
  thread.user_time = time(user_s);
  thread.system_time = time(system_s);
  return thread;
}

inline kernel::Region Region(uint64_t start, uint64_t size, uint32_t share_mode, uint32_t private_pages,
                             uint32_t shared_pages, uint32_t ref_count = 1, uint32_t object_id = 0) {
  kernel::Region region;
  region.start = start;
  region.size_bytes = size;
  region.share_mode = share_mode;
  region.private_pages = private_pages;
  region.shared_pages = shared_pages;
  region.ref_count = ref_count;
  region.object_id = object_id;
  return region;
}

/// A sleeping single-threaded process named `command`, started at `started` seconds.
inline kernel::FakeProcess Process(const std::string& command, int32_t started = 1000) {
  kernel::FakeProcess process;
  process.identity.command = command;
  process.identity.ppid = 1;
  process.identity.started.seconds = started;
  process.resident_bytes = 1 << 20;
  process.basic.virtual_bytes = 10 << 20;
  process.threads = {Thread(kernel::kThreadWaiting)};
  return process;
}

class LibpsampTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = LibpsampSetKernel(&kernel_);
    // libpsamp_init returns true on failure. TearDown runs even when the assertion below fails,
    // and started_ keeps it from ending a library that did not start.
    started_ = !libpsamp_init(KeepMessage, &messages_);
    ASSERT_TRUE(started_);
  }
  void TearDown() override {
    if (started_) libpsamp_fini();
    LibpsampSetKernel(previous_);
  }

  /// The process sample of `pid` in the latest sample (by a full pid-order pass), or null.
  static const psamp* Find(int32_t pid) {
    const psamp* found = nullptr;
    // Clearing the iterator starts the pass at the first process, wherever an earlier caller
    // stopped. The loop has no early exit, so the iterator is left at the end.
    libpsamp_piter = nullptr;
    while (const psamp* process = libpsamp_piterate()) {
      if (process->pid == pid) found = process;
    }
    return found;
  }
  static std::vector<int32_t> Pids() {
    std::vector<int32_t> pids;
    while (const psamp* process = libpsamp_piterate()) pids.push_back(process->pid);
    return pids;
  }

  kernel::FakeKernel kernel_;
  std::vector<std::string> messages_;
  kernel::Kernel* previous_ = nullptr;
  bool started_ = false;
};

}  // namespace libpsamp_testing

#endif  // TESTS_SAMPLER_LIBPSAMP_FIXTURE_H_
