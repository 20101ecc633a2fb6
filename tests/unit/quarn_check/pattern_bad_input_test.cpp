// Hostile patterns and literals: patterns nested 100,000 deep, or-patterns
// of 10,000 alternatives, 100,000 equal map keys and enums of 10,000
// variants matched without a catch-all. Each ends in diagnostics, never a
// crash, a hang or quadratic work.
#include <gtest/gtest.h>

#include <iostream>

#include "pattern_support.h"
#include "quarn_diag/large_stack.h"
#include "stack_probe.h"

namespace quarn::check {
namespace {

using namespace testing;

std::string nested(std::string_view open, std::string_view leaf, std::string_view close, int depth) {
  std::string out;
  for (int i = 0; i < depth; ++i) out += open;
  out += leaf;
  for (int i = 0; i < depth; ++i) out += close;
  return out;
}

TEST(PatternBadInput, DeeplyNestedPatterns) {
  const int depth = 100000;
  Checked lists = check_module("function f(xs: Array<int>) { let " + nested("[", "x", "]", depth) + " = xs }");
  ASSERT_FALSE(lists.diagnostics.empty());
  EXPECT_NE(lists.diagnostics[0].find("this pattern can never match `int`"), std::string::npos);
  EXPECT_EQ(lists.locals["x"], "?");

  // Coverage nests as deep as the constructors do.
  Checked options = check_module("function f(o: Option<int>) { let " + nested("Some(", "x", ")", depth) + " = o }");
  ASSERT_EQ(options.diagnostics.size(), 2u);
  EXPECT_NE(options.diagnostics[0].find("this pattern can never match `int`"), std::string::npos);
  EXPECT_NE(options.diagnostics[1].find("QRN5026"), std::string::npos);
}

TEST(PatternBadInput, ManyAlternatives) {
  std::string same = "x";
  std::string literals = "0";
  for (int i = 1; i < 10000; ++i) {
    same += " | x";
    literals += " | " + std::to_string(i);
  }
  Checked c = check_module("function f(n: int, o: Option<int>) {\n  let " + same + " = n\n  let " + literals +
                           " = n\n}");
  ASSERT_EQ(c.diagnostics.size(), 1u);
  EXPECT_EQ(c.diagnostics[0].substr(0, 7), "QRN5026");
  EXPECT_EQ(c.locals["x"], "int");

  // 10,000 literal members, every one matched by an arm: nothing missing.
  std::string members = "0";
  std::vector<std::string> arms{"0"};
  for (int i = 1; i < 10000; ++i) {
    members += " | " + std::to_string(i);
    arms.push_back(std::to_string(i));
  }
  Patterns p("", members, arms);
  EXPECT_EQ(p.missing(p.bind(true)), "");
}

TEST(PatternBadInput, EqualMapKeys) {
  std::string src = "let m = map { ";
  for (int i = 0; i < 100000; ++i) src += i ? ", \"k\": 1" : "\"k\": 1";
  src += " }\n";
  Module m = with_version(src);
  ExprChecker checker(std::move(*m.former));
  const auto& entries = m.program->items[0].kind.get<syntax::StmtKind::Let>().value.kind.get<syntax::ExprKind::MapLiteral>().value;
  checker.check_static_dup_map_keys({entries.data(), entries.size()});
  EXPECT_EQ(checker.former.diagnostics.size(), 99999u);
}

TEST(PatternBadInput, HugeEnumWithoutCatchAll) {
  std::string decl = "enum Big { V0";
  for (int i = 1; i < 10000; ++i) decl += ", V" + std::to_string(i);
  decl += " }\n";
  Patterns p(decl, "Big", {"V1", "V9998"});
  std::string missing = p.missing(p.bind(true));
  // Every uncovered variant is listed, in declaration order, without a limit.
  EXPECT_EQ(std::count(missing.begin(), missing.end(), ','), 9997);
  EXPECT_EQ(missing.substr(0, 20), "`Big.V0`, `Big.V2`, ");
  EXPECT_EQ(missing.substr(missing.size() - 11), "`Big.V9999`");
  EXPECT_TRUE(p.diagnostics().empty());
}

// Binding recurses along the pattern's nesting, within the per-level budget
// the parser's depth limit is derived from.
TEST(PatternBadInput, StackPerLevelStaysWithinTheBudget) {
  struct Shape {
    const char* name;
    std::string open, close, annotation;
  };
  const Shape shapes[] = {
      {"lists", "[", "]", "Array<int>"},
      {"options", "Some(", ")", "Option<int>"},
      {"records", "{ a: ", " }", "{ a: int }"},
      {"nominal records", "Box { v: ", " }", "Box<int>"},
      {"enum payloads", "One(", ")", "Pair<int>"},
  };
  constexpr int low = 2000, high = 10000;
  for (const Shape& s : shapes) {
    const std::string decls = "record Box<T> { v: T }\nenum Pair<T> { One(T) }\n";
    Patterns small(decls, s.annotation, {nested(s.open, "x", s.close, low)});
    Patterns large(decls, s.annotation, {nested(s.open, "x", s.close, high)});
    double per_level = quarn::test::stack_bytes_per_level([&] { small.bind(); }, [&] { large.bind(); }, low, high);
    ASSERT_GT(per_level, 0.0) << s.name;
    std::cout << "[ stack    ] " << s.name << ": " << per_level << " bytes per level\n";
    EXPECT_LT(per_level, double(diag::STACK_BYTES_PER_LEVEL)) << s.name;
  }
}

}  // namespace
}  // namespace quarn::check
