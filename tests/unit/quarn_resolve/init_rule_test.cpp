// The initialisation-order rule: an imported module's initialisers may not
// read a binding of their own module that is initialised later.
#include <gtest/gtest.h>

#include "names_support.h"
#include "quarn_resolve/init_rule.h"

namespace quarn::resolve {
namespace {

using testing::diagnostics;
using testing::resolve_unit;
using Lines = std::vector<std::string>;

// "QRN3018 m:{position} the initializer of `{defined}` reaches `{read}`, ..."
std::string reaches(std::string_view position, std::string_view defined, std::string_view read) {
  // The `m:` prefix is fixed, so this fits only offences in m.qrn. `position` is where the read
  // stands, not the binding being defined, and a pattern that binds several names passes them
  // joined, as in `p, q`.
  return "QRN3018 m:" + std::string(position) + " the initializer of `" + std::string(defined) + "` reaches `" +
         std::string(read) + "`, whose initializer has not completed (v5.2 defines no partially initialized module binding)";
}

struct Case {
  const char* name;
  // Every snippet exports at least one name, because importing a module that exports nothing would
  // add a QRN3010 to the result.
  const char* module;  // m.qrn, imported by the entry
  // Compared as a whole list, so an empty one means no diagnostic of any kind from either module.
  Lines expected;
};

// The rows sort the places where a name can stand. Conditions, plain blocks, interpolations and
// the first comprehension iterable count as reads; function bodies, lambdas, if branches, match
// arms and later comprehension clauses do not. In `export let a = b + 1` the read follows 15
// characters, hence `1:16`.
TEST(InitRule, ImportedModules) {
  const Case cases[] = {
      {"a later let", "export let a = b + 1\nexport let b = 2\n", {reaches("1:16", "a", "b")}},
      {"constants never offend", "export let a = LIMIT\nconst LIMIT = 3\n", {}},
      {"an earlier binding", "export let b = 2\nexport let a = b + 1\n", {}},
      {"a later function", "export let a = compute()\nfunction compute() -> int { 1 }\n",
       {reaches("1:16", "a", "compute")}},
      {"an earlier function", "function compute() -> int { 1 }\nexport let a = compute()\n", {}},
      {"function bodies are delayed", "function compute() -> int { b }\nexport let b = 1\n", {}},
      {"one diagnostic per item", "export let a = b\nexport let c = b\nexport let b = 1\n",
       {reaches("1:16", "a", "b"), reaches("2:16", "c", "b")}},
      {"the first read only", "export let a = x + y\nexport let x = 1\nexport let y = 2\n",
       {reaches("1:16", "a", "x")}},
      {"every defined name", "function pair(v: int) -> Array<int> { [v, v] }\nlet [p, q] = pair(later)\nexport let later = 1\n",
       {reaches("2:19", "p, q", "later")}},
      {"its own binding", "export let a = a + 1\n", {reaches("1:16", "a", "a")}},
      {"only the condition of an if", "export let ready = true\nexport let a = if ready { later } else { 0 }\nexport let later = 1\n",
       {}},
      {"a later condition", "export let a = if later > 0 { 1 } else { 0 }\nexport let later = 1\n",
       {reaches("1:19", "a", "later")}},
      {"a block's own name shadows", "export let a = { let later = 1; later }\nexport let later = 2\n", {}},
      {"a block's local function shadows", "export let a = { function later() -> int { 1 }; later() }\nexport let later = 2\n",
       {}},
      {"a block reads before declaring", "export let a = { let c = later; c }\nexport let later = 2\n",
       {reaches("1:26", "a", "later")}},
      {"lambdas are delayed", "export let f = (x) => later\nexport let later = 1\n", {}},
      {"the first comprehension iterable", "export let xs = [for x in later => x]\nexport let later = [1]\n",
       {reaches("1:27", "xs", "later")}},
      {"later clauses are delayed",
       "export let ys = [[1]]\nexport let xs = [for x in ys for y in later => y]\nexport let later = [[1]]\n", {}},
      {"match arms are delayed", "export let a = match 1 {\n  case 1 => later\n  case _ => 0\n}\nexport let later = 1\n", {}},
      {"interpolations are read", "export let s = \"{later}\"\nexport let later = 1\n", {reaches("1:18", "s", "later")}},
      // Names bound by a nominal record pattern are module-level lets like
      // any other: read early, they offend, and they are named as defined.
      {"nominal record patterns",
       "export record Point { x: int, y: int }\nexport let a = x + 1\nlet Point { x, y } = origin\n"
       "export let origin = Point { x: 1, y: 2 }\n",
       {reaches("2:16", "a", "x"), reaches("3:22", "x, y", "origin")}},
  };
  for (const Case& c : cases) {
    ResolveOutput out = resolve_unit({{"m.qrn", c.module}, {"main.qrn", "import m\n"}});
    // EXPECT lets the remaining rows run after a failure, and the row's name tells which one
    // failed.
    EXPECT_EQ(diagnostics(out), c.expected) << c.name;
  }
}

// The same two lets as the table's first row, without `export`, give nothing here because they
// stand in main.qrn itself.
TEST(InitRule, TheEntryIsExempt) {
  ResolveOutput out = resolve_unit({{"main.qrn", "let a = b + 1\nlet b = 2\n"}});
  EXPECT_EQ(diagnostics(out), Lines{});
}

TEST(InitRule, RunsOnlyOnAUnitTheNameCheckLeftClean) {
  ResolveOutput out = resolve_unit(
      {{"m.qrn", "export let a = b\nexport let b = 1\nexport let b = 2\n"}, {"main.qrn", "import m\n"}});
  EXPECT_EQ(diagnostics(out),
            Lines{"QRN3008 m:3:12 `b` is already bound at this module's top level (first binding at byte 28)"});
}

// n is reported before m, which imports it. Exactly two diagnostics also shows that m's read of
// `n.c`, a binding of another module, does not offend.
TEST(InitRule, ModulesInTheirOrder) {
  ResolveOutput out = resolve_unit({{"n.qrn", "export let c = d\nexport let d = 1\n"},
                                    {"m.qrn", "import n\nexport let a = b\nexport let b = n.c\n"},
                                    {"main.qrn", "import m\n"}});
  ASSERT_EQ(out.diagnostics.size(), 2u);
  // `reaches` writes `m:` into its text, so the offence in n is checked by file instead.
  EXPECT_EQ(testing::file_name(out, out.diagnostics[0].primary.span.file), "n");
  EXPECT_EQ(diagnostics(out)[1], reaches("2:16", "a", "b"));
}

// Field keys with a subpattern (`e`), constructor names (`P`, `Some`), `_` and literals give no
// name; a shorthand field (`d`, `h`), a rest (`g`) and an annotated name (`j`) do.
TEST(InitRule, PatternNames) {
  const std::string src = "let [a, [b, a] | [a, c], { d, e: [f, ..g] }, P { h }, Some(i), _, 1, j: int] = x\n";
  ResolveOutput out = testing::hand_unit({{"main", src, true}});
  // A reference into the tree that `out` holds, so `out` has to outlive it.
  const auto& let = out.modules[0].program->items[0].kind.get<syntax::StmtKind::Let>();
  std::vector<std::string_view> names = init_rule::pattern_names(let.pattern, src);
  // Every alternative of an or-pattern gives its names.
  EXPECT_EQ(names, (std::vector<std::string_view>{"a", "b", "a", "a", "c", "d", "f", "g", "h", "i", "j"}));
}

}  // namespace
}  // namespace quarn::resolve
