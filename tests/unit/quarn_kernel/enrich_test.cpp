// The kernel's enrichment of the typed form: call targets from name
// resolution, and captures of names from outside a function or lambda.
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>

#include "memory_host.h"
#include "quarn_kernel/drive.h"
#include "quarn_kernel/enrich.h"

namespace quarn::kernel {
namespace {

using testing::MemoryHost;

const hir::TypedUnit& typed_unit_of(const KernelExecution& done) {
  static const hir::TypedUnit none;
  const auto* completed = std::get_if<Completed>(&done.outcome);
  if (!completed || !completed->unit->checked || !completed->unit->checked->typed) {
    ADD_FAILURE() << "no typed form";
    return none;
  }
  return *completed->unit->checked->typed;
}

KernelExecution run(MemoryHost& host) {
  return drive_checked(host, KernelRequest::checked("main.qrn", std::nullopt, syntax::LangVersion::V5_11, {}));
}

std::string text_at(std::string_view src, diag::Span s) { return std::string(src.substr(s.lo, s.hi - s.lo)); }

// A name node making reference `reference`, bound to record `declaration`.
resolve::NodeBinding bound(uint32_t declaration, uint32_t reference) {
  resolve::NodeBinding b;
  b.declaration = declaration;
  b.reference = reference;
  b.kind = resolve::BindingKind::Declaration;
  return b;
}

TEST(Enrichment, CallTargetsNameDeclarationsModuleMembersAndBuiltins) {
  const std::string main =
      "import util\nfunction f(x: int) -> int { x }\nlet a = f(1)\nlet b = util.g(2)\nprint(\"ready\")\n"
      "function outer() {\n  function local(n: int) -> int { n }\n  local(4)\n}\n";
  MemoryHost host;
  host.file("main.qrn", main);
  host.file("util.qrn", "export function g(y: int) -> int { y }\n");
  KernelExecution done = run(host);
  const hir::TypedUnit& typed = typed_unit_of(done);
  std::map<std::string, std::string> target_of_callee;
  for (const hir::TypedCall& c : typed.calls)
    if (typed.module_of(c) == "main")
      target_of_callee[text_at(main, c.callee_span)] = typed.target_identity_of(c).value_or("<none>");
  ASSERT_EQ(target_of_callee.size(), 4u);
  // The resolver records module and name for every declaration it targets.
  EXPECT_EQ(target_of_callee["f"], "main::f");
  EXPECT_EQ(target_of_callee["local"], "main::local");
  EXPECT_EQ(target_of_callee["util.g"], "util::g");
  EXPECT_EQ(target_of_callee["print"], "builtin::print");
}

// The resolver marks each call with its callee's reference; a callee of
// too many references to mark is found by span instead, to the same target.
TEST(Enrichment, MarkedAndSearchedCallsFindTheSameTargets) {
  std::string many = "y";
  for (int i = 0; i < 70; ++i) many += " + y";
  const std::string main = "function f(x: int) -> int { x }\nlet y = 1\nlet a = f(y)\nlet b = 2 |> f\n"
                           "let c = ((q: int) => q + y)(3)\nlet d = ((q: int) => q + " + many + " + f(y))(4)\n";
  MemoryHost host;
  host.file("main.qrn", main);
  KernelExecution done = run(host);
  const hir::TypedUnit& typed = typed_unit_of(done);
  std::vector<std::string> targets;
  for (const hir::TypedCall& c : typed.calls)
    targets.push_back(text_at(main, c.callee_span).substr(0, 12) + " -> " +
                      std::string(typed.target_identity_of(c).value_or("<none>")));
  EXPECT_EQ(targets, (std::vector<std::string>{"f -> main::f", "f -> main::f", "((q: int) => -> main::y",
                                               "((q: int) => -> main::y", "f -> main::f"}));
}

// One call with callee span 10..20 of file 0 and the given references.
std::optional<std::string> target_with(std::vector<resolve::ResolvedReferenceFact> references,
                                       hir::SemanticKind* callee_kind = nullptr) {
  resolve::ResolveOutput resolved;
  resolved.facts.references = std::move(references);
  // Each reference with a target is a name node bound to the one record,
  // whose typed node is the declaration below.
  resolve::ResolvedDeclarationFact record;
  record.span = diag::Span{diag::FileId{0}, 1, 5};
  resolved.facts.declarations.push_back(record);
  std::vector<resolve::NodeBinding>& bindings = resolved.modules.emplace_back().bindings;
  for (uint32_t i = 0; i < resolved.facts.references.size(); ++i)
    if (resolved.facts.references[i].target_file) bindings.push_back(bound(0, i));
  check::CheckOutput checked;
  checked.typed.emplace();
  hir::TypedCall call;
  call.callee_span = diag::Span{diag::FileId{0}, 10, 20};
  checked.typed->set_target_identity(call, "stale");
  checked.typed->calls.push_back(call);
  hir::TypedNode declared;
  declared.kind = hir::TypedNodeKind::Declaration;
  declared.span = diag::Span{diag::FileId{0}, 1, 5};
  declared.set_declaration(0);
  declared.semantic_type = checked.typed->types.leaf(hir::SemanticKind::Bytes);
  checked.typed->nodes.push_back(declared);
  enrich_typed_resolution_facts(resolved, checked);
  if (callee_kind) *callee_kind = checked.typed->types[checked.typed->calls[0].callee_type].kind;
  std::optional<std::string_view> identity = checked.typed->target_identity_of(checked.typed->calls[0]);
  return identity ? std::optional<std::string>(*identity) : std::nullopt;
}

resolve::ResolvedReferenceFact reference(std::string name, uint32_t lo, uint32_t hi) {
  resolve::ResolvedReferenceFact r;
  r.name = std::move(name);
  r.span = diag::Span{diag::FileId{0}, lo, hi};
  return r;
}

TEST(Enrichment, TheRightmostReferenceInTheCalleeDecides) {
  auto declared = reference("d", 12, 13);
  declared.target_module = "m";
  declared.target_file = diag::FileId{0};
  declared.target_span = diag::Span{diag::FileId{0}, 1, 5};
  auto member = reference("n", 14, 15);
  member.target_module = "m";
  member.target_name = "n";
  struct Case {
    std::vector<resolve::ResolvedReferenceFact> refs;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{reference("outside", 5, 12)}, std::nullopt},
      {{reference("a", 10, 12), reference("b", 15, 16), reference("c", 11, 19)}, "builtin::b"},
      {{reference("a", 15, 16), reference("b", 15, 18)}, "builtin::b"},
      {{reference("a", 15, 16), reference("b", 15, 16)}, "builtin::b"},
      // Found whatever the resolver's order; one that starts inside but runs
      // past the callee's end does not count.
      {{reference("b", 15, 16), reference("a", 12, 13)}, "builtin::b"},
      {{reference("a", 12, 13), reference("over", 18, 25), reference("b", 15, 17)}, "builtin::b"},
      {{declared}, "source:0:1:5"},
      {{declared, member}, "m::n"},
  };
  for (const Case& c : cases) EXPECT_EQ(target_with(c.refs), c.want) << ::testing::PrintToString(c.want);
  // A declaration target with a typed node of its record lends its type.
  hir::SemanticKind callee = hir::SemanticKind::Unknown;
  target_with({declared}, &callee);
  EXPECT_EQ(callee, hir::SemanticKind::Bytes);
}

// A call's callee type is that of the declaration its name is bound to: a
// function called from a body written before its block declares it, a
// namespace's member, and a local shadowing a module function of the same
// name, each told apart by its number of parameters.
TEST(Enrichment, CalleeTypesAreThoseOfTheBoundDeclarations) {
  const std::string main =
      "import util\nfunction h(a: int) -> int { a }\nfunction outer() -> int {\n"
      "  function first() -> int { later(1, 2, 3) }\n"
      "  function later(n: int, m: int, k: int) -> int { n }\n  let r = first()\n  let h = (a: int, b: int) => a\n"
      "  r + h(1, 2)\n}\nlet s = util.g(1, 2, 3, 4)\nlet t = h(5)\n";
  MemoryHost host;
  host.file("main.qrn", main);
  host.file("util.qrn", "export function g(a: int, b: int, c: int, d: int) -> int { a }\n");
  KernelExecution done = run(host);
  const hir::TypedUnit& typed = typed_unit_of(done);
  std::map<std::string, std::string> callee_of_call;
  for (const hir::TypedCall& c : typed.calls) {
    if (typed.module_of(c) != "main") continue;
    const hir::SemanticType& t = typed.types[c.callee_type];
    callee_of_call[text_at(main, c.call_span)] =
        std::string(hir::word(t.kind)) + "/" + std::to_string(t.items.size());
  }
  EXPECT_EQ(callee_of_call, (std::map<std::string, std::string>{{"first()", "function/0"},
                                                                {"later(1, 2, 3)", "function/3"},
                                                                {"h(1, 2)", "function/2"},
                                                                {"util.g(1, 2, 3, 4)", "function/4"},
                                                                {"h(5)", "function/1"}}));
}

// Per name the typed form of `host`'s unit logs in `main` ("name@start"),
// the record it carries ("name@start" of the record, " elsewhere" when the
// spans differ), or "none".
std::map<std::string, std::string> logged_name_records(MemoryHost& host, const std::string& main) {
  KernelExecution done = run(host);
  const auto* completed = std::get_if<Completed>(&done.outcome);
  std::map<std::string, std::string> record_of;
  EXPECT_TRUE(completed && completed->unit->checked && completed->unit->checked->typed);
  if (!completed || !completed->unit->checked || !completed->unit->checked->typed) return record_of;
  const resolve::NameResolutionFacts& facts = completed->unit->resolve.facts;
  const hir::TypedUnit& typed = *completed->unit->checked->typed;
  for (const hir::TypedNode& n : typed.nodes) {
    if (n.kind != hir::TypedNodeKind::Binding && n.kind != hir::TypedNodeKind::Declaration) continue;
    if (typed.module_of(n) != "main") continue;
    const std::string at = text_at(main, n.span) + "@" + std::to_string(n.span.lo);
    const uint32_t d = n.declaration();
    if (d == hir::TypedNode::kNoDeclaration) {
      record_of[at] = "none";
      continue;
    }
    if (d >= facts.declarations.size()) {
      record_of[at] = "out of range";
      continue;
    }
    const diag::Span& s = facts.declarations[d].span;
    record_of[at] = std::string(facts.declarations[d].name.view()) + "@" + std::to_string(s.lo) +
                    (s == n.span ? "" : " elsewhere");
  }
  return record_of;
}

// Every name the typed form logs carries the resolver's record of that very
// name, in each form a name is declared in: module-level and local
// functions and their parameters, impl methods (a method's name has none),
// lambda parameters, `let` and `const` names, and the names of binding and
// typed patterns in `match` arms, `for` loops and comprehensions. A name
// carrying none is one the resolver made no record of.
TEST(Enrichment, EveryLoggedNameCarriesItsOwnRecord) {
  const std::string main =
      "record P { x: int }\nimpl P {\n  function bump(self, k: int) -> int { self.x + k }\n}\n"
      "const C = 2\nlet a: int = 1\nlet b = 2\n"
      "function f(p: int, q: int) -> int {\n  let g = (u: int, v: int) => u + v + p\n"
      "  function inner(w: int) -> int { w + q }\n"
      "  let m = match p {\n    case 1 | 2 => 0\n    case n: int => n\n  }\n"
      "  let mut t = 0\n  for i in [1, 2] { t = t + i }\n  let ys = [for y in [1, 2] if y > 0 => y * 2]\n"
      "  g(m, inner(t))\n}\nlet r = f(a, b) + C + P { x: 1 }.bump(3)\n";
  MemoryHost host;
  host.file("main.qrn", main);
  const std::map<std::string, std::string> record_of = logged_name_records(host, main);
  size_t named = 0;
  for (const auto& [at, record] : record_of) {
    if (at.rfind("bump@", 0) == 0) {
      EXPECT_EQ(record, "none");
      continue;
    }
    EXPECT_EQ(record, at) << "the name at " << at;
    ++named;
  }
  // self k p q u v g w inner f m n t i ys y a b C r: none left out.
  EXPECT_EQ(named, 20u);
}

// Several methods of one impl, each with functions declared in its body,
// keep their parameters' records apart from those of the nested functions;
// a record pattern's named field in a `let` carries its name's as a plain
// or typed `let` name does, beside a field's shorthand (which has no node
// of its own, and which the typed form does not log).
TEST(Enrichment, MethodsNestedFunctionsAndDestructuredNamesCarryTheirRecords) {
  const std::string main =
      "record P { x: int }\nimpl P {\n"
      "  function one(self, a: int) -> int {\n"
      "    function twice(z: int) -> int { z * 2 }\n    twice(a) + self.x\n  }\n"
      "  function two(self, b: int, c: int) -> int {\n"
      "    function add(s: int, t: int) -> int { s + t }\n"
      "    let { x, y: renamed } = { x: b, y: c }\n    let w: int = renamed\n    add(x, w)\n  }\n}\n"
      "let r = P { x: 1 }.one(2) + P { x: 1 }.two(3, 4)\n";
  MemoryHost host;
  host.file("main.qrn", main);
  const std::map<std::string, std::string> record_of = logged_name_records(host, main);
  std::set<std::string> named;
  for (const auto& [at, record] : record_of) {
    const std::string name = at.substr(0, at.find('@'));
    if (name == "one" || name == "two") {
      EXPECT_EQ(record, "none") << "the method at " << at;
      continue;
    }
    EXPECT_EQ(record, at) << "the name at " << at;
    named.insert(name);
  }
  EXPECT_EQ(named, (std::set<std::string>{"self", "a", "twice", "z", "b", "c", "add", "s", "t", "renamed", "w", "r"}));
}

// Module-level names take the records made for the module's table before
// the walk, found in the order the items declare them: imports, whose
// records come first and are never declared by the walk, and a type between
// the values shift no name onto a neighbour's record.
TEST(Enrichment, ModuleLevelNamesCarryTheTablesRecords) {
  const std::string main =
      "import util\nimport other { h as k }\nlet a = util.g(1)\nrecord Q { y: int }\nconst B = 2\n"
      "let b = a + k(B)\nfunction f(x: int) -> int { x + b }\nlet c = util.g(f(3))\n";
  MemoryHost host;
  host.file("main.qrn", main);
  host.file("util.qrn", "export function g(a: int) -> int { a }\n");
  host.file("other.qrn", "export function h(a: int) -> int { a }\n");
  const std::map<std::string, std::string> record_of = logged_name_records(host, main);
  for (const char* name : {"a@", "B@", "b@", "f@", "c@", "x@"}) {
    auto it = record_of.lower_bound(name);
    ASSERT_TRUE(it != record_of.end() && it->first.rfind(name, 0) == 0) << name;
    EXPECT_EQ(it->second, it->first) << "the name at " << it->first;
  }
}

// The callee's declaration node is found by its record wherever it lies in
// the sorted nodes: in runs of (module, file) of any length, at the first, a
// middle or the last place of its run, and in a file whose nodes come in two
// runs.
TEST(Enrichment, CalleeDeclarationsAreFoundInRunsOfAnyLength) {
  struct Run {
    uint32_t module, file, length;
  };
  std::vector<Run> runs;
  const uint32_t lengths[] = {1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 31, 64, 65, 100};
  for (uint32_t i = 0; i < std::size(lengths); ++i) runs.push_back(Run{i, i, lengths[i]});
  const uint32_t shared = static_cast<uint32_t>(runs.size());
  runs.push_back(Run{shared, 3, 6});  // a second run of file 3, apart from its first
  runs.push_back(Run{shared + 1, 20, 1});
  for (size_t target = 0; target < runs.size(); ++target)
    for (uint32_t at : {0u, runs[target].length / 2, runs[target].length - 1}) {
      check::CheckOutput checked;
      checked.typed.emplace();
      hir::TypedUnit& typed = *checked.typed;
      const hir::SemanticTypeId plain = typed.types.leaf(hir::SemanticKind::Unknown);
      const hir::SemanticTypeId marked = typed.types.leaf(hir::SemanticKind::Bytes);
      // The second run of file 3 starts past its first: spans stay apart.
      auto start_of = [&](size_t r, uint32_t i) { return 100 + 10 * i + (r == runs.size() - 2 ? 5000 : 0); };
      uint32_t records = 0, wanted = 0;
      for (size_t r = 0; r < runs.size(); ++r)
        for (uint32_t i = 0; i < runs[r].length; ++i) {
          hir::TypedNode n;
          n.module = runs[r].module;
          n.kind = hir::TypedNodeKind::Declaration;
          n.span = diag::Span{diag::FileId{runs[r].file}, start_of(r, i), start_of(r, i) + 5};
          if (r == target && i == at) wanted = records;
          n.set_declaration(records++);
          n.semantic_type = r == target && i == at ? marked : plain;
          typed.nodes.push_back(n);
        }
      hir::TypedCall call;
      call.callee_span = diag::Span{diag::FileId{0}, 10, 20};
      typed.calls.push_back(call);
      auto ref = reference("d", 12, 13);
      ref.target_module = "m";
      ref.target_file = diag::FileId{runs[target].file};
      ref.target_span = diag::Span{diag::FileId{runs[target].file}, start_of(target, at), start_of(target, at) + 5};
      resolve::ResolveOutput resolved;
      resolved.facts.references.push_back(ref);
      resolved.facts.declarations.resize(records);
      resolved.modules.emplace_back().bindings.push_back(bound(wanted, 0));
      enrich_typed_resolution_facts(resolved, checked);
      EXPECT_EQ(typed.types[typed.calls[0].callee_type].kind, hir::SemanticKind::Bytes)
          << "run " << target << ", place " << at;
    }
}

// Names read inside a function and declared outside it are captures, found
// through the resolver's binding of each name, whatever order the reads come in: far apart,
// back and forth, the same one twice, at both ends of the file's
// declarations, and spans no declaration has.
TEST(Enrichment, CapturedDeclarationsAreFoundInAnyOrder) {
  constexpr uint32_t kDeclarations = 300;
  auto declaration_span = [](uint32_t i) { return diag::Span{diag::FileId{0}, 100 + 10 * i, 104 + 10 * i}; };
  std::vector<int64_t> targets = {0, 299, 150, 151, 149, 5, 5, 298, 0, 1, 299, 298, -1, 120, 7, 290, 40, 41, 39, 200};
  for (uint32_t x = 17, k = 0; k < 200; ++k) {
    x = x * 1103515245u + 12345u;
    targets.push_back((x >> 8) % kDeclarations);
  }
  for (int64_t t : {-2, 0, -3, 299}) targets.push_back(t);  // negative: a span between declarations
  resolve::ResolveOutput resolved;
  resolve::NameResolutionFacts& facts = resolved.facts;
  // One name node per reference; a target between declarations is bound to
  // none.
  resolved.modules.emplace_back().bindings.resize(targets.size());
  facts.scopes.push_back(resolve::ResolvedScopeFact{0, std::nullopt, diag::FileId{0}, {diag::FileId{0}, 0, 9000},
                                                    resolve::ScopeKind::Module});
  const diag::Span function_span{diag::FileId{0}, 5000, 9000};
  facts.scopes.push_back(resolve::ResolvedScopeFact{1, 0, diag::FileId{0}, function_span, resolve::ScopeKind::Function});
  check::CheckOutput checked;
  checked.typed.emplace();
  hir::TypedUnit& typed = *checked.typed;
  typed.module_names.push_back("main");
  for (uint32_t i = 0; i < kDeclarations; ++i) {
    resolve::ResolvedDeclarationFact d;
    d.name = "d" + std::to_string(i);
    d.file = diag::FileId{0};
    d.span = declaration_span(i);
    facts.declarations.push_back(d);
    hir::TypedNode n;
    n.kind = hir::TypedNodeKind::Declaration;
    n.span = d.span;
    n.set_declaration(i);
    n.semantic_type = typed.types.leaf(hir::SemanticKind::Bytes);
    typed.nodes.push_back(n);
  }
  std::vector<std::optional<diag::Span>> expected;
  for (size_t k = 0; k < targets.size(); ++k) {
    const int64_t t = targets[k];
    diag::Span target = t >= 0 ? declaration_span(static_cast<uint32_t>(t))
                               : diag::Span{diag::FileId{0}, 100 + 10 * static_cast<uint32_t>(-t) + 5,
                                            106 + 10 * static_cast<uint32_t>(-t)};
    auto r = reference("r", 6000 + 2 * static_cast<uint32_t>(k), 6001 + 2 * static_cast<uint32_t>(k));
    r.scope = 1;
    r.target_module = "main";
    r.target_file = diag::FileId{0};
    r.target_span = target;
    resolve::NodeBinding& binding = resolved.modules.back().bindings[k];
    binding.reference = static_cast<uint32_t>(facts.references.size());
    binding.kind = t >= 0 ? resolve::BindingKind::Declaration : resolve::BindingKind::Unbound;
    if (t >= 0) binding.declaration = static_cast<uint32_t>(t);
    facts.references.push_back(r);
    if (t >= 0) expected.push_back(target);
  }
  enrich_typed_resolution_facts(resolved, checked);
  ASSERT_EQ(typed.captures.size(), expected.size());
  for (size_t k = 0; k < expected.size(); ++k) {
    EXPECT_EQ(typed.captures[k].declaration_span, *expected[k]) << k;
    EXPECT_EQ(typed.captures[k].closure_span, function_span);
  }
}

TEST(Enrichment, LambdasCaptureOuterNamesOnly) {
  const std::string main =
      "function outer(a: int) {\n"
      "  let inner = (x) => x + a + a\n"
      "  let own = (y) => { let z = y\n  z }\n"
      "  inner\n"
      "}\n";
  MemoryHost host;
  host.file("main.qrn", main);
  KernelExecution done = run(host);
  const hir::TypedUnit& typed = typed_unit_of(done);
  std::vector<std::string> captured;
  for (const hir::TypedCapture& c : typed.captures)
    captured.push_back(c.name + "@" + std::to_string(c.reference_span.lo) + " in " + text_at(main, c.closure_span).substr(0, 6));
  // Two reads of `a` at two places: two captures; the second lambda reads
  // only its own names.
  ASSERT_EQ(captured.size(), 2u) << ::testing::PrintToString(captured);
  EXPECT_TRUE(captured[0].starts_with("a@")) << captured[0];
  EXPECT_TRUE(captured[1].starts_with("a@")) << captured[1];
  EXPECT_NE(captured[0], captured[1]);
}

}  // namespace
}  // namespace quarn::kernel
