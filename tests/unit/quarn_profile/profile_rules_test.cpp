// The usage-profile rules: the vocabulary tied to its published table, the
// syntax walk and the typed pass on small units, the type denials, and the
// removal of duplicate rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "quarn_check/resolved_input.h"
#include "quarn_check/unit.h"
#include "quarn_profile/profile_check.h"
#include "quarn_profile/profile_rules.h"
#include "quarn_hir/typed_unit.h"
#include "quarn_resolve/provider.h"
#include "quarn_resolve/resolve.h"

namespace quarn::profile {
namespace {

// ---------------------------------------------------------------- the vocabulary

// The rule vocabulary as the profiles publish it: (rule id, profile,
// message). The table is the one source the code reads; this list is the
// published one, written out again so that a drift shows.
TEST(ProfileVocabulary, FindingsMatchThePublishedRules) {
  using P = CheckProfile;
  // One rule id may carry several messages, so the triple is the key and not the id. A `{}` stands
  // for the value that `finding` inserts; the table is compared with the placeholder still in
  // place.
  const std::set<std::tuple<std::string, P, std::string>> published = {
      {"agent-pack/no-assert", P::AgentPack, "`assert` is not allowed by profile `agent-pack`"},
      {"agent-pack/no-composition", P::AgentPack, "function composition is not allowed by profile `{}`"},
      {"test-profile/no-composition", P::TestProfile, "function composition is not allowed by profile `{}`"},
      {"agent-pack/no-test-framework", P::AgentPack, "test-framework APIs are not allowed by profile `{}`"},
      {"test-profile/no-test-framework", P::TestProfile, "test-framework APIs are not allowed by profile `{}`"},
      {"bootstrap/no-test-framework", P::Bootstrap, "test-framework APIs are not allowed by profile `{}`"},
      {"bootstrap/no-float", P::Bootstrap, "`float` is not available to the deterministic Bootstrap Profile"},
      {"bootstrap/no-duration", P::Bootstrap,
       "duration values are not available to the deterministic Bootstrap Profile"},
      {"bootstrap/no-concurrency", P::Bootstrap,
       "`concurrent` is not available to the deterministic Bootstrap Profile"},
      {"bootstrap/no-resource", P::Bootstrap,
       "`using` and host resource values are not available to the Bootstrap Profile"},
      {"bootstrap/no-resource", P::Bootstrap, "host file and path values are not available to the Bootstrap Profile"},
      {"bootstrap/no-host-leaf", P::Bootstrap, "runtime leaf `{}` is not available to the Bootstrap Profile"},
      {"bootstrap/no-host-leaf", P::Bootstrap,
       "this runtime value family is outside the Bootstrap Profile inventory"},
      {"bootstrap/no-host-module", P::Bootstrap, "module `{}` is not available to the Bootstrap Profile"},
      {"bootstrap/no-ambient-type", P::Bootstrap,
       "the compiler kernel may not retain an ambient or unexplained type"},
      {"bootstrap/no-ambient-type", P::Bootstrap,
       "the compiler kernel may not retain an unexplained callable or result type"},
      {"bootstrap/requires-locked-package", P::Bootstrap, "the Bootstrap Profile applies only to a locked package"},
      {"bootstrap/requires-locked-package", P::Bootstrap,
       "the Bootstrap Profile requires `quarn check --profile bootstrap --locked`"},
      {"bootstrap/requires-deterministic-build", P::Bootstrap,
       "the Bootstrap Profile requires `[build].deterministic = true`"},
      {"bootstrap/no-extern", P::Bootstrap, "manifest extern modules are not available to the Bootstrap Profile"},
      {"bootstrap/no-capability", P::Bootstrap, "host capabilities are not available to the Bootstrap Profile"},
  };
  // Comparing two sets catches a row missing on either side. Table entries that agree in all three
  // parts collapse into one.
  std::set<std::tuple<std::string, P, std::string>> table;
  for (const FindingInfo& f : all_findings()) {
    // The float rule reads the same from the syntax trees and the types.
    table.emplace(std::string(f.rule), f.profile, std::string(f.message));
    // A rule id has to start with the name of its own profile and a slash, so a row filed under
    // the wrong profile fails here, with the finding's name in the output.
    EXPECT_TRUE(f.rule.starts_with(std::string(profile_name(f.profile)) + "/")) << f.name;
  }
  EXPECT_EQ(table, published);
}

// The lists match whole names, with case. `std.fs` is denied, but its prefix `std`, the longer
// `std.fs.x` and the bare `fs` are not. Modules and namespaces are separate lists: the module
// `std.math` is allowed although the namespace `Math` counts as a host name. The same exactness
// keeps `Assert` and `assertThrows` out of the framework members.
TEST(ProfileVocabulary, DenialLists) {
  for (const char* m : {"std.fs", "std.io", "std.cli", "std.dom", "std.path", "std.http", "std.test", "std.time",
                        "std.regex", "std.codec", "std.crypto", "std.random", "std.process", "std.database"})
    EXPECT_TRUE(bootstrap_denied_module(m)) << m;
  for (const char* m : {"std.json", "std.math", "std", "std.fs.x", "fs", ""}) EXPECT_FALSE(bootstrap_denied_module(m));
  for (const char* n : {"FS", "Cli", "DOM", "Path", "HTTP", "Test", "Date", "Math", "HMAC", "Zlib", "Regex", "Base64",
                        "Deflate", "ReedSolomon"})
    EXPECT_TRUE(is_host_namespace(n)) << n;
  for (const char* n : {"JSON", "fs", "math", "Bytes"}) EXPECT_FALSE(is_host_namespace(n));
  for (const char* n : {"assert", "assertEq", "assertNe", "assertOk", "assertErr", "assertSome", "assertNone",
                        "assertGolden", "assertContains"})
    EXPECT_TRUE(is_test_framework_member(n)) << n;
  for (const char* n : {"run", "Assert", "assertThrows"}) EXPECT_FALSE(is_test_framework_member(n));
}

// Shows how a finding is put together: the third argument fills the `{}` of the message, an
// optional fourth replaces the default label, and the first note carries the rule id.
TEST(ProfileVocabulary, FindingShapes) {
  const diag::Span at{diag::FileId{0}, 3, 5};
  const ProfileDiagnostic composition = finding(Finding::TestComposition, at, "test-profile");
  EXPECT_EQ(composition.diagnostic().code.as_str(), "QRN5801");
  EXPECT_EQ(composition.diagnostic().message, "function composition is not allowed by profile `test-profile`");
  EXPECT_EQ(composition.diagnostic().primary.message, "profile-disallowed `>>`");
  EXPECT_EQ(composition.diagnostic().notes,
            (std::vector<std::string>{"profile rule: test-profile/no-composition",
                                      "use an explicit lambda, or a pipeline only when it preserves the intended "
                                      "semantics"}));
  // The label passed in wins over the one from the table.
  const ProfileDiagnostic framework = finding(Finding::AgentTestFramework, at, "agent-pack", "the label given");
  EXPECT_EQ(framework.diagnostic().primary.message, "the label given");
  // This message has no placeholder, so the value is dropped and its own `{}` does not show up in
  // the output.
  const ProfileDiagnostic policy = finding(Finding::ManifestExtern, at, "ignored: no `{}` in the message");
  EXPECT_EQ(policy.diagnostic().message, "manifest extern modules are not available to the Bootstrap Profile");
  EXPECT_EQ(policy.diagnostic().primary.message, "Bootstrap Profile package boundary");
  EXPECT_EQ(policy.diagnostic().notes, std::vector<std::string>{"profile rule: bootstrap/no-extern"});
  EXPECT_EQ(policy.rule(), "bootstrap/no-extern");
}

// ---------------------------------------------------------------- the passes

hir::SemanticType primitive(hir::SemanticPrimitive p) {
  hir::SemanticType t;
  t.kind = hir::SemanticKind::Primitive;
  t.primitive = p;
  return t;
}
// The literal kind is what the denial rules look at: a float literal type is denied, an int
// literal type is not.
hir::SemanticType literal(hir::SemanticLiteralKind k) {
  hir::SemanticType t;
  t.kind = hir::SemanticKind::Literal;
  t.literal = k;
  return t;
}
// The items are ids, so the parts have to be interned first, in the same `SemanticTypes` table
// that receives the result.
hir::SemanticType composite(hir::SemanticKind kind, std::vector<hir::SemanticTypeId> items) {
  hir::SemanticType t;
  t.kind = kind;
  t.items = std::move(items);
  return t;
}

// The outcome of running a small program through resolution and, where possible, the type check.
struct Unit {
  // Also holds the source map, from which `shown` cuts the text of a span.
  resolve::ResolveOutput resolved;
  // Empty when resolution reported errors, so tests that read it assert on it first.
  std::optional<check::CheckOutput> checked;
};

// Builds a unit from path and text pairs held in memory. `main.qrn` is the entry, so each list has
// to contain it; other files are reached through its imports.
Unit resolve_unit(std::initializer_list<std::pair<const char*, const char*>> files) {
  resolve::InMemoryProvider provider;
  for (const auto& [path, text] : files) provider.add_file(path, text);
  Unit u{resolve::resolve_with_version(provider, "main.qrn", std::nullopt, syntax::CURRENT), std::nullopt};
  // The type check runs only on a unit that resolved without errors. The syntax walk does not
  // depend on it, as it reads `resolved` alone.
  if (!diag::has_errors(u.resolved.diagnostics))
    u.checked = check::check_unit(u.resolved, syntax::CURRENT, true);
  return u;
}

// Each finding as "rule `text of its span`" (with the message's inserted
// name where it has one), in report order.
std::vector<std::string> shown(const Unit& u, const std::vector<ProfileDiagnostic>& rows) {
  // Turns rows into short strings so that a test can compare rule, place and order in one go. A
  // row without a rule shows as `-`.
  std::vector<std::string> out;
  for (const ProfileDiagnostic& r : rows) {
    // The span names its file, so rows from an imported module are cut from that module's text and
    // not from `main.qrn`.
    const diag::Span s = r.diagnostic().primary.span;
    std::string line = std::string(r.rule().value_or("-")) + " `" +
                       std::string(text(u.resolved.source_map.file(s.file).src(), s)) + "`";
    const std::string m = r.diagnostic().message;
    // Keeps the message up to " is not", so "runtime leaf `Math::max` is not available ..." adds
    // "runtime leaf `Math::max`". Without this, two leaves at one span would look alike.
    if (m.starts_with("runtime leaf") || m.starts_with("module `")) line += " " + m.substr(0, m.find(" is not"));
    out.push_back(line);
  }
  return out;
}

std::vector<std::string> syntax_findings(CheckProfile profile,
                                         std::initializer_list<std::pair<const char*, const char*>> files) {
  // The unit stays in a local because `shown` needs its source map after `collect` has returned.
  Unit u = resolve_unit(files);
  return shown(u, collect(u.resolved, profile));
}

using V = std::vector<std::string>;
constexpr CheckProfile kAgent = CheckProfile::AgentPack;
constexpr CheckProfile kTest = CheckProfile::TestProfile;
constexpr CheckProfile kBoot = CheckProfile::Bootstrap;

// agent-pack goes by the name, so a function the program declares itself counts as much as the
// builtin, and declaration plus call still give one row. Bootstrap goes by what the name refers
// to: the program's own `assert` is fine, and the builtin is reported as a runtime leaf. The test
// profile allows both.
TEST(ProfileSyntax, AssertByProfile) {
  const char* own = "function assert(ok: bool) -> bool { ok }\nlet a = assert(true)\n";
  EXPECT_EQ(syntax_findings(kAgent, {{"main.qrn", own}}), V{"agent-pack/no-assert `assert`"});
  EXPECT_EQ(syntax_findings(kTest, {{"main.qrn", own}}), V{});
  EXPECT_EQ(syntax_findings(kBoot, {{"main.qrn", own}}), V{});
  const char* builtin = "assert(true)\n";
  EXPECT_EQ(syntax_findings(kAgent, {{"main.qrn", builtin}}), V{"agent-pack/no-assert `assert`"});
  EXPECT_EQ(syntax_findings(kTest, {{"main.qrn", builtin}}), V{});
  EXPECT_EQ(syntax_findings(kBoot, {{"main.qrn", builtin}}),
            V{"bootstrap/no-host-leaf `assert` runtime leaf `assert`"});
}

// The syntax tree alone does not say where the operator stands between its operands, so the row
// has to land on the actual `>>` token.
TEST(ProfileSyntax, CompositionSitsOnTheRawToken) {
  // The `>>` inside the comment and the string are not the operator.
  const char* src = "let f = (x: int) => x\nlet g = f /* >> */ >> f\nlet s = \">>\"\n";
  EXPECT_EQ(syntax_findings(kTest, {{"main.qrn", src}}), V{"test-profile/no-composition `>>`"});
  // Built again so that the raw offset can be checked; the text `>>` would look the same at all
  // three places.
  Unit u = resolve_unit({{"main.qrn", src}});
  const std::vector<ProfileDiagnostic> rows = collect(u.resolved, kAgent);
  ASSERT_EQ(rows.size(), 1u);
  // Searching for `>> f` finds the operator: the `>>` in the comment is followed by ` *` and the
  // one in the string by a quote.
  EXPECT_EQ(rows[0].diagnostic().primary.span.lo, std::string_view(src).find(">> f"));
  // Bootstrap has no composition rule, so the same program gives no rows.
  EXPECT_EQ(syntax_findings(kBoot, {{"main.qrn", src}}), V{});
}

TEST(ProfileSyntax, TestFrameworkAndHostNames) {
  // One expression breaks two rules and gives two rows at the same span, ordered by rule id. The
  // lists with several rows are wrapped in parentheses because the preprocessor would otherwise
  // split the macro's arguments at the commas inside the braces.
  EXPECT_EQ(syntax_findings(kBoot, {{"main.qrn", "Test.assertEq(1, 1)\n"}}),
            (V{"bootstrap/no-host-leaf `Test.assertEq` runtime leaf `Test::assertEq`",
               "bootstrap/no-test-framework `Test.assertEq`"}));
  // The test profile has no rule against host modules, so this import gives the framework row
  // alone; under Bootstrap the same import gives both, as the sorting test shows.
  EXPECT_EQ(syntax_findings(kTest, {{"main.qrn", "import std.test\n"}}), V{"test-profile/no-test-framework `std.test`"});
  EXPECT_EQ(syntax_findings(kBoot, {{"main.qrn", "import std.fs\n"}}),
            V{"bootstrap/no-host-module `std.fs` module `std.fs`"});
  // The leaf is named by the real module path, `std.fs::readText`, and not by the local alias
  // `files`, so renaming an import does not hide the use. The import and the use are reported
  // separately.
  EXPECT_EQ(syntax_findings(kBoot, {{"main.qrn", "import std.fs as files\nlet t = files.readText(\"p\")\n"}}),
            (V{"bootstrap/no-host-module `std.fs` module `std.fs`",
               "bootstrap/no-host-leaf `files.readText` runtime leaf `std.fs::readText`"}));
  // Without a namespace-member reference the source text names the leaf.
  EXPECT_EQ(syntax_findings(kBoot, {{"main.qrn", "let Math = { max: 1 }\nlet m = Math.max\n"}}),
            V{"bootstrap/no-host-leaf `Math.max` runtime leaf `Math::max`"});
  // A module of the unit reached through a namespace is not a host leaf.
  EXPECT_EQ(syntax_findings(kBoot, {{"main.qrn", "import util\nlet n = util.two\n"},
                                    {"util.qrn", "export let two = 2\n"}}),
            V{});
  // `Test.*` outside the framework members is no test-framework finding.
  EXPECT_EQ(syntax_findings(kAgent, {{"main.qrn", "let Test = { run: 1 }\nlet r = Test.run\n"}}), V{});
}

TEST(ProfileSyntax, BootstrapLiteralsAndEffects) {
  // The integer `2` passes; the rule looks at float literals and not at numbers in general.
  EXPECT_EQ(syntax_findings(kBoot, {{"main.qrn", "let half = 0.5\nlet n = 2\n"}}), V{"bootstrap/no-float `0.5`"});
  // Floats are a Bootstrap matter, so agent-pack gives nothing here.
  EXPECT_EQ(syntax_findings(kAgent, {{"main.qrn", "let half = 0.5\n"}}), V{});
  // Every module of the unit is walked, the standard library's never.
  EXPECT_EQ(syntax_findings(kBoot, {{"main.qrn", "import util\nimport std.json\nlet a = util.x\n"},
                                    {"util.qrn", "export let x = 1.5\n"}}),
            V{"bootstrap/no-float `1.5`"});
}

// The program puts an offending import between two float literals, so an order by rule or by kind
// of check would separate the rows differently from an order by place.
TEST(ProfileSyntax, SortedBySpanThenRule) {
  // Found in walk order (the import's module row before its test-framework
  // row; a later line before an earlier one never), reported by place.
  const std::vector<std::string> rows =
      syntax_findings(kBoot, {{"main.qrn", "let f = 1.5\nimport std.test\nlet g = 2.5\n"}});
  // `import std.test` gives two rows at one span; there the rule id decides, and `no-host-module`
  // sorts before `no-test-framework`.
  EXPECT_EQ(rows, (V{"bootstrap/no-float `1.5`", "bootstrap/no-host-module `std.test` module `std.test`",
                     "bootstrap/no-test-framework `std.test`", "bootstrap/no-float `2.5`"}));
}

// The unresolved import leaves `checked` empty, and the walk still covers `main.qrn`. A program
// with errors therefore keeps its syntax findings.
TEST(ProfileSyntax, ResolutionErrorsLeaveTheResolvedModulesWalked) {
  Unit u = resolve_unit({{"main.qrn", "import nowhere\nlet f = (x: int) => x\nlet g = f >> f\n"}});
  // Confirms the premise: if the import resolved, the test would pass without showing anything
  // about errors.
  ASSERT_TRUE(diag::has_errors(u.resolved.diagnostics));
  EXPECT_EQ(shown(u, collect(u.resolved, kAgent)), V{"agent-pack/no-composition `>>`"});
}

// The typed pass gives an empty result both for a profile other than Bootstrap and for a null
// unit, so callers may pass null when there is no typed unit.
TEST(ProfileTyped, OnlyBootstrapWithATypedUnit) {
  Unit u = resolve_unit({{"main.qrn", "let half = 0.5\n"}});
  // Both levels are optional: the check may not have run, and it may have run without producing a
  // typed unit.
  ASSERT_TRUE(u.checked && u.checked->typed);
  EXPECT_TRUE(collect_typed(kAgent, &*u.checked->typed).empty());
  EXPECT_TRUE(collect_typed(kBoot, nullptr).empty());
  // The typed pass reports the binding `half` as well as the literal, since both have type float.
  // The syntax walk reports the literal alone for the same line.
  const std::vector<std::string> rows = shown(u, collect_typed(kBoot, &*u.checked->typed));
  EXPECT_EQ(rows, (V{"bootstrap/no-float `half`", "bootstrap/no-float `0.5`"}));
}

// The unit is built by hand, because the combinations needed here, such as an ambient node that is
// also a float, are hard to get from source text.
TEST(ProfileTyped, FirstFindingOfASpanWins) {
  // A typed node both ambient and of float type gives only the ambient row;
  // a call with a hole in its type gives the callable message.
  hir::TypedUnit typed;
  const hir::SemanticTypeId flt =
      typed.types.intern(primitive(hir::SemanticPrimitive::Float));
  // The hole: an `Unknown` type that a call may not keep.
  const hir::SemanticTypeId hole = typed.types.leaf(hir::SemanticKind::Unknown);
  const hir::SemanticTypeId ok = typed.types.leaf(hir::SemanticKind::Bytes);
  // `a` and `c` start at the same offset and differ in their end, which tests the second sort key.
  const diag::Span a{diag::FileId{0}, 4, 9}, b{diag::FileId{0}, 1, 2}, c{diag::FileId{0}, 4, 7};
  typed.module_index("main");
  // The last field marks the node as ambient. Its type is float as well, so two rules apply at
  // span `a`, and the ambient one has to win.
  hir::push_node(typed, hir::TypedNode{0, flt, a, true});
  hir::push_node(typed, hir::TypedNode{0, flt, b, false});
  // `Bytes` is an allowed type, so this node gives no row, and it must not keep the call at the
  // same span from giving one.
  hir::push_node(typed, hir::TypedNode{0, ok, c, false});
  hir::TypedCall call;
  // The call breaks two rules at once, a hole in the callee and a float result. One row is
  // expected, with the callable message.
  call.callee_type = hole;
  call.result_type = flt;
  call.call_span = c;
  typed.calls.push_back(call);
  std::vector<std::string> rows;
  // Span and message are joined to show both which finding won and the order: by start, then by
  // end, so 4-7 comes before 4-9 although `a` was pushed first.
  for (const ProfileDiagnostic& r : collect_typed(kBoot, &typed))
    rows.push_back(std::to_string(r.diagnostic().primary.span.lo) + "-" +
                   std::to_string(r.diagnostic().primary.span.hi) + " " + r.diagnostic().message);
  EXPECT_EQ(rows, (V{"1-2 `float` is not available to the deterministic Bootstrap Profile",
                     "4-7 the compiler kernel may not retain an unexplained callable or result type",
                     "4-9 the compiler kernel may not retain an ambient or unexplained type"}));
}

// The answer for a compound type is the first denied part in a fixed order, not the gravest one.
// The union of int, path and float gives ResourceType because the path comes before the float.
TEST(ProfileTyped, TypeDenials) {
  hir::SemanticTypes t;
  using K = hir::SemanticKind;
  auto prim = [&](hir::SemanticPrimitive p) { return t.intern(primitive(p)); };
  auto with = [&](K kind, std::vector<hir::SemanticTypeId> items) { return t.intern(composite(kind, std::move(items))); };
  const auto i = prim(hir::SemanticPrimitive::Int);
  const auto f = prim(hir::SemanticPrimitive::Float);
  const auto path = t.leaf(K::Path), regex = t.leaf(K::Regex), date = t.leaf(K::Date);
  const auto float_lit = t.intern(literal(hir::SemanticLiteralKind::Float));
  const auto int_lit = t.intern(literal(hir::SemanticLiteralKind::Int));
  // Three positions with different answers: an allowed parameter, a denied regex as the rest
  // element and a denied float as the result. RuntimeFamilyType is expected, so the rest element
  // is looked at before the result; the other order would give FloatType.
  hir::SemanticType fn = composite(K::Function, {i});
  fn.variadic = regex;
  fn.result = f;
  const auto function = t.intern(fn);
  // Fields are searched in their order: `a` is an int and passes, `b` is a date and decides, and
  // the float in `c` no longer matters.
  hir::SemanticType rec = composite(K::Record, {});
  rec.fields = {{"a", i}, {"b", date}, {"c", f}};
  const auto record = t.intern(rec);
  struct Case {
    hir::SemanticTypeId id;
    std::optional<Finding> expected;
  } cases[] = {
      {i, std::nullopt},
      {f, Finding::FloatType},
      {float_lit, Finding::FloatType},
      {int_lit, std::nullopt},
      {path, Finding::ResourceType},
      {t.leaf(K::File), Finding::ResourceType},
      {regex, Finding::RuntimeFamilyType},
      {t.leaf(K::Decimal), Finding::RuntimeFamilyType},
      {t.leaf(K::JsonValue), std::nullopt},
      {t.leaf(K::Bytes), std::nullopt},
      {t.leaf(K::InferenceVariable), std::nullopt},
      {with(K::Union, {i, path, f}), Finding::ResourceType},
      {with(K::Constructor, {i, f}), Finding::FloatType},
      {with(K::Newtype, {date}), Finding::RuntimeFamilyType},
      {with(K::Foreign, {i}), std::nullopt},
      // Parameters, then the rest element, then the result.
      {function, Finding::RuntimeFamilyType},
      {record, Finding::RuntimeFamilyType},
      {with(K::Rigid, {}), std::nullopt},
  };
  // One object answers for all the cases in turn, while the free function is asked separately each
  // time. Both have to agree, so nothing the object keeps between calls may change a later answer.
  TypeDenials denials(t);
  for (const Case& c : cases) {
    EXPECT_EQ(denials.of(c.id), c.expected) << static_cast<uint32_t>(c.id);
    EXPECT_EQ(bootstrap_type_denial(t, c.id), c.expected) << static_cast<uint32_t>(c.id);
  }
}

// A walk with one call frame per level could run out of stack on such a type, so the search has to
// keep its own list of pending types.
TEST(ProfileTyped, DeepTypesNeedNoRecursion) {
  hir::SemanticTypes t;
  hir::SemanticTypeId inner = t.intern(primitive(hir::SemanticPrimitive::Float));
  // Each round wraps the previous type once more, which puts the float 100000 levels deep. Since
  // it is the one denied part, the search has to reach the bottom to find it.
  for (int depth = 0; depth < 100000; ++depth) inner = t.intern(composite(hir::SemanticKind::Constructor, {inner}));
  EXPECT_EQ(bootstrap_type_denial(t, inner), Finding::FloatType);
}

// ---------------------------------------------------------------- duplicates

TEST(ProfileRows, DuplicatesDropByCodeMessageSpanAndRule) {
  // The spans share their start and differ in their end, so comparing the start alone would
  // wrongly merge rows.
  const diag::Span a{diag::FileId{0}, 0, 3}, b{diag::FileId{0}, 0, 4};
  // Six rows, of which two go. The second has the same code, message, span and rule as the first
  // and is dropped despite its other label. The last repeats the third. The carried row holds the
  // first row's diagnostic without a rule, and that difference is enough to keep it.
  std::vector<ProfileDiagnostic> rows = {
      finding(Finding::FloatLiteral, a),
      finding(Finding::FloatType, a),
      finding(Finding::FloatLiteral, b),
      ProfileDiagnostic::carried(finding(Finding::FloatLiteral, a).diagnostic()),
      finding(Finding::Concurrency, a),
      finding(Finding::FloatLiteral, b),
  };
  // Works in place and keeps the first of each group, with the survivors in their original order.
  remove_duplicates(rows);
  std::vector<std::string> kept;
  for (const ProfileDiagnostic& r : rows)
    kept.push_back(std::to_string(r.diagnostic().primary.span.hi) + " " + std::string(r.rule().value_or("-")) + " " +
                   r.diagnostic().primary.message);
  // The policy row differs from the first only in its label and notes.
  EXPECT_EQ(kept, (V{"3 bootstrap/no-float not in the deterministic compiler-kernel inventory",
                     "4 bootstrap/no-float not in the deterministic compiler-kernel inventory",
                     "3 - not in the deterministic compiler-kernel inventory",
                     "3 bootstrap/no-concurrency not in the deterministic compiler-kernel inventory"}));
}

// The inserted value is part of the message: the same leaf twice is one
// row, two leaves at one span are two.
TEST(ProfileRows, DuplicatesCompareTheInsertedValue) {
  // One span for all the rows, so that message and rule alone tell them apart.
  const diag::Span a{diag::FileId{0}, 0, 3};
  // Only the second `print` leaf is a duplicate. `printx` begins with `print` but is a value of
  // its own, so the whole value has to be compared. The module row inserts `print` too and differs
  // by its rule and its message.
  std::vector<ProfileDiagnostic> rows = {
      finding(Finding::HostLeaf, a, "print"),  finding(Finding::HostLeaf, a, "input"),
      finding(Finding::HostLeaf, a, "print"),  finding(Finding::HostLeaf, a, "printx"),
      finding(Finding::HostModule, a, "print"),
  };
  remove_duplicates(rows);
  std::vector<std::string> kept;
  for (const ProfileDiagnostic& r : rows) kept.push_back(r.diagnostic().message);
  EXPECT_EQ(kept, (V{"runtime leaf `print` is not available to the Bootstrap Profile",
                     "runtime leaf `input` is not available to the Bootstrap Profile",
                     "runtime leaf `printx` is not available to the Bootstrap Profile",
                     "module `print` is not available to the Bootstrap Profile"}));
}

// Comparing each row with each other row would take billions of steps here, and erasing duplicates
// one at a time would move the rest of the vector over and over.
TEST(ProfileRows, ManyDuplicatesStayLinear) {
  std::vector<ProfileDiagnostic> rows;
  // `i % 7` gives the starts 0 to 6 with a fixed end of 9, hence seven distinct spans. Of the
  // 100000 rows 99993 are duplicates, and they are spread through the list instead of standing
  // side by side, so comparing neighbours would not find them.
  for (uint32_t i = 0; i < 100000; ++i) rows.push_back(finding(Finding::FloatLiteral, {diag::FileId{0}, i % 7, 9}));
  remove_duplicates(rows);
  EXPECT_EQ(rows.size(), 7u);
}

}  // namespace
}  // namespace quarn::profile
