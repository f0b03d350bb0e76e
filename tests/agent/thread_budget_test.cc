#include <gtest/gtest.h>

#include <vector>

#include "protocol/environment.h"

namespace {

// The agent reads its codecs' thread budget from the variable its parent
// sets: a whole number from 1 to 1024, anything else the codecs' own count.
TEST(ThreadBudgetTest, FromTheVariablesText) {
  struct Case {
    const char* value;
    int threads;
  };
  const std::vector<Case> cases = {
      {nullptr, 0},
      {"", 0},
      {"1", 1},
      {"6", 6},
      {"1024", 1024},
      {"0", 0},
      {"-2", 0},
      {"3x", 0},
      {" 3", 0},
      {"1025", 0},
      {"99999999999999999999", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.threads, protocol::ThreadBudgetFromText(c.value)) << (c.value ? c.value : "(unset)");
}

}  // namespace
