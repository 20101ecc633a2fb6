// Timing for the tests that guard against quadratic work. They read the
// calling thread's own CPU time, never the wall clock: on a loaded machine a
// thread waits for a core, which the wall clock counts and the thread's CPU
// clock does not. Where the CPU time itself can stretch (cores shared with
// other busy threads), `grows_linearly` compares two sizes of one input,
// which a busy machine slows alike.
#pragma once

#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <span>
#include <sstream>

namespace quarn::test {

inline double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The thread CPU seconds `work` takes.
inline double cpu_seconds(const std::function<void()>& work) {
  const double start = thread_cpu_seconds();
  work();
  return thread_cpu_seconds() - start;
}

// Whether `run(k * n)` takes less than `bound` times as long as `run(n)`.
// Linear work takes about k times as long and quadratic work about k * k
// times, so a bound well between the two tells them apart whatever the
// machine's speed. A size is timed again (the least time kept, at most
// `tries` times) only while the ratio is over the bound, so a quiet machine
// pays one run of each size and a noisy one gets its outliers filtered.
inline ::testing::AssertionResult grows_linearly(const std::function<void(size_t)>& run, size_t n, size_t k,
                                                 double bound, int tries = 3) {
  double small = cpu_seconds([&] { run(n); });
  double large = cpu_seconds([&] { run(k * n); });
  for (int i = 1; i < tries && large >= bound * small; ++i) {
    small = std::min(small, cpu_seconds([&] { run(n); }));
    large = std::min(large, cpu_seconds([&] { run(k * n); }));
  }
  std::ostringstream what;
  what << k << " times the input took " << large / std::max(small, 1e-9) << " times as long (" << small << " s, then "
       << large << " s; bound " << bound << ")";
  if (large < bound * small) return ::testing::AssertionSuccess() << what.str();
  return ::testing::AssertionFailure() << what.str();
}

// One input of a linear-growth test: built and checked at size `n` and at
// eight times `n` by `run`.
struct GrowingInput {
  const char* name;
  size_t n;
  std::function<void(size_t)> run;
};

// Eight times the input must take less than 32 times as long: linear work
// stays near 8 (somewhat over once the larger spills the caches), a
// quadratic walk comes near 64.
inline void expect_linear_growth(std::span<const GrowingInput> inputs) {
  for (const GrowingInput& input : inputs) EXPECT_TRUE(grows_linearly(input.run, input.n, 8, 32)) << input.name;
}

}  // namespace quarn::test
