// The checker over a resolved unit reads each identifier through the
// resolver's binding of its node; over a hand-built list it reads the name's
// text. Both must give the same diagnostics and the same typed nodes,
// whatever the shadowing, hoisting, patterns, closures, redeclarations and
// forward references of the module.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "check_support.h"
#include "quarn_check/resolved_input.h"
#include "quarn_check/unit.h"
#include "quarn_resolve/provider.h"
#include "quarn_resolve/resolve.h"

namespace quarn::check {
namespace {

using testing::Lines;

struct Outcome {
  Lines diagnostics;
  std::vector<std::tuple<uint32_t, uint32_t, std::string>> nodes;
};

Outcome outcome(const CheckOutput& out, std::string_view src) {
  Outcome o;
  o.diagnostics = testing::diag_lines(out.diagnostics, src);
  for (const TypedNode& n : out.nodes) o.nodes.emplace_back(n.span.lo, n.span.hi, display(n.ty));
  for (const TypedLocal& l : out.locals) o.nodes.emplace_back(l.span.lo, l.span.hi, l.name + ": " + display(l.ty));
  return o;
}

// The diagnostics of `src` as the entry module; the check through the
// resolver's bindings is compared with the one without them.
Lines checked_both_ways(const std::string& src) {
  resolve::InMemoryProvider files;
  files.add_file("main.qrn", src);
  resolve::ResolveOutput unit = resolve::resolve_with_version(files, "main.qrn", std::nullopt, syntax::LangVersion::V5_10);
  EXPECT_TRUE(unit.diagnostics.empty()) << src;
  EXPECT_EQ(unit.modules.size(), 1u);
  if (unit.modules.size() != 1) return {};
  const resolve::ResolvedModule& m = unit.modules[0];
  EXPECT_EQ(m.bindings.size(), m.program.node_count);
  const std::string_view text = unit.source_map.file(m.file).src();
  Outcome by_binding = outcome(check_unit(unit, syntax::LangVersion::V5_10, true), text);
  std::vector<UnitModule> by_text{UnitModule{m.name, std::nullopt, text, &m.program, true, false, m.imports}};
  Outcome by_name = outcome(check_unit_with_version(by_text, syntax::LangVersion::V5_10, true), text);
  EXPECT_EQ(by_binding.diagnostics, by_name.diagnostics) << src;
  EXPECT_EQ(by_binding.nodes, by_name.nodes) << src;
  return by_binding.diagnostics;
}

struct Case {
  const char* source;
  Lines diagnostics;
};

TEST(ResolvedNames, BindingsAndTextsAgree) {
  const Case cases[] = {
      // The inner `x` hides the outer one only inside its block.
      {"function f() -> int {\n  let x = \"s\"\n  let n = {\n    let x = 2\n    x + 1\n  }\n  x + n\n}\n",
       {"QRN5001 `x + n` `+` needs matching int, float, string, BigInt, or Decimal operands, found `string` and `int`"}},
      // A second `let` in the same scope takes over the name from there on.
      {"function f() -> int {\n  let x = 1\n  let y = x + 1\n  let x = \"a\"\n  x\n}\n",
       {"QRN5008 `x` `x` is already declared in this scope", "QRN5001 `x` expected `int`, found `string`"}},
      // A block's function is callable above its declaration; a parameter
      // of the same name hides it inside a lambda.
      {"function f() -> int {\n  let a = g(1)\n  let h = (g: string) => g\n  function g(n: int) -> int { n * 2 }\n  a + g(\"s\")\n}\n",
       {"QRN5001 `\"s\"` expected `int`, found `string`"}},
      // Only the `let mut` may be assigned.
      {"function f() {\n  let mut a = 1\n  let b = 2\n  a = 3\n  b = 4\n}\n",
       {"QRN5003 `b` `b` is immutable; declare it with `let mut`"}},
      // Loop and arm patterns bind for their bodies only.
      {"function f(xs: Array<int>) -> string {\n  let mut t = 0\n  for x in xs { t += x }\n  let x = \"s\"\n  match t {\n    case x if x > 0 => x\n    case _ => x\n  }\n}\n",
       {"QRN5001 `x` expected `string`, found `int`", "QRN5001 `match t {\n    case x if x > 0 => x\n    case _ => x\n  }` expected `string`, found `int | string`"}},
      // A name bound to a function keeps its parameter names and defaults.
      {"function add(a: int, b: int = 1) -> int { a + b }\nfunction f() -> int {\n  let g = add\n  g(b: \"2\", a: 1) + g(c: 1)\n}\n",
       {"QRN5001 `\"2\"` expected `int`, found `string`", "QRN5004 `c` no parameter named `c`", "QRN5004 `g(c: 1)` this call needs 1+ argument, found 0"}},
      // A module-level name read in a body above its declaration, and one
      // misspelt.
      {"function f() -> int { later + totl }\nlet later = 1\nlet total = 2\n",
       {"QRN5002 `totl` `totl` is not bound"}},
  };
  for (const Case& c : cases) EXPECT_EQ(checked_both_ways(c.source), c.diagnostics) << c.source;
}

}  // namespace
}  // namespace quarn::check
