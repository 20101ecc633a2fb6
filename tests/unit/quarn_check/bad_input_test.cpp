// Hostile annotations and declarations: deep nesting, huge unions, long
// literals, aliases that double at every step in either validation order,
// and long alias cycles. Each ends in diagnostics or a type, never a crash,
// a hang or exponential work.
#include <gtest/gtest.h>

#include "check_support.h"
#include "quarn_check/gates.h"
#include "quarn_check/queries.h"
#include "quarn_check/subtype.h"
#include "quarn_check/unify.h"

namespace quarn::check {
namespace {

using namespace testing;

std::string level(int i) {
  // Names that sort in the reverse order of their dependencies, so that
  // validation meets every alias unvalidated first.
  std::string n = std::to_string(1000 - i);
  return "N" + n;
}

TEST(BadInput, DeepAnnotation) {
  const int depth = 100000;
  std::string ann;
  for (int i = 0; i < depth; ++i) ann += "Array<";
  ann += "int";
  for (int i = 0; i < depth; ++i) ann += ">";
  Probe p = probe(ann);
  EXPECT_TRUE(p.diagnostics.empty());
  EXPECT_EQ(p.display.substr(0, 12), "Array<Array<");
  EXPECT_EQ(p.display.size(), DISPLAY_LIMIT + 3);
}

TEST(BadInput, HugeUnionAndLongLiteral) {
  std::string ann = "10000";
  for (int i = 9999; i >= 1; --i) ann += " | " + std::to_string(i);
  Module m = with_version("let u: " + ann + " = 0\n");
  Type u = m.form_let("u");
  ASSERT_TRUE(u.is(Kind::Union));
  EXPECT_EQ(u.members().size(), 10000u);
  EXPECT_EQ(u.members().front(), Type::lit_int(1));
  EXPECT_EQ(u.members().back(), Type::lit_int(10000));

  std::string digits(100000, '7');
  Probe p = probe(digits);
  EXPECT_EQ(p.display, "?4294967295");
  ASSERT_EQ(p.diagnostics.size(), 1u);
}

TEST(BadInput, DoublingAliasesInEitherOrder) {
  for (bool reverse : {false, true}) {
    std::string src;
    auto name = [&](int i) { return reverse ? level(i) : "A" + std::to_string(i); };
    src += "type " + name(0) + " = { v: Map<int> }\n";
    for (int i = 1; i <= 64; ++i)
      src += "type " + name(i) + " = { a: " + name(i - 1) + ", b: " + name(i - 1) + " }\n";
    src += "record R { f: " + name(64) + " }\n";
    Module m = with_version(src);
    m.former->validate_aliases_in(TypeEnv{});
    Type top = m.former->exported_alias(name(64))->ty;
    ASSERT_TRUE(top.is(Kind::Record));
    EXPECT_EQ(top.field_types()[0], top.field_types()[1]);
    EXPECT_EQ(display(top).size(), DISPLAY_LIMIT + 3);
    EXPECT_EQ(m.former->record_info("R")->fields[0].ty, top);
    // diagnostics repeat as each fresh expansion reports, within a bound
    EXPECT_GE(m.former->diagnostics.size(), 65u);
    EXPECT_LT(m.former->diagnostics.size(), 65u * 5000u);
    DeclTables d = m.former->decl_tables();
    EXPECT_TRUE(comparable_in(top, d));
    EXPECT_EQ(json_encodable_status(top, d), GateStatus::Undecided);  // the error variable inside
  }
}

// Types that double at every step are trees of 2^64 paths over 65 nodes:
// relations between two of them are decided once per distinct pair.
TEST(BadInput, RelationsOverDoublingTypes) {
  Type lits = lit(1), ints = I(), vars = var(0);
  for (int i = 0; i < 64; ++i) {
    lits = rec({{"a", lits}, {"b", lits}});
    ints = rec({{"a", ints}, {"b", ints}});
    vars = rec({{"a", vars}, {"b", vars}});
  }
  EXPECT_TRUE(is_subtype(lits, ints));
  EXPECT_FALSE(is_subtype(ints, lits));
  EXPECT_TRUE(type_overlap(ints, lits));
  EXPECT_FALSE(type_overlap(ints, rec({{"a", ints}, {"b", I()}})));
  Slots slots(1);
  unify_with(vars, lits, slots, true);
  EXPECT_EQ(slots[0], I());
  std::vector<uint32_t> found;
  collect_vars_into(vars, found);
  EXPECT_EQ(found, (std::vector<uint32_t>{0}));
  EXPECT_EQ(substitute_slots(vars, slots), ints);
  EXPECT_EQ(unknown_for_vars(vars), unknown_for_vars(substitute_slots(vars, Slots{Q()})));
}

TEST(BadInput, LongAliasCycle) {
  const int n = 10000;
  std::string src;
  for (int i = 0; i < n; ++i) src += "type C" + std::to_string(i) + " = C" + std::to_string((i + 1) % n) + "\n";
  Module m = with_version(src);
  m.former->validate_aliases_in(TypeEnv{});
  ASSERT_FALSE(m.former->diagnostics.empty());
  EXPECT_EQ(m.diagnostics().front(), "QRN5023 `C0` type alias `C0` refers to itself (alias cycle)");
  EXPECT_EQ(m.former->exported_alias("C0")->ty, Type::error_var());
  EXPECT_TRUE(m.former->alias_stack.empty());
}

}  // namespace
}  // namespace quarn::check
