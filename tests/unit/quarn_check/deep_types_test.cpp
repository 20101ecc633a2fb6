// The stack that forming and the type walks use per level of type nesting,
// which must stay within the budget the parser's depth limit is derived
// from: forming, display, the canonical order, subtyping, substitution,
// unification and the gates, over types nested in every shape.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <string>

#include "check_support.h"
#include "quarn_check/gates.h"
#include "quarn_check/subtype.h"
#include "quarn_check/unify.h"
#include "quarn_diag/large_stack.h"
#include "stack_probe.h"

namespace quarn::check {
namespace {

using namespace testing;

std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

struct Shape {
  const char* name;
  std::string open, close;
};

const Shape kShapes[] = {
    {"arrays", "Array<", ">"},
    {"options", "Option<", ">"},
    {"records", "{ a: ", " }"},
    {"functions", "() -> ", ""},
    {"unions", "int | Array<", ">"},
};

// `let d: <shape nested n levels around a leaf>`.
std::string annotated(const Shape& s, size_t n, std::string_view leaf) {
  return "let d: " + repeat(s.open, n) + std::string(leaf) + repeat(s.close, n) + " = 0\n";
}

// Every walk over the type of one module's `d`.
void walk_all(Module& m, Module& other) {
  Type a = m.form_let("d");
  Type b = other.form_let("d");
  (void)display(a);
  (void)compare(a, b);
  (void)is_subtype(b, a);
  Type args[] = {Type::prim(PrimKind::Int)};
  (void)substitute(b, args);
  Slots slots(1);
  unify_with(b, a, slots, false);
  DeclTables d = m.former->decl_tables();
  (void)comparable_in(a, d);
  (void)json_encodable_status(a, d);
  (void)non_keyable_map_set_key_with_nominals(a, d);
  (void)contains_byte_buffer_in(a, d);
}

TEST(DeepTypes, StackPerLevelStaysWithinTheBudget) {
  constexpr size_t low = 2'000, high = 10'000;
  for (const Shape& s : kShapes) {
    Module small_lit = with_version(annotated(s, low, "1"));
    Module small_var = with_version(annotated(s, low, "T"));
    Module large_lit = with_version(annotated(s, high, "1"));
    Module large_var = with_version(annotated(s, high, "T"));
    // `T` forms an opaque name; the walks want a variable at the bottom.
    auto with_var = [](Module& m) {
      TypeEnv env;
      env.put("T", Type::var(0));
      return m.former->form(m.annotation("d"), env);
    };
    auto run = [&](Module& lit, Module& var) {
      walk_all(lit, var);
      Type v = with_var(var);
      Slots slots(1);
      unify_with(v, lit.form_let("d"), slots, false);
      Type args[] = {Type::prim(PrimKind::Int)};
      (void)substitute(v, args);
      (void)is_subtype(lit.form_let("d"), v);
    };
    double per_level = quarn::test::stack_bytes_per_level([&] { run(small_lit, small_var); },
                                                           [&] { run(large_lit, large_var); }, low, high);
    ASSERT_GT(per_level, 0.0) << s.name;
    std::cout << "[ stack    ] " << s.name << ": " << per_level << " bytes per level\n";
    EXPECT_LT(per_level, double(diag::STACK_BYTES_PER_LEVEL)) << s.name;
  }
}

}  // namespace
}  // namespace quarn::check
