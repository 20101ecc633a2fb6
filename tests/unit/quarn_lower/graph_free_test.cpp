// Lowering for code generation alone, without the operation graph: the same
// module records, text tables, captures and import edges as the whole
// lowering, and the same refusals, whatever makes the builder refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lower_support.h"

namespace quarn::lower {
namespace {

using namespace testing;

// Lowers the same unit with and without the operation graph and requires both results to agree.
// Captures and module records are flattened to strings, so that a mismatch prints readable rows,
// and one helper compares them along with import edges, import chains and the main span. Both the
// checked and the compat entry points are covered. Units altered to provoke a refusal are compared
// by their error text instead, since a refused lowering has no products.
Lowered graph_free(const Unit& u) { return lower_checked(u.resolve, u.checked, Graph::Omitted); }

// Every success gives the same word, so comparing two outcomes checks whether both were refused
// and with which message, not what a successful lowering produced.
std::string outcome(const Lowered& lowered) {
  if (const auto* error = std::get_if<LowerError>(&lowered)) return "error: " + display(*error);
  return "lowered";
}

// One row per capture in listed order, so comparing two results also compares their order. A row
// reads like `main:k@10..20:15:3:ambient`: module, name, closure span, start of the reference,
// type id and an optional flag. The type is written as its raw id, so both lowerings must number
// their types alike.
std::vector<std::string> capture_rows(const hir::LoweredUnit& unit) {
  std::vector<std::string> out;
  for (const hir::TypedCapture& c : unit.typed_captures)
    out.push_back(c.module + ":" + c.name + "@" + std::to_string(c.closure_span.lo) + ".." +
                  std::to_string(c.closure_span.hi) + ":" + std::to_string(c.reference_span.lo) + ":" +
                  std::to_string(static_cast<uint32_t>(c.semantic_type)) +
                  (c.ambient ? ":ambient" : ""));
  return out;
}

// Everything code generation reads of a module, as text.
std::vector<std::string> module_rows(const hir::LoweredModule& m) {
  // A flag that is off still adds an empty string, which keeps each value at a fixed position;
  // otherwise rows of different meaning could line up. The text table enters by its size and by
  // whether its captures are complete.
  std::vector<std::string> out = {m.name, m.path, std::to_string(m.file.value), std::to_string(m.initialization_ordinal),
                                  m.is_entry ? "entry" : "", m.is_extern ? "extern" : "",
                                  std::to_string(m.text.size()), std::to_string(m.program.call_plans.size()),
                                  m.text.captures_complete() ? "complete" : ""};
  // Call plans are compared by their ids, in the order the container yields them.
  for (const auto& [id, plan] : m.program.call_plans) out.push_back("plan@" + std::to_string(id));
  return out;
}

// The second argument must come from a lowering without the graph: its operations, typed calls and
// operation ids are required to be empty, while the rest must equal the whole lowering.
void expect_same_products(const hir::LoweredUnit& whole, const hir::LoweredUnit& free) {
  EXPECT_TRUE(free.operations.empty());
  EXPECT_TRUE(free.typed_calls.empty());
  // This has to stop the helper on a mismatch, because the loop indexes both module lists with one
  // counter. ASSERT returns from the helper alone, so the calling test carries on with its next
  // comparison.
  ASSERT_EQ(whole.modules.size(), free.modules.size());
  for (size_t i = 0; i < whole.modules.size(); ++i) {
    EXPECT_EQ(module_rows(whole.modules[i]), module_rows(free.modules[i])) << whole.modules[i].name;
    EXPECT_TRUE(free.modules[i].operation_ids.empty());
  }
  EXPECT_EQ(whole.import_edges, free.import_edges);
  EXPECT_EQ(capture_rows(whole), capture_rows(free));
  EXPECT_EQ(whole.explicit_main_span(), free.explicit_main_span());
  EXPECT_EQ(whole.import_chains(), free.import_chains());
}

// Each case is one small program, given as file name to source, and goes through four lowerings:
// checked and compat, each with and without the graph.
TEST(GraphFree, TheProductsCodeGenerationReadsMatchTheWholeLowering) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
  };
  const std::vector<Case> cases = {
      {"closures in closures",
       {{"main.qrn",
         "function outer(k: int) -> int {\n  let add = (x: int) => (y: int) => x + y + k\n  add(1)(2)\n}\n"}}},
      {"namespace member and imports",
       {{"main.qrn", "import util\nlet f = (n: int) => util.twice(n)\nf(2)\n"},
        {"util.qrn", "export function twice(x: int) -> int { x * 2 }\n"}}},
      {"methods, records and templates",
       {{"main.qrn",
         "record P { x: int = 1 }\nimpl P {\n  function shifted(self) -> int { self.x + 1 }\n}\n"
         "let p = P { x: 2 }\nlet s = \"v {p.shifted()}\"\nexport function main(args: Array<string>, "
         "stdin: string) -> Result<int, string> {\n  Ok(0)\n}\n"}}},
      {"match, loops and nested functions",
       {{"main.qrn",
         "function f(xs: Array<int>) -> int {\n  let mut t = 0\n  for x in xs { t += x }\n"
         "  function g(y: int) -> int { y + t }\n  match t { case 0 => g(1)\n    case _ => g(t) }\n}\n"}}},
      // Modules met in an order other than their names' and files', each
      // with functions whose scope is wider than name and body, capturing
      // names of several types.
      {"modules out of name order",
       {{"main.qrn", "import zeta\nimport alpha\nlet k = zeta.z(1) + alpha.a(\"s\")\n"},
        {"zeta.qrn",
         "import mid\nlet base = 3\nlet word = \"w\"\nexport function z(x: int) -> int {\n"
         "  let f = (y: int) => x + y + base + mid.m(word)\n  f(x)\n}\n"
         "export function z2(s: string) -> int { mid.m(s + word) + base }\n"},
        {"alpha.qrn",
         "let flag = true\nlet scale = 2\nexport function a(t: string) -> int {\n"
         "  let g = (n: int) => if flag { n * scale } else { n }\n  g(1) + (() => if t == \"\" { 0 } else { 1 })()\n}\n"},
        {"mid.qrn", "let tail = \"!\"\nexport function m(s: string) -> int { if s == tail { 1 } else { 0 } }\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The unit is const, so all the lowerings below start from the same input.
    const Unit u = unit_of(c.files);
    hir::LoweredUnit whole = checked(u);
    hir::LoweredUnit free = take(graph_free(u));
    expect_same_products(whole, free);
    // Compat results are compared with each other and not with the checked ones, which also hold
    // captures.
    hir::LoweredUnit plain = compat(u);
    hir::LoweredUnit plain_free = take(lower_resolved_compat(u.resolve, Graph::Omitted));
    expect_same_products(plain, plain_free);
  }
}

// A capture filed under a function's whole statement finds the function
// starting there, in whichever module it is and whatever the order of the
// modules' names: lowered without the graph, as by the whole lowering.
TEST(GraphFree, CapturesUnderFunctionStatementsOfEveryModule) {
  // Zeta is imported before alpha, so the order of import differs from the order of names.
  Unit u = unit_of({{"main.qrn", "import zeta\nimport alpha\nlet k = zeta.z(1) + alpha.a(2)\n"},
                    {"zeta.qrn",
                     "let base = 3\nfunction h(x: int) -> int { x + base }\nexport function z(x: int) -> int { h(x) }\n"},
                    {"alpha.qrn",
                     "let flag = 4\nfunction g(x: int) -> int { x * flag }\nexport function a(x: int) -> int { g(x) }\n"}});
  // Without both imported modules the loop would file fewer captures than the count below expects.
  ASSERT_EQ(u.resolve.modules.size(), 3u);
  for (const resolve::ResolvedModule& m : u.resolve.modules) {
    if (m.name == "main") continue;
    for (const syntax::Stmt& item : m.program->items) {
      // Picks `h` in zeta and `g` in alpha. The exported functions are not matched here, which is
      // why the count below is 2 and not 4.
      if (!item.kind.is<syntax::StmtKind::Function>()) continue;
      hir::TypedCapture c;
      c.module = m.name;
      c.name = "wide";
      // The closure is the whole statement, from its first character to its end, rather than a
      // narrower span of name and body. The reference only has to lie inside it, so one character
      // after the start will do.
      c.closure_span = item.span;
      c.reference_span = diag::Span{m.file, item.span.lo + 1, item.span.lo + 2};
      c.declaration_span = diag::Span{m.file, 0, 1};
      c.semantic_type = u.checked.typed->types.leaf(hir::SemanticKind::Unknown);
      u.checked.typed->captures.push_back(c);
    }
  }
  // Both lowerings must follow the loop, since they read the captures it added to the unit.
  hir::LoweredUnit whole = checked(u);
  hir::LoweredUnit free = take(graph_free(u));
  const std::vector<std::string> rows = capture_rows(free);
  // Guards against an empty agreement: if both lowerings dropped the added captures, the
  // comparison below would still pass. The pattern matches the `module:name@` start of a row.
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const std::string& r) { return r.find(":wide@") != r.npos; }), 2);
  expect_same_products(whole, free);
}

// Requires the two modes to agree, not that a case is refused: if both lower a spoiled unit, that
// passes too.
TEST(GraphFree, RefusesExactlyAsTheWholeLowering) {
  struct Case {
    const char* name;
    std::string source;
    // Turns the unit into one the builder may refuse.
    std::function<void(Unit&)> spoil;
  };
  // Builds a spoiler that files a made-up capture `ghost` with the closure span lo..hi. The bounds
  // are captured by value because the returned lambda is stored in a case and runs after this call
  // has ended.
  auto capture = [](uint32_t lo, uint32_t hi) {
    return [lo, hi](Unit& u) {
      hir::TypedCapture stray;
      stray.module = "main";
      stray.name = "ghost";
      stray.closure_span = diag::Span{diag::FileId{0}, lo, hi};
      stray.reference_span = diag::Span{diag::FileId{0}, lo, lo + 1};
      stray.declaration_span = diag::Span{diag::FileId{0}, 0, 1};
      stray.semantic_type = u.checked.typed->types.leaf(hir::SemanticKind::Unknown);
      u.checked.typed->captures.push_back(stray);
    };
  };
  // The function statement covers 0..33 of these 44 characters. The closure 0..44 therefore starts
  // with the function but runs on over the `let`, while 1..20 starts one character too late to
  // share its start.
  const std::string function = "function f(k: int) -> int {\n  k\n}\nlet a = 1\n";
  const std::vector<Case> cases = {
      {"a capture under no closure", "let a = 1\n", capture(3, 7)},
      // The resolver's closure may be wider than name and body: the function
      // starting there is its parent.
      {"a closure wider than the function", function, capture(0, static_cast<uint32_t>(function.size()))},
      {"a closure starting inside the function", function, capture(1, 20)},
      {"a span past the text",
       "let x = 1\n",
       [](Unit& u) {
         // The value starts at 8, where the `1` stands, but the source has only 10 characters, so
         // just the end of the span is out of range.
         edit_tree(u, [](syntax::Program& tree) {
           tree.items[0].kind.get<syntax::StmtKind::Let>().value.span = diag::Span{diag::FileId{0}, 8, 4000};
         });
       }},
      {"a file the source map lacks", "let x = 1\n", [](Unit& u) { u.resolve.modules[0].file = diag::FileId{999}; }},
      {"a span past the text in a declaration never lowered",
       "type N = int\nlet x = 1\n",
       [](Unit& u) {
         edit_tree(u, [](syntax::Program& tree) { tree.items[0].span = diag::Span{diag::FileId{0}, 0, 4000}; });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh unit, because spoiling changes it in place and must come before every
    // lowering.
    Unit u = unit_of(c.source);
    c.spoil(u);
    EXPECT_EQ(outcome(lower_checked(u.resolve, u.checked)), outcome(graph_free(u)));
    // Compat is handed `u.resolve` alone, so a capture filed in the typed form is not part of its
    // input, whereas the changed file id is.
    EXPECT_EQ(outcome(lower_resolved_compat(u.resolve)), outcome(lower_resolved_compat(u.resolve, Graph::Omitted)));
  }
}

}  // namespace
}  // namespace quarn::lower
