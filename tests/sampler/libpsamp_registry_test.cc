// The process registry: iteration, sorting, registration, state names and user names.

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/sampler/libpsamp_fixture.h"

namespace libpsamp_testing {
namespace {

// Checks the records that iteration hands back after a fake kernel's process map has been edited
// between samples. A sample has to come first, because iterating or sorting while the sequence
// number is 0 ends the process. The comparison functions here go to libpsamp_psort, whose order
// holds until the next sample restores pid order. Later tests cover state names, the user-name
// cache and the assertions.
int KeepPidOrder(void*, const psamp*, const psamp*) { return 0; }
int Descending(void*, const psamp* a, const psamp* b) { return a->pid > b->pid ? -1 : 1; }
// `data` must point to an int, which counts the calls. A tie gives 1, the same answer as a larger
// first argument.
int ByThreads(void* data, const psamp* a, const psamp* b) {
  ++*static_cast<int*>(data);
  return a->th < b->th ? -1 : 1;
}

TEST_F(LibpsampTest, IterationInPidOrderStartsAgainAfterItsEnd) {
  for (int32_t pid : {9, 1, 5}) kernel_.processes[pid] = Process("p");
  ASSERT_FALSE(libpsamp_sample(false, false));
  EXPECT_EQ(Pids(), (std::vector<int32_t>{1, 5, 9}));
  EXPECT_EQ(Pids(), (std::vector<int32_t>{1, 5, 9}));

  kernel_.processes.erase(5);
  ASSERT_FALSE(libpsamp_sample(false, false));
  EXPECT_EQ(libpsamp_ptree.size(), 2u) << "the sample's own pass dropped the stale record";
  // True means failure here: pid 5 has no record any more, while pid 9 still has one.
  EXPECT_TRUE(libpsamp_preg(5, LIBPSAMP_PREG_ON));
  EXPECT_FALSE(libpsamp_preg(9, LIBPSAMP_PREG_ON));
  EXPECT_EQ(Pids(), (std::vector<int32_t>{1, 9}));
}

TEST_F(LibpsampTest, SortingOrdersTheCurrentRecordsUntilTheNextSample) {
  for (int32_t pid : {3, 1, 2, 4}) kernel_.processes[pid] = Process("p");
  // Pids 1 and 3 tie, pid 4 has two threads and pid 2 has three, so sorting by threads gives 1, 3,
  // 4, 2.
  kernel_.processes[2].threads.resize(3, Thread(kernel::kThreadWaiting));
  kernel_.processes[4].threads.resize(2, Thread(kernel::kThreadWaiting));
  ASSERT_FALSE(libpsamp_sample(false, false));

  libpsamp_psort(KeepPidOrder, nullptr);
  EXPECT_EQ(Pids(), (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(libpsamp_tsamp()->nprocs, 4u);
  libpsamp_psort(Descending, nullptr);
  EXPECT_EQ(Pids(), (std::vector<int32_t>{4, 3, 2, 1}));
  int calls = 0;
  libpsamp_psort(ByThreads, &calls);
  EXPECT_GT(calls, 0) << "the comparison receives the caller's data";
  EXPECT_EQ(Pids(), (std::vector<int32_t>{1, 3, 4, 2})) << "equal thread counts keep pid order";

  kernel_.processes.erase(3);
  ASSERT_FALSE(libpsamp_sample(false, false));
  EXPECT_EQ(Pids(), (std::vector<int32_t>{1, 2, 4})) << "a sample goes back to pid order";
  libpsamp_psort(Descending, nullptr);
  EXPECT_EQ(libpsamp_tsamp()->nprocs, 3u);
}

TEST_F(LibpsampTest, StaleRecordsAreDroppedBySortingToo) {
  for (int32_t pid : {1, 2, 3}) kernel_.processes[pid] = Process("p");
  ASSERT_FALSE(libpsamp_sample(false, false));
  kernel_.processes.erase(2);
  // A failed read leaves the stale record in place until a pass reaches it.
  kernel_.processes[3].fail_at = kernel::TaskStep::kIdentity;
  ASSERT_TRUE(libpsamp_sample(false, false));
  // All three records survive the failed sample, though 2 is gone and 3 could not be read. The
  // sort then drops both, which leaves pid 1.
  EXPECT_EQ(libpsamp_ptree.size(), 3u);
  libpsamp_psort(KeepPidOrder, nullptr);
  EXPECT_EQ(libpsamp_ptree.size(), 1u);
  EXPECT_EQ(Pids(), (std::vector<int32_t>{1}));
}

TEST_F(LibpsampTest, StateNames) {
  const char* names[] = {"zombie", "running", "stuck", "sleeping", "idle", "stopped", "halted", "unknown"};
  // The bound is inclusive, so `names` needs an entry for each value from 0 to the maximum.
  for (uint32_t state = 0; state <= LIBPSAMP_STATE_MAX; ++state) {
    EXPECT_STREQ(libpsamp_state_str(state), names[state]);
  }
}

TEST_F(LibpsampTest, UserNamesAreCachedPerUid) {
  const char* root = libpsamp_username(0);
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(root, "root");
  // Compares pointers, not text: a second lookup must return the very same string.
  EXPECT_EQ(libpsamp_username(0), root) << "the cached text";
  EXPECT_EQ(dch_count(libpsamp_uhash), 1u);
  // Relies on this uid having no account. A failed lookup gives null and adds nothing to the
  // cache.
  EXPECT_EQ(libpsamp_username(4000000000u), nullptr);
  EXPECT_EQ(dch_count(libpsamp_uhash), 1u);
  // Names are cut to 8 characters.
  setpwent();
  while (const passwd* account = getpwent()) {
    if (std::string(account->pw_name).size() > 8) {
      // getpwent may reuse its storage, so uid and name are copied out before any further password
      // call.
      const uint32_t uid = account->pw_uid;
      const std::string expected = std::string(account->pw_name).substr(0, 8);
      endpwent();
      const char* name = libpsamp_username(uid);
      ASSERT_NE(name, nullptr);
      EXPECT_EQ(std::string(name).size(), 8u);
      return;
    }
  }
  endpwent();
}

using LibpsampDeathTest = LibpsampTest;

TEST_F(LibpsampDeathTest, IteratingBeforeTheFirstSampleStopsTheProcess) {
  // This style runs the test binary afresh for each death test instead of only forking.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(libpsamp_piterate(),
               "Assertion failed: \\(tsamp.seq != 0\\), function libpsamp_piterate, file libpsamp, line");
  EXPECT_DEATH(libpsamp_psort(KeepPidOrder, nullptr), "\\(tsamp.seq != 0\\), function libpsamp_psort");
  // 8 is one past the last valid state.
  EXPECT_DEATH(libpsamp_state_str(8), "\\(a_state <= LIBPSAMP_STATE_MAX\\), function libpsamp_state_str");
}

}  // namespace
}  // namespace libpsamp_testing
