// Shapes whose check once grew with the square of their size: many names
// that are not bound (each miss compared with every name in scope for its
// did-you-mean), and lambdas nested deep (each read copied into every
// enclosing function's scope). Each is checked at a size and at a tenth of
// it; a tenth of the size may cost at most three times less than its share,
// in heap blocks, in peak heap and in processor time.
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "check_scale_shapes.h"
#include "quarn_check/unit.h"
#include "quarn_parser/parser.h"

namespace quarn::check {
namespace {

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Cost {
  size_t diagnostics = 0;
  double blocks = 0, peak_bytes = 0, seconds = 0;
};

Cost check_cost(const std::string& src) {
  auto parsed = parser::parse_with_options(diag::FileId{0}, src, syntax::CURRENT);
  EXPECT_TRUE(parsed.diagnostics.empty());
  std::vector<UnitModule> modules{UnitModule{"main", std::nullopt, src, &parsed.program, true, false}};
  test::reset_heap_peak();
  const size_t held = test::heap_bytes_held(), blocks = test::allocations_so_far();
  const double start = cpu_seconds();
  Cost cost;
  {
    CheckOutput out = check_unit_with_version(modules, syntax::CURRENT, true);
    cost.diagnostics = out.diagnostics.size();
  }
  cost.seconds = cpu_seconds() - start;
  cost.blocks = static_cast<double>(test::allocations_so_far() - blocks);
  cost.peak_bytes = static_cast<double>(test::heap_peak_bytes() - held);
  return cost;
}

TEST(CheckScale, QuadraticShapesCheckAtTheCostOfTheirSize) {
  struct Shape {
    const char* name;
    std::string (*source)(size_t);
    size_t size;
    size_t diagnostics;  // at the full size
  };
  const Shape shapes[] = {
      {"unbound names", test::unbound_names_source, 20000, 20000},
      {"unbound callees", test::unbound_callees_source, 20000, 20000},
      {"nested lambdas", test::nested_lambdas_source, 16000, 0},
  };
  for (const Shape& shape : shapes) {
    const Cost small = check_cost(shape.source(shape.size / 10));
    Cost large = check_cost(shape.source(shape.size));
    // The better of two runs: the other work of a busy machine only ever
    // adds to a run's time.
    large.seconds = std::min(large.seconds, check_cost(shape.source(shape.size)).seconds);
    EXPECT_EQ(large.diagnostics, shape.diagnostics) << shape.name;
    // Ten times the size: at most three times ten times the cost.
    EXPECT_LE(large.blocks, 30 * small.blocks) << shape.name;
    EXPECT_LE(large.peak_bytes, 30 * small.peak_bytes) << shape.name;
    // Processor time, from at least 10 ms for a tenth of the size, so that
    // a clock's grain on a small check cannot decide.
    EXPECT_LE(large.seconds, 30 * std::max(small.seconds, 0.01)) << shape.name;
    std::printf("%s: %zu and %zu: blocks x%.1f, peak heap x%.1f, time x%.1f (%.3f s, %.1f MiB)\n", shape.name,
                shape.size / 10, shape.size, large.blocks / small.blocks, large.peak_bytes / small.peak_bytes,
                large.seconds / small.seconds, large.seconds, large.peak_bytes / 1048576.0);
  }
}

}  // namespace
}  // namespace quarn::check
