// Trees nested 100,000 levels deep: printing, equality, copying, the queries
// and destruction all finish (on the test's large-stack thread), and the stack
// each walk needs per level is measured and bounded.
#include <gtest/gtest.h>
#include <cstdint>
#include <functional>
#include <optional>
#include <iostream>
#include <vector>

#include "ast_build.h"
#include "quarn_diag/large_stack.h"
#include "stack_probe.h"
#include "quarn_syntax/ast_debug.h"
#include "quarn_syntax/ast_queries.h"
#include "quarn_syntax/ast_walk.h"

namespace quarn::syntax {
namespace {

using namespace build;

constexpr size_t kDeep = 100'000;

// Counts what it is given; the multi-line form of a 100,000-level tree is
// hundreds of gigabytes, nearly all of it indentation.
class CountingSink final : public TextSink {
 public:
  void write(std::string_view text) override {
    bytes += text.size();
    for (char c : text) lines += c == '\n';
  }
  void write_spaces(size_t count) override { bytes += count; }
  uint64_t bytes = 0;
  uint64_t lines = 0;
};

// Every level spans [0, 1) of file 0, so every level renders alike.
Expr paren_chain(size_t depth, ExprKind innermost = ExprKind::Ident{}) {
  Expr e = ex(std::move(innermost), 0, 1);
  for (size_t i = 0; i < depth; ++i) e = ex(ExprKind::Paren{share(std::move(e))}, 0, 1);
  return e;
}

Expr minus_chain(size_t depth) {
  Expr e = ex(ExprKind::Placeholder{}, 0, 1);
  for (size_t i = 0; i < depth; ++i) e = ex(ExprKind::Unary{UnaryOp::Minus, share(std::move(e))}, 0, 1);
  return e;
}

// { { { ... x ... } } }: each block's tail is the next block expression.
Expr block_chain(size_t depth) {
  Expr e = ident_expr(0, 1);
  for (size_t i = 0; i < depth; ++i) e = ex(ExprKind::Block{block({}, share(std::move(e)), 0, 1)}, 0, 1);
  return e;
}

// Option<Option<...<int>...>>: nested by value, so copies are deep.
Type option_chain(size_t depth) {
  Type t = ty(TypeKind::Named{id(7, 10), {}}, 7, 10);  // "int"
  for (size_t i = 0; i < depth; ++i) {
    List<Type> args;  // braces would copy: an initializer list's elements are const
    args.push_back(std::move(t));
    t = ty(TypeKind::Named{id(0, 6), std::move(args)}, 0, 1);  // "Option"
  }
  return t;
}
constexpr std::string_view kOptionSrc = "Option int";

// f(f(...f(_)...)): calls nested through by-value arguments.
Expr call_chain(size_t depth) {
  Expr e = ex(ExprKind::Placeholder{}, 0, 1);
  for (size_t i = 0; i < depth; ++i) {
    List<CallArg> args;
    args.push_back(CallArg::Positional{std::move(e)});
    e = ex(ExprKind::Call{rident(0, 1), std::move(args), {}}, 0, 1);
  }
  return e;
}

// The single-line and multi-line sizes of paren_chain(depth), from the
// rendering rules: every level adds the same text around the one below it.
constexpr std::string_view kOneLineSpan = "span: Span { file: FileId(0), lo: 0, hi: 1 }";
uint64_t one_line_size(uint64_t depth) {
  uint64_t level = std::string_view("Expr { kind: Paren(").size() + std::string_view("), ").size() +
                   kOneLineSpan.size() + std::string_view(" }").size();
  uint64_t leaf = std::string_view("Expr { kind: Ident, ").size() + kOneLineSpan.size() + 2;
  return depth * level + leaf;
}
// "span: Span {" ... "}," written as a field at depth d.
uint64_t span_field_size(uint64_t d) {
  return (4 * d + 12 + 1) + (4 * (d + 1) + 13 + 1) + (4 * (d + 2) + 2 + 1) + (4 * (d + 1) + 2 + 1) +
         (4 * (d + 1) + 6 + 1) + (4 * (d + 1) + 6 + 1) + (4 * d + 2);
}
uint64_t multi_line_size(uint64_t depth) {
  uint64_t total = 0;
  for (uint64_t k = 0; k < depth; ++k) {
    uint64_t d = 2 * k;  // each Paren puts its Expr two levels deeper
    total += 7 + (4 * (d + 1) + 12 + 1) + (4 * (d + 2)) + 2 + (4 * (d + 1) + 2 + 1) + span_field_size(d + 1) + 1 +
             (4 * d + 1);
  }
  uint64_t d = 2 * depth;
  total += 7 + (4 * (d + 1) + 12 + 1) + span_field_size(d + 1) + 1 + (4 * d + 1);
  return total;
}

TEST(AstDeep, SizeFormulasMatchSmallTrees) {
  for (size_t depth : {0, 1, 2, 5}) {
    Expr e = paren_chain(depth);
    EXPECT_EQ(one_line(e).size(), one_line_size(depth)) << depth;
    EXPECT_EQ(debug_string(e).size(), multi_line_size(depth)) << depth;
  }
  EXPECT_EQ(debug_string(paren_chain(1)),
            slashed("Expr { / (4) kind: Paren( / (8) Expr { / (12) kind: Ident, / (12) span: Span { / "
                    "(16) file: FileId( / (20) 0, / (16) ), / (16) lo: 0, / (16) hi: 1, / (12) }, / (8) }, / (4) ), / "
                    "(4) span: Span { / (8) file: FileId( / (12) 0, / (8) ), / (8) lo: 0, / (8) hi: 1, / (4) }, / }"));
}

TEST(AstDeep, NestedParentheses) {
  Expr e = paren_chain(kDeep);
  std::string text = one_line(e);
  EXPECT_EQ(text.size(), one_line_size(kDeep));
  EXPECT_TRUE(text.starts_with("Expr { kind: Paren(Expr { kind: Paren("));
  CountingSink sink;
  write_debug(sink, e, DebugLayout::MultiLine);
  EXPECT_EQ(sink.bytes, multi_line_size(kDeep));

  Expr copy = e;
  EXPECT_EQ(copy, e);
  EXPECT_NE(paren_chain(kDeep, ExprKind::Int{}), e);  // differs only at the bottom
  EXPECT_FALSE(contains_placeholder(e));
  EXPECT_TRUE(contains_placeholder(paren_chain(kDeep, ExprKind::Placeholder{})));
}

TEST(AstDeep, NestedBlocks) {
  Program program{{stmt(StmtKind::Expr{block_chain(kDeep)}, 0, 1)}, sp(0, 1)};
  CountingSink sink;
  write_dump_ast(sink, program);
  EXPECT_GT(sink.lines, 10 * kDeep);
  Program copy = program;
  EXPECT_EQ(copy, program);
  EXPECT_NE(Program(Program{{stmt(StmtKind::Expr{block_chain(kDeep - 1)}, 0, 1)}, sp(0, 1)}), program);
}

TEST(AstDeep, LongChainOfUnaryMinus) {
  Expr e = minus_chain(kDeep);
  EXPECT_TRUE(contains_placeholder(e));
  std::string text = one_line(e);
  std::string span(kOneLineSpan);
  EXPECT_NE(text.find("operand: Expr { kind: Placeholder, " + span + " } }, " + span + " }"), std::string::npos);
  EXPECT_TRUE(text.ends_with(" } }, " + span + " }"));
  size_t unary = 0;
  for (size_t at = text.find("Unary { op: Minus, operand: "); at != std::string::npos; at = text.find("Unary {", at + 1))
    ++unary;
  EXPECT_EQ(unary, kDeep);
  Expr copy = e;
  EXPECT_EQ(copy, e);
}

TEST(AstDeep, ByValueNesting) {
  Type t = option_chain(kDeep);
  Type copy = t;
  EXPECT_EQ(copy, t);
  EXPECT_TRUE(boundary_guardable(t, kOptionSrc, {}));
  EXPECT_FALSE(one_line(t).empty());

  Expr call = call_chain(kDeep);
  Expr call_copy = call;
  EXPECT_EQ(call_copy, call);
  EXPECT_TRUE(contains_placeholder(call));
}

// ---- Stack use per level.

size_t stack_bytes_used(const std::function<void()>& body) {
  return quarn::test::stack_bytes_used(body, size_t{1} << 30);
}

constexpr bool kSanitized = QUARN_SANITIZED;

TEST(AstDeep, StackPerLevelStaysSmall) {
  // Measured between two depths so that the thread's fixed costs cancel; the
  // trees are built and destroyed outside the measured thread.
  constexpr size_t low = 5'000, high = 25'000;
  auto measure = [&](const char* name, auto make, auto operation) {
    auto small = make(low);
    auto large = make(high);
    size_t at_low = stack_bytes_used([&] { operation(small); });
    size_t at_high = stack_bytes_used([&] { operation(large); });
    ASSERT_GT(at_high, 0u) << name;
    ASSERT_GE(at_high, at_low) << name;
    double per_level = static_cast<double>(at_high - at_low) / static_cast<double>(high - low);
    std::cout << "[ stack    ] " << name << ": " << per_level << " bytes per level, "
              << per_level * kDeep / (1 << 20) << " MiB at " << kDeep << " levels\n";
    if (!kSanitized) {
      EXPECT_LT(per_level * kDeep, double(1 << 30)) << name;
    }
  };
  auto parens = [](size_t n) { return paren_chain(n); };
  auto calls = [](size_t n) { return call_chain(n); };
  std::optional<Expr> copied;

  measure("print, multi-line", parens, [](const Expr& e) {
    CountingSink sink;
    write_debug(sink, e);
  });
  measure("print, one line", parens, [](const Expr& e) {
    CountingSink sink;
    write_debug(sink, e, DebugLayout::SingleLine);
  });
  measure("equality", parens, [](const Expr& e) { EXPECT_EQ(e, e); });
  measure("copy", calls, [&](const Expr& e) { copied.emplace(e); });
  copied.reset();
  measure("destruction, shared", [](size_t n) { return block_chain(n); }, [](Expr& e) { Expr gone = std::move(e); });
  measure("destruction, by value", calls, [](Expr& e) { Expr gone = std::move(e); });
  measure("contains_placeholder", calls, [](const Expr& e) { EXPECT_TRUE(contains_placeholder(e)); });
  measure("boundary_guardable", [](size_t n) { return option_chain(n); },
          [](const Type& t) { EXPECT_TRUE(boundary_guardable(t, kOptionSrc, {})); });
}

}  // namespace
}  // namespace quarn::syntax

namespace quarn::syntax {
namespace {

// A tree far deeper than a small stack could recurse through is measured
// within a bound and taken apart without recursion, on a 4 MiB stack.
TEST(AstDeep, PastTheBoundMeasuredAndTakenApartOnASmallStack) {
  auto program_of = [](Expr e) {
    Program p;
    p.items.push_back(stmt(StmtKind::Expr{std::move(e)}, 0, 1));
    p.span = sp(0, 1);
    return p;
  };
  // The statement is one level, the chain `depth` + 1 more.
  EXPECT_EQ(deeper_than(program_of(paren_chain(998)), 1000), std::nullopt);
  EXPECT_EQ(deeper_than(program_of(paren_chain(999)), 1000), sp(0, 1));

  for (auto make : {+[] { return paren_chain(1'000'000); }, +[] { return block_chain(1'000'000); },
                    +[] { return call_chain(1'000'000); }}) {
    Program p = program_of(make());
    bool measured = false;
    size_t used = quarn::test::stack_bytes_used(
        [&] {
          measured = deeper_than(p, 1000).has_value();
          dismantle(std::move(p));
        },
        size_t{4} << 20);
    EXPECT_GT(used, 0u);
    EXPECT_TRUE(measured);
    EXPECT_TRUE(p.items.empty());
  }
}

}  // namespace
}  // namespace quarn::syntax
