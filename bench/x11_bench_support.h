// What the X11 benchmarks share: an Xvfb screen of 1920 x 1080 of their own,
// and medians of timings they collect themselves.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "harness.h"

namespace ostrel::bench {

using Clock = std::chrono::steady_clock;

// Seconds per run, gathered by a benchmark body; the median is the figure
// quoted, as it shrugs off the odd scheduling hiccup of a shared machine.
class Timings {
 public:
  template <class Work>
  void time(Work&& work) {
    const auto start = Clock::now();
    work();
    seconds_.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }

  double median() {
    if (seconds_.empty()) return 0;
    const auto middle = seconds_.begin() + static_cast<std::ptrdiff_t>(seconds_.size() / 2);
    std::nth_element(seconds_.begin(), middle, seconds_.end());
    return *middle;
  }

  std::size_t count() const { return seconds_.size(); }

  // For a figure measured by other means than the clock around the work.
  void replace_last(double seconds) { seconds_.back() = seconds; }

  // Google Benchmark calls a body several times while it settles the
  // number of iterations; only the last call's runs are kept.
  void restart() { seconds_.clear(); }

 private:
  std::vector<double> seconds_;
};

// Runs the registered benchmarks on the running Xvfb; false when it did not
// start.
inline bool run_benchmarks_on(const testing::Xvfb& xvfb, const char* program, int* argc,
                              char** argv) {
  if (!xvfb.running()) {
    std::fprintf(stderr, "%s: Xvfb did not start\n", program);
    return false;
  }
  benchmark::Initialize(argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return true;
}

}  // namespace ostrel::bench
