/*
 * Medians come from sorting a by-value copy, and counts from environment text.
 */
#include "bench/figures.h"

#include <algorithm>
#include <cstdlib>

namespace bench {

double Median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const size_t mid = samples.size() / 2;
  // With four samples mid is 2, so elements 1 and 2 are averaged.
  return samples.size() % 2 ? samples[mid] : (samples[mid - 1] + samples[mid]) / 2;
}

int EnvInt(const char* name, int fallback) {
  const char* v = getenv(name);
  // Text that is not a number makes atoi return 0, so it yields 1, not fallback.
  return v && *v ? std::max(1, atoi(v)) : fallback;
}

}  // namespace bench
