// Sources nested 100,000 levels deep parse (or fail with a diagnostic)
// without exhausting the stack, in time linear in their size, and the stack
// the parser needs per level of nesting is measured and bounded.
#include <gtest/gtest.h>
#include <chrono>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "parse_support.h"
#include "quarn_diag/large_stack.h"
#include "stack_probe.h"
#include "span_check_sink.h"

namespace quarn::parser {
namespace {

using namespace testing;
using namespace syntax;

constexpr bool kSanitized = QUARN_SANITIZED;

constexpr size_t kDeep = 100'000;

std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// open^n middle close^n
std::string nest(std::string_view open, std::string_view middle, std::string_view close, size_t n) {
  return repeat(open, n) + std::string(middle) + repeat(close, n);
}

struct Shape {
  const char* name;
  std::function<std::string(size_t)> source;
  bool clean;  // parses without diagnostics
};

std::vector<Shape> shapes() {
  return {
      {"parentheses", [](size_t n) { return nest("(", "x", ")", n); }, true},
      {"brackets", [](size_t n) { return nest("[", "x", "]", n); }, true},
      {"blocks", [](size_t n) { return nest("{", "x", "}", n); }, true},
      {"ifs", [](size_t n) { return nest("if a { ", "x", " }", n); }, true},
      {"else ifs", [](size_t n) { return "if a { 1 }" + repeat(" else if a { 1 }", n); }, true},
      {"unary minus", [](size_t n) { return repeat("-", n) + "x"; }, true},
      {"powers", [](size_t n) { return repeat("x ** ", n) + "x"; }, true},
      {"compositions", [](size_t n) { return repeat("f >> ", n) + "f"; }, true},
      {"lambdas", [](size_t n) { return repeat("x => ", n) + "x"; }, true},
      {"calls", [](size_t n) { return nest("f(", "x", ")", n); }, true},
      {"types", [](size_t n) { return "let a: " + nest("Array<", "int", ">", n) + " = b"; }, true},
      {"patterns", [](size_t n) { return "let " + nest("[", "x", "]", n) + " = b"; }, true},
      {"interpolations", [](size_t n) { return nest("\"{", "x", "}\"", n); }, true},
      {"records", [](size_t n) { return nest("{ a: ", "x", " }", n); }, true},
      {"left-associative chain", [](size_t n) { return repeat("a + ", n) + "a"; }, true},
      {"member chain", [](size_t n) { return "a" + repeat(".b", n); }, true},
      {"unclosed parentheses", [](size_t n) { return repeat("(", n); }, false},
      {"unclosed blocks", [](size_t n) { return repeat("{", n); }, false},
      {"unclosed ifs", [](size_t n) { return repeat("if a { ", n); }, false},
      {"comparison chain", [](size_t n) { return repeat("a < ", n) + "a"; }, true},
      {"matches", [](size_t n) { return nest("match x { case _ => ", "1", " }", n); }, true},
      {"functions", [](size_t n) { return nest("function f() { ", "1", " }", n); }, true},
  };
}

TEST(ParserDeep, HundredThousandLevels) {
  for (const Shape& shape : shapes()) {
    std::string src = shape.source(kDeep);
    auto start = std::chrono::steady_clock::now();
    ParseOutput out = parse_at(src, V511);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::cout << "[ deep     ] " << shape.name << ": " << src.size() << " bytes in " << ms << " ms\n";
    if (shape.clean) {
      EXPECT_TRUE(out.diagnostics.empty()) << shape.name << ": " << diag_line(out.diagnostics[0]);
      EXPECT_EQ(out.program.items.size(), 1u) << shape.name;
    } else {
      EXPECT_FALSE(out.diagnostics.empty()) << shape.name;
    }
    // Printing the tree visits every node and checks every span.
    quarn::testing::SpanCheckSink sink(0, src.size());
    write_debug(sink, out.program, DebugLayout::SingleLine);
    EXPECT_EQ(sink.problem, "") << shape.name;
  }
}

TEST(ParserDeep, NestedGenericsCloseOnSplitAngles) {
  // Every `>>` closes two lists; an odd depth leaves one plain `>`.
  for (size_t n : {size_t{2}, size_t{3}, size_t{1001}}) {
    std::string src = "let a: " + repeat("A<", n) + "int" + repeat(">", n) + " = b";
    std::string packed = "let a: " + repeat("A<", n) + "int" + repeat(">>", n / 2) + (n % 2 ? ">" : "") + " = b";
    ParseOutput spaced = parse_at(src, V511);
    ParseOutput tight = parse_at(packed, V511);
    EXPECT_TRUE(spaced.diagnostics.empty()) << n;
    EXPECT_TRUE(tight.diagnostics.empty()) << n;
    const Type& a = spaced.program.items[0].kind.get<StmtKind::Let>().pattern.kind.get<PatternKind::Typed>().ty;
    const Type& b = tight.program.items[0].kind.get<StmtKind::Let>().pattern.kind.get<PatternKind::Typed>().ty;
    EXPECT_EQ(sketch(a, src), sketch(b, packed)) << n;
  }
}

TEST(ParserDeep, LongLookAheadScans) {
  // A parameter list longer than any direct scan: the lambda test falls back
  // to its table, and later short groups are answered from it.
  std::string params;
  for (int i = 0; i < 400; ++i) params += (i ? ", p" : "p") + std::to_string(i);
  std::string src = "f((" + params + ") => p0, (q) => q, (r))";
  ParseOutput out = parse_at(src, V511);
  ASSERT_TRUE(out.diagnostics.empty()) << diag_line(out.diagnostics[0]);
  const auto& args = out.program.items[0].kind.get<StmtKind::Expr>().value.kind.get<ExprKind::Call>().args;
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[0].get<CallArg::Positional>().value.kind.get<ExprKind::Lambda>().params.size(), 400u);
  EXPECT_TRUE(args[1].get<CallArg::Positional>().value.kind.is<ExprKind::Lambda>());
  EXPECT_TRUE(args[2].get<CallArg::Positional>().value.kind.is<ExprKind::Paren>());

  // Explicit type arguments longer than a direct walk still hold, and a
  // comparison chain after them is still read as comparisons.
  std::string generic = "f<" + repeat("Array<", 300) + "int" + repeat(">", 300) + ">(x)\na < b < c > (d)";
  ParseOutput g = parse_at(generic, V54);
  ASSERT_TRUE(g.diagnostics.empty()) << diag_line(g.diagnostics[0]);
  const auto& call = g.program.items[0].kind.get<StmtKind::Expr>().value.kind.get<ExprKind::Call>();
  EXPECT_EQ(call.type_args.size(), 1u);
  EXPECT_EQ(sketch(g.program.items[1], generic), "Binary(Gt, Binary(Lt, Binary(Lt, a, b), c), Paren(d))");
}

using quarn::test::stack_bytes_used;

TEST(ParserDeep, StackPerLevelStaysSmall) {
  // Measured between two depths so that the thread's fixed costs cancel; the
  // sources are built, and the trees destroyed, outside the measured thread.
  constexpr size_t low = 5'000, high = 25'000;
  for (const Shape& shape : shapes()) {
    std::string small = shape.source(low), large = shape.source(high);
    std::optional<ParseOutput> kept;
    size_t at_low = stack_bytes_used([&] { kept.emplace(parse_at(small, V511)); });
    kept.reset();
    size_t at_high = stack_bytes_used([&] { kept.emplace(parse_at(large, V511)); });
    kept.reset();
    ASSERT_GT(at_high, 0u) << shape.name;
    double per_level = at_high > at_low ? static_cast<double>(at_high - at_low) / static_cast<double>(high - low) : 0;
    std::cout << "[ stack    ] " << shape.name << ": " << per_level << " bytes per level\n";
    // Optimised builds stay under a kilobyte per level; sanitizer
    // builds use much larger frames and are only required not to overflow.
    // Optimised builds stay under 1,280 bytes per level but in `match` arms
    // and nested functions, whose frames are larger; every shape stays within
    // the budget per level that the parser's depth limit is derived from.
    const std::string_view name = shape.name;
    if (!kSanitized && name != "matches" && name != "functions") {
      EXPECT_LT(per_level, 1280.0) << shape.name;
    }
    EXPECT_LT(per_level, double(diag::STACK_BYTES_PER_LEVEL)) << shape.name;
  }
}

}  // namespace
}  // namespace quarn::parser
