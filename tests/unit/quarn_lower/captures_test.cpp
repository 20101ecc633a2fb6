// Closure captures in checked lowering: derived from the name facts, one
// per enclosing closure, merged with the checker's, filed into the text
// tables, and turned into capture bindings under their closures.
#include <gtest/gtest.h>

#include "lower_support.h"
#include "quarn_lower/inputs.h"

namespace quarn::lower {
namespace {

using namespace testing;

std::vector<std::string> captures_of(const hir::LoweredUnit& unit) {
  std::vector<std::string> out;
  for (const hir::TypedCapture& c : unit.typed_captures)
    out.push_back(c.name + "@" + std::to_string(c.closure_span.lo) + ":" + std::to_string(c.reference_span.lo));
  return out;
}

TEST(Captures, OnePerEnclosingClosureThatLacksTheDeclaration) {
  const std::string src =
      "function outer(k: int) -> int {\n"
      "  let add = (x: int) => (y: int) => x + y + k\n"
      "  add(1)(2)\n"
      "}\n";
  Unit u = unit_of(src);
  hir::LoweredUnit lowered = checked(u);
  const uint32_t outer_lambda = src.find("(x: int)");
  const uint32_t inner_lambda = src.find("(y: int)");
  const uint32_t x = src.find("x + y");
  const uint32_t y = src.find("y + k");
  const uint32_t k = src.find("k\n");
  // `k` is read inside both lambdas and declared outside both: two captures.
  // `x` is declared by the outer lambda: captured by the inner one only.
  std::vector<std::string> want = {
      "k@" + std::to_string(outer_lambda) + ":" + std::to_string(k),
      "k@" + std::to_string(inner_lambda) + ":" + std::to_string(k),
      "x@" + std::to_string(inner_lambda) + ":" + std::to_string(x),
  };
  std::vector<std::string> got = captures_of(lowered);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want) << "y at " << y;

  // Each capture is a binding under its lambda, in no operand list, filed
  // after every other operation of the module.
  const std::vector<hir::OperationId>& pushed = lowered.modules[0].operation_ids;
  ASSERT_GE(pushed.size(), 3u);
  for (size_t i = pushed.size() - 3; i < pushed.size(); ++i)
    EXPECT_TRUE(lowered.render(pushed[i]).ends_with(":Binding:capture")) << lowered.render(pushed[i]);
  const hir::LoweredOperation* capture = find(lowered, x, "Binding:capture");
  ASSERT_TRUE(capture && lowered.parent(*capture) && lowered.binding(*capture));
  EXPECT_EQ(lowered.render(*lowered.parent(*capture)), "op:main:0:" + std::to_string(inner_lambda) + ":" +
                                                  std::to_string(src.find(" + k") + 4) + ":Expression:lambda");
  EXPECT_EQ(lowered.binding(*capture)->storage, hir::LoweredStorage::Captured);
  EXPECT_EQ(lowered.binding(*capture)->declaration_identity,
            "source:0:" + std::to_string(outer_lambda + 1) + ":" + std::to_string(outer_lambda + 2));
  for (const hir::LoweredOperation& op : lowered.operations)
    for (const hir::OperationId& operand : lowered.operands(op)) EXPECT_NE(operand.word(), "capture");

  // The text table answers by body span: the inner lambda's body captures
  // `x` and `k`, in the order they were filed (by reference position).
  const hir::emission::LoweredText& text = lowered.modules[0].text;
  EXPECT_TRUE(text.captures_complete());
  const diag::Span inner_body{diag::FileId{0}, static_cast<uint32_t>(src.find("x + y")),
                              static_cast<uint32_t>(src.find(" + k") + 4)};
  auto names = text.captures_for_body(inner_body);
  ASSERT_TRUE(names);
  EXPECT_EQ(std::vector<std::string>(names->begin(), names->end()), (std::vector<std::string>{"x", "k"}));

  // Compat: the same operations minus the capture bindings, no captures
  // filed and none known.
  hir::LoweredUnit plain = compat(u);
  std::vector<std::string> without;
  for (const std::string& id : sorted_ids(lowered))
    if (!id.ends_with(":Binding:capture")) without.push_back(id);
  EXPECT_EQ(sorted_ids(plain), without);
  EXPECT_TRUE(plain.typed_captures.empty());
  EXPECT_FALSE(plain.modules[0].text.captures_for_body(inner_body));
}

// Captures are listed by module name, then closure, reference and name,
// whatever order they were found in: the entry module's file comes first
// but its name sorts last, a reference inside two closures is met
// innermost first, and a recorded capture filed before the derived ones
// differs from one only in its name. Each body's list in the text table
// follows that order, with or without the operation graph.
TEST(Captures, ListedByModuleClosureReferenceAndName) {
  const std::string src =
      "import alpha\n"
      "function outer(k: int) -> int {\n"
      "  let add = (x: int) => (y: int) => x + y + k\n"
      "  add(1)(2)\n"
      "}\n";
  const std::string alpha = "export function twice(k: int) -> int {\n  let g = () => k * 2\n  g()\n}\n";
  Unit u = unit_of({{"main.qrn", src}, {"alpha.qrn", alpha}});
  const uint32_t outer_lambda = src.find("(x: int)"), inner_lambda = src.find("(y: int)");
  const uint32_t x = src.find("x + y"), k = src.find("k\n  add"), end = k + 1;
  {
    const hir::LoweredUnit first = checked(u);
    const hir::TypedCapture* k_outer = nullptr;
    for (const hir::TypedCapture& c : first.typed_captures)
      if (c.name == "k" && c.closure_span.lo == outer_lambda) k_outer = &c;
    ASSERT_TRUE(k_outer);
    hir::TypedCapture recorded = *k_outer;
    recorded.name = "z";
    u.checked.typed->captures.insert(u.checked.typed->captures.begin(), recorded);
  }
  auto at = [](uint32_t lo) { return std::to_string(lo); };
  const uint32_t g = alpha.find("() =>"), alpha_k = alpha.find("k * 2");
  const std::vector<std::string> want = {
      "alpha:k@" + at(g) + ":" + at(alpha_k),
      "main:k@" + at(outer_lambda) + ":" + at(k),
      "main:z@" + at(outer_lambda) + ":" + at(k),
      "main:x@" + at(inner_lambda) + ":" + at(x),
      "main:k@" + at(inner_lambda) + ":" + at(k),
  };
  for (Graph graph : {Graph::Built, Graph::Omitted}) {
    SCOPED_TRACE(graph == Graph::Built ? "built" : "omitted");
    hir::LoweredUnit lowered = take(lower_checked(u.resolve, u.checked, graph));
    std::vector<std::string> got;
    for (const hir::TypedCapture& c : lowered.typed_captures)
      got.push_back(c.module + ":" + c.name + "@" + at(c.closure_span.lo) + ":" + at(c.reference_span.lo));
    EXPECT_EQ(got, want);
    const hir::LoweredModule* main = nullptr;
    for (const hir::LoweredModule& m : lowered.modules)
      if (m.name == "main") main = &m;
    ASSERT_TRUE(main);
    auto names = [&](uint32_t lo) -> std::vector<std::string> {
      auto found = main->text.captures_for_body(diag::Span{diag::FileId{0}, lo, end});
      if (!found) return {"(none)"};
      return {found->begin(), found->end()};
    };
    EXPECT_EQ(names(inner_lambda), (std::vector<std::string>{"k", "z"}));  // the outer lambda's body
    EXPECT_EQ(names(x), (std::vector<std::string>{"x", "k"}));
  }
}

TEST(Captures, ANamespaceMemberCapturesItsFirstSegment) {
  const std::string src = "import util\nlet f = (n: int) => util.twice(n)\n";
  Unit u = unit_of({{"main.qrn", src}, {"util.qrn", "export function twice(x: int) -> int { x * 2 }\n"}});
  hir::LoweredUnit lowered = checked(u);
  const hir::TypedCapture* found = nullptr;
  for (const hir::TypedCapture& c : lowered.typed_captures)
    if (c.name == "util") found = &c;
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->ambient);
  EXPECT_EQ(lowered.typed->types[found->semantic_type].kind, hir::SemanticKind::Unknown);
  EXPECT_EQ(found->closure_span.lo, src.find("(n: int)"));
  // The call's target is the imported function.
  const hir::LoweredOperation* call = find(lowered, src.find("util.twice"), "Expression:call");
  ASSERT_TRUE(call && call->call);
  EXPECT_EQ(lowered.typed->target_identity_of(lowered.typed_calls[*call->call]), "util::twice");
}

// Reads of one top-level name from blocks inside and outside closures, and
// a module namespace read outside a closure before one inside: only the
// reads under a function or lambda are captured, whether or not the unit is
// lowered with its operation graph.
TEST(Captures, OnlyReadsUnderAClosureAreCaptured) {
  const std::string src =
      "import util\n"
      "let k = 1\n"
      "let a = { let j = k + 1\n  util.twice(j) }\n"
      "function f() -> int { { k + 2 } }\n"
      "let g = () => { { util.twice(k + 3) } }\n"
      "let b = { k + 4 }\n";
  Unit u = unit_of({{"main.qrn", src}, {"util.qrn", "export function twice(x: int) -> int { x * 2 }\n"}});
  auto at = [&](std::string_view text) { return std::to_string(src.find(text)); };
  std::vector<std::string> want = {"k@" + at("k + 2"), "k@" + at("k + 3"), "util@" + at("twice(k")};
  std::sort(want.begin(), want.end());
  for (Graph graph : {Graph::Built, Graph::Omitted}) {
    hir::LoweredUnit lowered = take(lower_checked(u.resolve, u.checked, graph));
    std::vector<std::string> got;
    for (const hir::TypedCapture& c : lowered.typed_captures) {
      got.push_back(c.name + "@" + std::to_string(c.reference_span.lo));
      EXPECT_EQ(c.ambient, c.name == "util") << c.name;
      if (c.name == "util") {
        EXPECT_EQ(lowered.typed->types[c.semantic_type].kind, hir::SemanticKind::Unknown);
      }
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << (graph == Graph::Built ? "with the graph" : "without the graph");
  }
}

// A read is captured by each closure between it and its declaration, and
// by none when the two share their nearest closure, however many blocks lie
// between them. Each capture: its name, the text its closure starts with
// (a function's name, a lambda's parameters) and its reference, as text
// with the name's offset in it.
TEST(Captures, ByEveryClosureBetweenTheReadAndItsDeclaration) {
  struct Want {
    std::string name, closure, reference;
    size_t offset;
  };
  struct Case {
    std::string src;
    std::vector<Want> want;
  };
  const std::vector<Case> cases = {
      // Blocks inside one function: parameters and lets read from deeper
      // blocks are its own.
      {"function f(n: int) -> int {\n"
       "  let m = n + 1\n"
       "  let r = if m > 2 { let q = m * n\n    q + m } else { n }\n"
       "  r\n"
       "}\n",
       {}},
      // A lambda in a block of a function: the block's and the function's
      // names are captured by the lambda, a top-level one by both.
      {"const K = 5\n"
       "function f(n: int) -> int {\n"
       "  let m = n + 1\n"
       "  if m > 2 {\n"
       "    let g = (z: int) => z + m + n + K\n"
       "    g(1)\n"
       "  } else { K }\n"
       "}\n",
       {{"m", "(z: int)", "+ m +", 2},
        {"n", "(z: int)", "+ n +", 2},
        {"K", "(z: int)", "+ K\n", 2},
        {"K", "f(n: int)", "+ K\n", 2},
        {"K", "f(n: int)", "{ K }", 2}}},
      // Lambdas two deep: the inner one captures what the outer one's block
      // declares, and each captures the function's parameter.
      {"function f(n: int) -> int {\n"
       "  let g = (a: int) => {\n"
       "    let b = a + n\n"
       "    let h = (c: int) => b + c + a + n\n"
       "    h(b)\n"
       "  }\n"
       "  g(1)\n"
       "}\n",
       {{"n", "(a: int)", "a + n\n", 4},
        {"b", "(c: int)", "b + c", 0},
        {"a", "(c: int)", "+ a +", 2},
        {"n", "(c: int)", "+ a + n", 6},
        {"n", "(a: int)", "+ a + n", 6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    Unit u = unit_of(c.src);
    std::vector<std::string> want;
    for (const Want& w : c.want) {
      ASSERT_NE(c.src.find(w.closure), std::string::npos) << w.closure;
      ASSERT_NE(c.src.find(w.reference), std::string::npos) << w.reference;
      want.push_back(w.name + "@" + std::to_string(c.src.find(w.closure)) + ":" +
                     std::to_string(c.src.find(w.reference) + w.offset));
    }
    std::sort(want.begin(), want.end());
    for (Graph graph : {Graph::Built, Graph::Omitted}) {
      std::vector<std::string> got = captures_of(take(lower_checked(u.resolve, u.checked, graph)));
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, want) << (graph == Graph::Built ? "with the graph" : "without the graph");
    }
  }
}

TEST(Captures, ACaptureTheCheckerRecordedIsListedOnce) {
  const std::string src = "function f(k: int) -> int {\n  let g = () => k\n  g()\n}\n";
  Unit u = unit_of(src);
  hir::LoweredUnit first = checked(u);
  ASSERT_EQ(first.typed_captures.size(), 1u);
  // The same capture already in the typed form (as enrichment files it)
  // with another type and ambience: still one.
  hir::TypedCapture again = first.typed_captures[0];
  again.ambient = !again.ambient;
  again.module = "elsewhere";
  u.checked.typed->captures.push_back(again);
  hir::LoweredUnit second = checked(u);
  EXPECT_EQ(second.typed_captures.size(), 1u);
}

TEST(Captures, WithoutAClosureParentLoweringStops) {
  Unit u = unit_of("let a = 1\n");
  hir::TypedCapture stray;
  stray.module = "main";
  stray.name = "ghost";
  stray.closure_span = diag::Span{diag::FileId{0}, 3, 7};
  stray.reference_span = diag::Span{diag::FileId{0}, 4, 5};
  stray.declaration_span = diag::Span{diag::FileId{0}, 0, 1};
  stray.semantic_type = u.checked.typed->types.leaf(hir::SemanticKind::Unknown);
  u.checked.typed->captures.push_back(stray);
  Lowered lowered = lower_checked(u.resolve, u.checked);
  ASSERT_TRUE(std::holds_alternative<LowerError>(lowered));
  EXPECT_EQ(display(std::get<LowerError>(lowered)), "capture `ghost` in module `main` has no lowered closure parent at 3..7");
}

}  // namespace
}  // namespace quarn::lower

namespace quarn::lower {
namespace {

resolve::ResolvedReferenceFact reference(std::string_view name, uint32_t lo, uint32_t hi, uint32_t file = 0) {
  resolve::ResolvedReferenceFact r;
  r.name = name;
  r.file = diag::FileId{file};
  r.span = diag::Span{diag::FileId{file}, lo, hi};
  return r;
}

TEST(CallTargets, TheNameStartingLastThenEndingLastThenComingLast) {
  resolve::NameResolutionFacts facts;
  facts.references = {reference("a", 10, 20), reference("b", 14, 16), reference("c", 14, 18),
                      reference("d", 14, 18), reference("e", 12, 30), reference("f", 15, 17, 1)};
  const NameFacts names(facts);
  const diag::Span callee{diag::FileId{0}, 10, 20};
  const resolve::ResolvedReferenceFact* chosen = names.last_reference_inside(callee);
  ASSERT_TRUE(chosen);
  // b, c and d start last; c and d end last; d comes later. `e` ends past
  // the callee and `f` lies in another file.
  EXPECT_EQ(chosen->name.view(), "d");
  EXPECT_EQ(reference_identity(*chosen), "builtin::d");
  EXPECT_FALSE(names.last_reference_inside(diag::Span{diag::FileId{0}, 0, 9}));
  EXPECT_FALSE(NameFacts(resolve::NameResolutionFacts{}).last_reference_inside(callee));
  // The first fact of an exact span is the one a name takes.
  EXPECT_EQ(names.reference_at(diag::Span{diag::FileId{0}, 14, 18}, syntax::kNoNode)->name.view(), "c");
}

TEST(CallTargets, IdentitiesByWhatTheFactKnows) {
  resolve::ResolvedReferenceFact r = reference("x", 0, 1);
  r.target_module = "std.json";
  r.target_name = "parse";
  EXPECT_EQ(reference_identity(r), "std.json::parse");
  resolve::ResolvedReferenceFact local = reference("y", 0, 1);
  local.target_file = diag::FileId{2};
  local.target_span = diag::Span{diag::FileId{2}, 5, 6};
  EXPECT_EQ(reference_identity(local), "source:2:5:6");
}

TEST(CallTargets, AStandardLibraryIdentityIsTheRuntimeLeaf) {
  const std::string src = "import std.math\nlet a = math.abs(1.5)\n";
  Unit u = unit_of(src);
  hir::LoweredUnit lowered = checked(u);
  const hir::LoweredOperation* call = find(lowered, src.find("math.abs"), "Expression:call");
  ASSERT_TRUE(call && call->runtime_leaf);
  EXPECT_TRUE(call->runtime_leaf->starts_with("std.")) << *call->runtime_leaf;
}

}  // namespace
}  // namespace quarn::lower

namespace quarn::lower {
namespace {

// Whether a scope lies in a function or lambda, as capture derivation asks
// it: settled for a parent listed before its child, and walked up the
// chain when the parent comes later, names a scope the facts lack, or the
// links loop.
TEST(ScopesWithinClosures, EveryScopeWhereverItsParentIsListed) {
  using K = resolve::ScopeKind;
  struct Scope {
    uint32_t id;
    std::optional<uint32_t> parent;
    K kind;
  };
  struct Case {
    const char* name;
    std::vector<Scope> scopes;  // all in file 0, in the order listed
    std::vector<bool> within;   // per scope, in the same order
  };
  const std::vector<Case> cases = {
      {"parents first",
       {{0, std::nullopt, K::Module}, {1, 0, K::Function}, {2, 1, K::Block}, {3, 0, K::Block}, {4, 3, K::Lambda},
        {5, 4, K::Pattern}},
       {false, true, true, false, true, true}},
      {"children first",
       {{3, 2, K::Block}, {2, 1, K::Block}, {1, 0, K::Lambda}, {4, 0, K::Block}, {0, std::nullopt, K::Module}},
       {true, true, true, false, false}},
      {"a parent the facts lack", {{0, std::nullopt, K::Module}, {1, 7, K::Block}, {2, 1, K::Block}}, {false, false, false}},
      {"a loop of blocks", {{0, 1, K::Block}, {1, 0, K::Block}, {2, 1, K::Function}}, {false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resolve::NameResolutionFacts facts;
    for (const Scope& s : c.scopes)
      facts.scopes.push_back(resolve::ResolvedScopeFact{s.id, s.parent, diag::FileId{0}, diag::Span{}, s.kind});
    // Asked after the links are made, as derivation asks, and on a fresh
    // copy before them, so both ways of settling a scope are compared.
    const NameFacts linked(facts);
    linked.scope_links();
    for (size_t i = 0; i < c.scopes.size(); ++i) {
      EXPECT_EQ(linked.within_closure(diag::FileId{0}, c.scopes[i].id), c.within[i]) << "scope " << c.scopes[i].id;
      EXPECT_EQ(NameFacts(facts).within_closure(diag::FileId{0}, c.scopes[i].id), c.within[i])
          << "scope " << c.scopes[i].id << " asked first";
    }
  }
}

}  // namespace
}  // namespace quarn::lower
