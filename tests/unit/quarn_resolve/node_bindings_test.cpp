// The resolver's table of what each name node denotes: by node id, the kind
// of binding, the declaration record and the reference record, kept in step
// with the span-keyed facts.
#include <gtest/gtest.h>

#include "names_support.h"

namespace quarn::resolve {
namespace {

using testing::position;
using testing::resolve_unit;
using Lines = std::vector<std::string>;

std::string_view kind_text(BindingKind kind) {
  switch (kind) {
    case BindingKind::None: return "none";
    case BindingKind::Declaration: return "declaration";
    case BindingKind::Import: return "import";
    case BindingKind::Namespace: return "namespace";
    case BindingKind::Member: return "member";
    case BindingKind::Builtin: return "builtin";
    case BindingKind::Unbound: return "unbound";
    case BindingKind::Callee: return "callee";
  }
  return "?";
}

const ResolvedModule& module_named(const ResolveOutput& out, std::string_view name) {
  for (const ResolvedModule& m : out.modules)
    if (m.name == name) return m;
  ADD_FAILURE() << "no module " << name;
  return out.modules.front();
}

// "2:9 x declaration -> x let @1:5" per bound node, in node order.
Lines binding_lines(const ResolveOutput& out, std::string_view module) {
  const ResolvedModule& m = module_named(out, module);
  Lines v;
  for (const NodeBinding& b : m.bindings) {
    if (b.kind == BindingKind::None || b.kind == BindingKind::Callee) continue;
    const ResolvedReferenceFact& r = out.facts.references.at(b.reference);
    std::string line = position(out, r.span) + " " + std::string(r.name.view()) + " " + std::string(kind_text(b.kind));
    if (b.declaration != kNoFact) {
      const ResolvedDeclarationFact& d = out.facts.declarations.at(b.declaration);
      line += " -> " + std::string(d.name.view()) + " " + std::string(as_str(d.kind)) + " @" + position(out, d.span);
    }
    v.push_back(line);
  }
  return v;
}

TEST(NodeBindings, EachNameNodeNamesItsDeclaration) {
  ResolveOutput out = resolve_unit(
      {{"m.qrn", "export function render() -> int { 1 }\nexport type Config = { a: int }\n"},
       {"k.qrn", "export function render() -> int { 2 }\n"},
       {"main.qrn",
        "import m as ns\n"
        "import k { render as draw }\n"
        "let x = 1\n"
        "function f(p: int) -> int {\n"
        "  let x = p + draw()\n"
        "  x + ns.render() + print_me\n"
        "}\n"
        "let c: ns.Config = { a: x }\n"
        "let y = [1].map((q) => q + x)\n"}});
  ASSERT_EQ(testing::diagnostics(out), Lines{});
  // `int` is a builtin type; `print_me` denotes nothing.
  EXPECT_EQ(binding_lines(out, "main"),
            (Lines{"4:15 int builtin",
                   "4:23 int builtin",
                   "5:11 p declaration -> p parameter @4:12",
                   "5:15 draw import -> draw selected-import @2:22",
                   "6:3 x declaration -> x let @5:7",
                   "6:10 ns.render member -> render function @1:17",
                   "6:21 print_me unbound",
                   "8:11 ns.Config member -> Config type-alias @2:13",
                   "8:25 x declaration -> x let @3:5",
                   "9:24 q declaration -> q parameter @9:18",
                   "9:28 x declaration -> x let @3:5"}));
}

// Every reference record is made by exactly one node, and a node bound to a
// declaration or an import agrees with its reference's target.
TEST(NodeBindings, AgreeWithTheReferenceFacts) {
  ResolveOutput out = resolve_unit(
      {{"m.qrn", "export let v = 1\n"},
       {"k.qrn", "export let v = 1\nexport record R { a: int }\n"},
       {"main.qrn",
        "import m\nimport k { v, R }\n"
        "let mut n = v\n"
        "n = n + m.v\n"
        "function g(r: R) -> int {\n  match r {\n    case R { a } => a + n\n  }\n}\n"
        "let s = [for i in [1, 2] if i > n => i * 2]\n"
        // A call ahead of a nested function whose name a `let` takes first.
        "function h() -> int {\n  let a = g()\n  let g = 1\n  function g() -> int { 2 }\n  a + g\n}\n"}});
  ASSERT_EQ(testing::diagnostics(out), Lines{});
  std::vector<int> made(out.facts.references.size(), 0);
  for (const ResolvedModule& m : out.modules) {
    ASSERT_EQ(m.bindings.size(), m.program->node_count);
    for (const NodeBinding& b : m.bindings) {
      if (b.kind == BindingKind::None) {
        // Only a function statement's node holds anything there: where its
        // parameters' records start (for a function of none, where they
        // would).
        if (b.reference != NodeBinding::kNoReference) {
          EXPECT_LE(b.reference, out.facts.declarations.size());
        }
        continue;
      }
      if (b.kind == BindingKind::Callee) continue;  // a call repeats its callee's reference
      ASSERT_LT(b.reference, made.size());
      ++made[b.reference];
      const ResolvedReferenceFact& r = out.facts.references[b.reference];
      EXPECT_EQ(r.file, m.file);
      if (b.kind == BindingKind::Declaration || b.kind == BindingKind::Import || b.kind == BindingKind::Namespace ||
          (b.kind == BindingKind::Member && r.target_span)) {
        ASSERT_LT(b.declaration, out.facts.declarations.size());
        ASSERT_TRUE(r.target_span);
        EXPECT_EQ(out.facts.declarations[b.declaration].span, *r.target_span) << r.name.view();
      } else {
        EXPECT_EQ(b.declaration, kNoFact);
      }
    }
  }
  for (size_t i = 0; i < made.size(); ++i) EXPECT_EQ(made[i], 1) << out.facts.references[i].name.view();
}

// A block's functions are in scope from the block's start: a body may call
// one declared further down, and a name read before a nested function of
// that name is declared means the nested function, not an outer binding.
// They are not in scope outside their block.
TEST(NodeBindings, NestedFunctionsAreInScopeThroughoutTheirBlock) {
  ResolveOutput out = resolve_unit({{"main.qrn",
                                     "let helper = 1\n"
                                     "function outer(k: int) -> bool {\n"
                                     "  let seen = helper\n"
                                     "  function isEven(n: int) -> bool { if n == 0 { true } else { isOdd(n - 1) } }\n"
                                     "  function isOdd(n: int) -> bool { if n == 0 { false } else { isEven(n - 1) } }\n"
                                     "  function helper() -> int { { function inner() -> int { k } } }\n"
                                     "  isOdd(k)\n"
                                     "}\n"
                                     "let after = isOdd\n"}});
  ASSERT_EQ(testing::diagnostics(out), Lines{});
  EXPECT_EQ(binding_lines(out, "main"),
            (Lines{"2:19 int builtin",
                   "2:27 bool builtin",
                   "3:14 helper declaration -> helper function @6:12",
                   "4:22 int builtin",
                   "4:30 bool builtin",
                   "4:40 n declaration -> n parameter @4:19",
                   "4:63 isOdd declaration -> isOdd function @5:12",
                   "4:69 n declaration -> n parameter @4:19",
                   "5:21 int builtin",
                   "5:29 bool builtin",
                   "5:39 n declaration -> n parameter @5:18",
                   "5:63 isEven declaration -> isEven function @4:12",
                   "5:70 n declaration -> n parameter @5:18",
                   "6:24 int builtin",
                   "6:52 int builtin",
                   "6:58 k declaration -> k parameter @2:16",
                   "7:3 isOdd declaration -> isOdd function @5:12",
                   "7:9 k declaration -> k parameter @2:16",
                   "9:13 isOdd unbound"}));
}

// A name nothing declares or imports is a builtin only where the language
// provides it in that position, and a declaration of the module or a local
// of the same name hides the builtin.
TEST(NodeBindings, BuiltinNamesAreToldFromNamesThatDenoteNothing) {
  ResolveOutput out = resolve_unit({{"main.qrn",
                                     "type Set = int\n"
                                     "function f(xs: Array<int>, s: Set) -> Option<string> {\n"
                                     "  let a = toInt(\"1\")\n"
                                     "  let b = Math.abs(-1) + toIntt(\"2\")\n"
                                     "  let toFloat = 3\n"
                                     "  print(toFloat)\n"
                                     "  let c: Strng = Some(None)\n"
                                     "  let d: print = Ok(Err)\n"
                                     "  let e = int\n"
                                     "  None\n"
                                     "}\n"}});
  EXPECT_EQ(binding_lines(out, "main"),
            (Lines{"1:12 int builtin",
                   "2:22 int builtin",
                   "2:16 Array builtin",
                   "2:31 Set declaration -> Set type-alias @1:6",
                   "2:46 string builtin",
                   "2:39 Option builtin",
                   "3:11 toInt builtin",
                   "4:11 Math builtin",
                   "4:26 toIntt unbound",
                   "6:3 print builtin",
                   "6:9 toFloat declaration -> toFloat let @5:7",
                   "7:10 Strng unbound",
                   "7:18 Some builtin",
                   "7:23 None builtin",
                   "8:10 print unbound",
                   "8:18 Ok builtin",
                   "8:21 Err builtin",
                   "9:11 int unbound",
                   "10:3 None builtin"}));
}

// A call (or a pipe's stage) names the rightmost reference inside its
// callee: the callee's own name, a namespace member, a method's receiver, or
// the last name of a callee that is itself an expression. A comprehension's
// pattern type is walked after its iterator, so its callee's references do
// not ascend and are searched whole.
TEST(NodeBindings, ACallNamesTheRightmostReferenceInsideItsCallee) {
  ResolveOutput out = resolve_unit(
      {{"m.qrn", "export function g(x: int) -> int { x }\n"},
       {"main.qrn",
        "import m as ns\n"
        "function f(a: int) -> (int) -> int { (b: int) => a + b }\n"
        "let y = 2\n"
        "let xs = [1, 2]\n"
        "let r1 = f(y)(y)\n"
        "let r2 = ns.g(y)\n"
        "let r3 = ((q: int) => q + y)(1)\n"
        "let r4 = xs.map((v) => v)\n"
        "let r5 = 1 |> f\n"
        "let r6 = y |> ns.g()\n"
        "let r7 = [for i: int in xs => i].map((v) => v)\n"
        "let r8 = (1)(2)\n"}});
  ASSERT_EQ(testing::diagnostics(out), Lines{});
  const ResolvedModule& m = module_named(out, "main");
  Lines callees;
  for (const NodeBinding& b : m.bindings) {
    if (b.kind != BindingKind::Callee) continue;
    const ResolvedReferenceFact& r = out.facts.references.at(b.reference);
    // The call is bound where its callee's name is: to the record that
    // name targets, none for a builtin.
    if (b.declaration == kNoFact) EXPECT_FALSE(r.target_span && r.target_module == "main") << r.name.view();
    else EXPECT_EQ(out.facts.declarations.at(b.declaration).span, r.target_span) << r.name.view();
    callees.push_back(position(out, r.span) + " " + std::string(r.name.view()));
  }
  // By node, so an inner call before the call around it: `f(y)(y)` names
  // the `y` inside `f(y)`, and a pipe names what its stage's call names.
  // `(1)(2)` names nothing and stays unmarked.
  EXPECT_EQ(callees, (Lines{"5:10 f", "5:12 y", "6:13 ns.g", "7:27 y", "8:10 xs", "9:15 f", "10:18 ns.g",
                            "10:18 ns.g", "11:31 i"}));
}

TEST(NodeBindings, ANamespaceUsedAsAValueIsBoundToItsImport) {
  ResolveOutput out = resolve_unit({{"m.qrn", "export let v = 1\n"}, {"main.qrn", "import m as ns\nlet x = ns\n"}});
  EXPECT_EQ(binding_lines(out, "main"), Lines{"2:9 ns namespace -> ns namespace-import @1:13"});
}

}  // namespace
}  // namespace quarn::resolve
