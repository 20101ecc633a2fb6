// Call plans of calls and pipes, and the order in which a module's plans
// are collected.
#include <gtest/gtest.h>

#include "quarn_hir/call_plan.h"
#include "quarn_parser/parser.h"

namespace quarn::hir {
namespace {

// "callee | evaluation | arguments" of the plan of the first statement's
// expression, in words.
std::string describe(const CallPlan& p, std::string_view src) {
  std::string out(word(p.callee.kind));
  // Class, optional and shadow-first marks are printed for member callees alone, so the expected
  // text of other kinds stays short.
  if (p.callee.kind == CalleeKind::Member)
    out += " " + p.callee.method + " " + std::string(word(p.callee.callee_class)) +
           (p.callee.optional ? " optional" : "") + (p.callee.shadow_first ? " shadow-first" : "");
  if (p.callee.stage_method) out += " " + *p.callee.stage_method;
  out += " |";
  // Steps come in run order, which can differ from argument order: `x |> obj.m(a, _)` runs
  // argument1 (x), then the receiver, then argument0 (a).
  for (const EvalStep& s : p.evaluation) {
    out += " " + std::string(word(s.kind));
    // This index is a position in p.arguments, not in the written list: in `x |> g(a)` argument1
    // is a, whose source index is 0.
    if (s.kind == EvalKind::Argument) out += std::to_string(s.argument_index);
  }
  out += " |";
  for (const ArgPlan& a : p.arguments) {
    out += " " + std::string(word(a.binding));
    if (!a.name.empty()) out += ":" + a.name;
    // The test is for presence, so index 0 prints as @0. A piped value that no `_` stands for has
    // no written position and prints as @-.
    out += a.source_index ? "@" + std::to_string(*a.source_index) : "@-";
    // Spans are offsets with an exclusive end, so src must be the very text that was parsed.
    out += "=" + std::string(src.substr(a.span.lo, a.span.hi - a.span.lo));
  }
  return out;
}

std::vector<std::string> plans_of(std::string_view src) {
  auto parsed = parser::parse_with_options(diag::FileId{0}, src, syntax::LangVersion::V5_11);
  // A non-fatal check, since ASSERT macros need a function returning void; collection still runs
  // after a failure.
  EXPECT_TRUE(parsed.diagnostics.empty()) << src;
  std::vector<std::string> out;
  for (const CallPlan& p : collect_call_plans(parsed.program, src)) out.push_back(describe(p, src));
  return out;
}

TEST(CallPlan, CallsAndPipes) {
  struct Case {
    std::string src;
    std::string want;
  };
  const Case cases[] = {
      {"xs.map(f)\n", "member map higher-order shadow-first | receiver argument0 | positional@0=f"},
      {"r?.close()\n", "member close resource optional | receiver optional-guard |"},
      {"(obj.f)(1)\n", "value | callee argument0 | positional@0=1"},
      {"f(a, ...xs, k: 1)\n",
       "value | callee argument0 argument1 argument2 | positional@0=a spread@1=xs named:k@2=1"},
      {"x |> f\n", "pipe | argument0 receiver | inserted-lead@-=x"},
      {"x |> obj.m(a, _)\n", "pipe m | argument1 receiver argument0 | positional@0=a inserted-lead@1=x"},
      {"x |> g(_, _)\n", "pipe | argument0 receiver argument1 | inserted-lead@0=x positional@1=_"},
      {"x |> g(a)\n", "pipe | argument0 receiver argument1 | inserted-lead@-=x positional@0=a"},
      {"m.mapValues(f)\n", "member mapValues other | receiver argument0 | positional@0=f"},
      {"xs.push(1)\n", "member push mutator | receiver argument0 | positional@0=1"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got = plans_of(c.src);
    // Stops the test before got[0] would read an empty vector.
    ASSERT_FALSE(got.empty()) << c.src;
    EXPECT_EQ(got[0], c.want) << c.src;
  }
  // A pipe into a field access calls nothing, so it yields no plan.
  EXPECT_TRUE(plans_of("x |> .name\n").empty());
}

TEST(CallPlan, CollectionIsPreOrderAndSkipsDeclarationsWithoutCode) {
  std::vector<std::string> got = plans_of(
      "record R { a: int = f(1) }\n"
      "protocol P {\n  function p(x: Self) -> int\n}\n"
      "function h(n: int = d(0)) { outer(inner(n)) }\n");
  // The default of a parameter counts as code, while the record field's default f(1) and the
  // protocol signature add nothing. The descriptions hold no callee names, so the argument text
  // identifies each call: 0 is d's, inner(n) is outer's, n is inner's.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "value | callee argument0 | positional@0=0");
  EXPECT_EQ(got[1], "value | callee argument0 | positional@0=inner(n)");
  EXPECT_EQ(got[2], "value | callee argument0 | positional@0=n");
}

}  // namespace
}  // namespace quarn::hir
