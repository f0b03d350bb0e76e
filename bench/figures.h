// What every benchmark here reports its runs by: the median of a run's
// samples, and counts (rounds, seconds, CPUs) a caller may set in the
// environment.
#ifndef BENCH_FIGURES_H_
#define BENCH_FIGURES_H_

#include <vector>

namespace bench {

// The middle sample, or the mean of the two middle ones when there is an
// even number of them; 0 when there is none.
double Median(std::vector<double> samples);

// The positive whole number in the environment variable `name`, or
// `fallback` when it is unset or empty (a value below 1 counts as 1).
int EnvInt(const char* name, int fallback);

}  // namespace bench

#endif  // BENCH_FIGURES_H_
