// The name check and the initialisation-order scan on deeply nested modules:
// results at 100,000 levels, and the stack they use per level of nesting,
// which must stay within the budget the parser's depth limit is derived from.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "names_support.h"
#include "quarn_diag/large_stack.h"
#include "quarn_resolve/init_rule.h"
#include "stack_probe.h"

namespace quarn::resolve::testing {
namespace {

std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

struct Shape {
  const char* name;
  std::function<std::string(size_t)> expr;  // an expression nested n levels
};

std::vector<Shape> shapes() {
  auto nest = [](std::string open, std::string middle, std::string close) {
    return [=](size_t n) { return repeat(open, n) + middle + repeat(close, n); };
  };
  return {
      {"parentheses", nest("(", "1", ")")},
      {"unary minus", nest("-", "1", "")},
      {"blocks", nest("{ let b = 1\n", "b", " }")},
      {"calls", nest("f(", "1", ")")},
      {"matches", nest("match 1 { case c => ", "c", " }")},
      {"lambdas", nest("(y) => ", "y", "")},
      {"interpolations", nest("\"{", "1", "}\"")},
      {"records", nest("{ a: ", "1", " }")},
      {"left-associative chain", [](size_t n) { return "1" + repeat(" + 1", n); }},
  };
}

// `lib` initialises a binding from the deep expression; `main` imports it.
Files unit_of(const Shape& shape, size_t n) {
  return {{"main.qrn", "import lib\nlet x = lib.v\n"},
          {"lib.qrn", "function f(x: int) -> int { x }\nexport let v = " + shape.expr(n) + "\n"}};
}

void check_again(ResolveOutput& out) {
  out.diagnostics.clear();
  names::check(out);
  init_rule::check(out);
}

TEST(CheckDeep, HundredThousandLevels) {
  for (const Shape& shape : shapes()) {
    ResolveOutput out = resolve_unit(unit_of(shape, 100'000));
    EXPECT_TRUE(out.diagnostics.empty()) << shape.name;
  }
}

TEST(CheckDeep, StackPerLevelStaysWithinTheBudget) {
  constexpr size_t low = 5'000, high = 25'000;
  for (const Shape& shape : shapes()) {
    ResolveOutput small = resolve_unit(unit_of(shape, low));
    ResolveOutput large = resolve_unit(unit_of(shape, high));
    ASSERT_TRUE(small.diagnostics.empty() && large.diagnostics.empty()) << shape.name;
    size_t at_low = quarn::test::stack_bytes_used([&] { check_again(small); });
    size_t at_high = quarn::test::stack_bytes_used([&] { check_again(large); });
    ASSERT_GT(at_high, 0u) << shape.name;
    double per_level = at_high > at_low ? double(at_high - at_low) / double(high - low) : 0;
    std::cout << "[ stack    ] " << shape.name << ": " << per_level << " bytes per level\n";
    EXPECT_LT(per_level, double(diag::STACK_BYTES_PER_LEVEL)) << shape.name;
  }
}

}  // namespace
}  // namespace quarn::resolve::testing
