/*
 * The one main of every benchmark program (tests/support/benchMain.cpp,
 * linked by rj_benchmark): Google Benchmark's flags, then the program's
 * environment set up, every selected benchmark run, the environment torn
 * down. A program names its environment with one BenchEnvironment object
 * at namespace scope; without one nothing is set up.
 */
#pragma once

class BenchEnvironment {
public:
   BenchEnvironment(void (*setUp)(void), void (*tearDown)(void));
};

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

/*
 * Adds the least and the greatest repetition to a benchmark's statistics
 * (beside mean, median and deviation), so that its report gives each
 * figure's spread, for every counter as well as the times:
 * BENCHMARK(BM_Name)->Apply(BenchSpread).
 */
inline void
BenchSpread(benchmark::internal::Benchmark *b)
{
   b->ComputeStatistics("min", [](const std::vector<double> &v) {
      return *std::min_element(v.begin(), v.end());
   });
   b->ComputeStatistics("max", [](const std::vector<double> &v) {
      return *std::max_element(v.begin(), v.end());
   });
}
