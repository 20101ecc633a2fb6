// Scoped name checking: namespaces as values, namespace members and
// qualified types of the wrong kind or not exported, assignments to imports,
// and what a name resolves to inside nested scopes.
#include <gtest/gtest.h>

#include <algorithm>

#include "names_support.h"

namespace quarn::resolve {
namespace {

using testing::diagnostics;
using testing::labelled;
using testing::resolve_unit;
using Lines = std::vector<std::string>;

// Line by line: render 1, Config 2, User 3, value 4, hidden 5, counter 6.
constexpr const char* kModule =
    "export function render() -> int { 1 }\n"
    "export type Config = { a: int }\n"
    "export record User { name: string }\n"
    "export let value = 1\n"
    "let hidden = 2\n"
    "let mut counter = 0\n";

// The match is on the full recorded name. A member use is recorded as `ns.value`, so asking for
// `ns` does not find it. In the lines returned, the number after `#` is the scope of the use, 0 at
// module level and higher inside functions, and the place after `@` is where the name was bound.
Lines references_named(const ResolveOutput& out, std::string_view name) {
  Lines v;
  for (const auto& f : out.facts.references)
    if (f.name == name) v.push_back(testing::reference_line(out, f));
  return v;
}

TEST(ScopeWalk, ANamespaceIsNoValue) {
  ResolveOutput out = resolve_unit({{"m.qrn", kModule},
                                    {"main.qrn", "import m as ns\nlet x = ns\nlet y = ns?.value\nlet z = ns.value\n"}});
  const std::string msg = "`ns` is a namespace, not a value; it may appear only as `ns.member`";
  // An optional access walks its object as a value; a member access does not.
  EXPECT_EQ(diagnostics(out), (Lines{"QRN3012 main:2:9 " + msg, "QRN3012 main:3:9 " + msg}));
  EXPECT_EQ(labelled(out, 0), "ns");
  // Two records for three uses: the bare `ns` and the head of `ns?.value` are walked as values and
  // recorded even though refused. The last use appears only under its full name.
  EXPECT_EQ(references_named(out, "ns"), (Lines{"main#0 ns read module 2:9 -> m @main:1:13 module",
                                                "main#0 ns read module 3:9 -> m @main:1:13 module"}));
  EXPECT_EQ(references_named(out, "ns.value"),
            Lines{"main#0 ns.value namespace-member value 4:12 -> m.value @m:4:12 value"});
}

TEST(ScopeWalk, ALocalValueShadowsANamespace) {
  // `m` has no member `nothing`, so a lookup that reached the namespace would give an error. The
  // clean result shows that the local record was found first and `.nothing` was treated as a plain
  // field access.
  ResolveOutput out = resolve_unit(
      {{"m.qrn", kModule},
       {"main.qrn", "import m as ns\nfunction f() -> int {\n  let ns = { nothing: 1 }\n  ns.nothing\n}\n"}});
  EXPECT_EQ(diagnostics(out), Lines{});
  EXPECT_EQ(references_named(out, "ns"), Lines{"main#2 ns read value 4:3 -> main.ns @main:3:7 value"});
}

TEST(ScopeWalk, NamespaceMembers) {
  ResolveOutput out = resolve_unit({{"m.qrn", kModule},
                                    {"main.qrn",
                                     "import m as ns\n"
                                     "let a = ns.hidden\n"
                                     "let b = ns.Config\n"
                                     "let c = ns.User { name: \"x\" }\n"
                                     "let d: ns.User = c\n"
                                     "let e = ns.if\n"
                                     "let f = ns.rendr\n"
                                     "let g = ns.render()\n"}});
  // Two uses draw no error: `ns.User` is accepted as a type on main's fifth line, and `ns.render`
  // is an exported value. Each error is placed on the member, column 12, and not on `ns` at column
  // 9.
  EXPECT_EQ(diagnostics(out),
            (Lines{"QRN3009 main:2:12 `hidden` is not exported by `m`",
                   "QRN3013 main:3:12 `Config` is an exported type alias of `m`, not a value; use it in type position",
                   // A record, enum or newtype says what it is and how to build one.
                   "QRN3013 main:4:12 `User` is a record exported by `m`, not a value: through the namespace it "
                   "names a type only (`ns.User`); to build one, import the module by name instead: `import m { User, … }`",
                   "QRN3013 main:6:12 namespace members are exported declarations and cannot be keyword-named (`ns.if`)",
                   "QRN3009 main:7:12 `rendr` is not exported by `m`; did you mean `render`?"}));
  // A member that exists but is not exported still has its target.
  EXPECT_EQ(references_named(out, "ns.hidden"),
            Lines{"main#0 ns.hidden namespace-member value 2:12 -> m.hidden @m:5:5 value"});
  // A refused use keeps its target, and the target's kind, `type`, differs from the `value` that
  // the use asked for. That mismatch is the error reported above.
  EXPECT_EQ(references_named(out, "ns.Config"),
            Lines{"main#0 ns.Config namespace-member value 3:12 -> m.Config @m:2:13 type"});
  EXPECT_EQ(references_named(out, "ns.User"),
            (Lines{"main#0 ns.User namespace-member value 4:12 -> m.User @m:3:15 type",
                   "main#0 ns.User type type 5:11 -> m.User @m:3:15 type"}));
  // An unknown member is still recorded, with no target. The suggestion of `render` appears in the
  // message only and is not used as a target.
  EXPECT_EQ(references_named(out, "ns.rendr"), Lines{"main#0 ns.rendr namespace-member value 7:12 -> none"});
  EXPECT_TRUE(references_named(out, "ns").empty());  // the head of a member has no record of its own
}

TEST(ScopeWalk, RecordDefaultsMayReadPrivateImmutableLets) {
  // The same `ns.hidden` is accepted in the default of `level` and refused in the plain `let`.
  // `counter` is declared `let mut`, so being inside a default does not help it.
  ResolveOutput out = resolve_unit({{"m.qrn", kModule},
                                    {"main.qrn",
                                     "import m as ns\n"
                                     "record Settings { level: int = ns.hidden, other: int = ns.counter }\n"
                                     "let outside = ns.hidden\n"}});
  // Only immutable private lets, and only inside a record-field default.
  EXPECT_EQ(diagnostics(out), (Lines{"QRN3009 main:2:59 `counter` is not exported by `m`",
                                     "QRN3009 main:3:18 `hidden` is not exported by `m`"}));
}

TEST(ScopeWalk, ALambdaInARecordDefaultRunsAfterTheDefault) {
  // The permission is lifted inside a lambda and must come back after it. In `g` a lambda is
  // passed to `map` first, and the `ns.hidden` that follows it is still accepted; only the one in
  // the body of `f`'s lambda is refused.
  ResolveOutput out = resolve_unit({{"m.qrn", kModule},
                                    {"main.qrn",
                                     "import m as ns\n"
                                     "record R { f: () -> int = () => ns.hidden, g: int = [1].map((x) => x)[0] + "
                                     "ns.hidden }\n"}});
  EXPECT_EQ(diagnostics(out),
            Lines{"QRN3009 main:2:36 `hidden` is not exported by `m`: a lambda in a record-field default runs after "
                  "the default, where private bindings are out of reach; export `hidden` to read it there"});
}

TEST(ScopeWalk, QualifiedTypes) {
  ResolveOutput out = resolve_unit({{"m.qrn", kModule},
                                    {"main.qrn",
                                     "import m as ns\n"
                                     "let notns = 1\n"
                                     "function f(x: notns.T, y: ns.render, z: ns.Confg) -> int { 1 }\n"
                                     "let h = { let ns = 1\n let q: ns.Config = 2\n q }\n"
                                     "let r: ns.Config = { a: 1 }\n"}});
  // A bad head is reported at the head (3:15 for `notns`), a bad member at the member (3:30 for
  // `render`). In `h` the inner `let ns` hides the namespace for types as well as for values,
  // while `r`, outside that block, still sees it.
  EXPECT_EQ(diagnostics(out),
            (Lines{"QRN3013 main:3:15 the head of a qualified type must be a namespace binding; `notns` is not one here",
                   "QRN3013 main:3:30 `render` is exported by `m` but is not a type alias",
                   "QRN3009 main:3:44 `Confg` is not exported by `m`; did you mean `Config`?",
                   "QRN3013 main:5:9 the head of a qualified type must be a namespace binding; `ns` is not one here"}));
  Lines types;
  // Keeps the entry's own type uses and drops `int`. The entry is the last module because errors
  // in names, unlike import errors, leave the dependency order in place.
  for (const auto& f : out.facts.references)
    if (f.role == ReferenceRole::Type && f.file == out.modules.back().file && f.name != "int")
      types.push_back(testing::reference_line(out, f));
  // No record for a refused head; a qualified type targets its member as a type.
  EXPECT_EQ(types, (Lines{"main#0 ns.render type type 3:30 -> m.render @m:1:17 type",
                          "main#0 ns.Confg type type 3:44 -> none",
                          "main#0 ns.Config type type 7:11 -> m.Config @m:2:13 type"}));
}

TEST(ScopeWalk, AssignmentsToImports) {
  // The same assignment is refused at module level and accepted inside `f`, where `let mut value`
  // hides the import. So the check goes by what the name resolves to, not by how it is spelled.
  ResolveOutput out = resolve_unit({{"m.qrn", kModule},
                                    {"n.qrn", "export let v = 1\n"},
                                    {"main.qrn",
                                     "import m { value }\n"
                                     "import n as ns\n"
                                     "value = 1\n"
                                     "function f() {\n"
                                     "  let mut value = 0\n"
                                     "  value = 2\n"
                                     "}\n"
                                     "ns.nothing += 1\n"
                                     "ns = 3\n"}});
  EXPECT_EQ(diagnostics(out),
            (Lines{"QRN3015 main:3:1 `value` is an imported binding and cannot be assigned",
                   // Even for a member the module does not have.
                   "QRN3015 main:8:1 `ns.nothing` is an exported binding viewed through a namespace and cannot be assigned",
                   "QRN3012 main:9:1 `ns` is a namespace, not a value; it may appear only as `ns.member`"}));
  // For a member assignment the label covers the whole `ns.nothing` from its head, unlike the
  // errors for reading a member, which start at the member name.
  EXPECT_EQ(labelled(out, 1), "ns.nothing");
  Lines writes;
  for (const auto& f : out.facts.references)
    if (f.role == ReferenceRole::Write) writes.push_back(testing::reference_line(out, f));
  // Refused writes are recorded as well, and the one to `value` targets the exporter `m` although
  // the name was bound in main's import. The compound assignment to `ns.nothing` leaves no record
  // with the write role.
  EXPECT_EQ(writes, (Lines{"main#0 value write value 3:1 -> m.value @main:1:12 value",
                                         "main#2 value write value 6:3 -> main.value @main:5:11 value",
                                         "main#0 ns write module 9:1 -> n @main:2:13 module"}));
}

TEST(ScopeWalk, DefaultsAndInitialisersSeeTheEnclosingScope) {
  // `b` is both a module-level let and a parameter, and `x` both a parameter and a local, so a
  // lookup in the wrong scope would still find something. Only the targets below can show a
  // mistake; there would be no diagnostic.
  ResolveOutput out = resolve_unit({{"main.qrn",
                                     "let b = 10\n"
                                     "function f(a: int = b, b: int = 1) -> int { a + b }\n"
                                     "function g(x: int) -> int {\n"
                                     "  let x = x + 1\n"
                                     "  x\n"
                                     "}\n"}});
  EXPECT_EQ(diagnostics(out), Lines{});
  Lines values;
  for (const auto& f : out.facts.references)
    if (f.role == ReferenceRole::Read) values.push_back(testing::reference_line(out, f));
  EXPECT_EQ(values, (Lines{// `a`'s default reads the module's `b`, not the parameter.
                           "main#0 b read value 2:21 -> main.b @main:1:5 value",
                           "main#2 a read value 2:45 -> main.a @main:2:12 value",
                           "main#2 b read value 2:49 -> main.b @main:2:24 value",
                           // The value is walked before its own name is declared.
                           "main#4 x read value 4:11 -> main.x @main:3:12 value",
                           "main#4 x read value 5:3 -> main.x @main:4:7 value"}));
}

TEST(ScopeWalk, ExplicitTypeArgumentsAreNotWalked) {
  // `Inner` exists, so the missing record below comes from the argument not being visited and not
  // from a failed lookup. A misspelt name there would pass unnoticed in this check.
  ResolveOutput out =
      resolve_unit({{"main.qrn", "type Inner = int\nfunction f<T>(x: T) -> T { x }\nlet r = f<Inner>(1)\n"}});
  // Both uses of `T` end without a target, yet nothing is reported: an unqualified type name that
  // resolves to nothing is not an error at this stage.
  EXPECT_EQ(diagnostics(out), Lines{});
  EXPECT_TRUE(references_named(out, "Inner").empty());
  // Type parameters are not declared: their uses name nothing.
  EXPECT_EQ(references_named(out, "T"),
            (Lines{"main#0 T type type 2:18 -> none", "main#0 T type type 2:24 -> none"}));
}

// Nominal record patterns are walked like structural ones: a typed field
// pattern inside one is checked and recorded.
TEST(ScopeWalk, TypesInsideNominalRecordPatterns) {
  ResolveOutput out = resolve_unit({{"m.qrn", kModule},
                                    {"main.qrn",
                                     "import m as ns\n"
                                     "function f(p: int) -> int {\n"
                                     "  match p {\n"
                                     "    case Point { x: px: ns.Missing, y } => px\n"
                                     "    case _ => 0\n"
                                     "  }\n"
                                     "}\n"}});
  // `Point` is not declared anywhere in the unit and draws no error. Only the qualified type
  // inside the pattern is checked.
  EXPECT_EQ(diagnostics(out), Lines{"QRN3009 main:4:28 `Missing` is not exported by `m`"});
  EXPECT_EQ(references_named(out, "ns.Missing"), Lines{"main#2 ns.Missing type type 4:28 -> none"});
  // The failed type does not stop the walk: `px` is still bound at 4:21 and found from the arm at
  // 4:44. The arm has a scope of its own, 3, inside the function body's scope 2.
  EXPECT_EQ(references_named(out, "px"), Lines{"main#3 px read value 4:44 -> main.px @main:4:21 value"});
}

TEST(ScopeWalk, TypesResolveThroughLocalsImportsAndDeclarations) {
  // The two `Alias` types, one local and one at module level, show that type lookup follows scopes
  // too: the use inside `f` binds to 4:8 and the one outside to 2:6.
  ResolveOutput out = resolve_unit({{"m.qrn", kModule},
                                    {"main.qrn",
                                     "import m { User as U, value }\n"
                                     "type Alias = int\n"
                                     "function f() {\n"
                                     "  type Alias = string\n"
                                     "  let a: Alias = \"\"\n"
                                     "}\n"
                                     "let b: Alias = 1\n"
                                     "let c: U = U { name: \"\" }\n"
                                     "let d: value = 1\n"
                                     "let e: b = 1\n"}});
  // `value` is a let and `b` is no type at all, yet neither use in type position is reported. The
  // difference shows only in the records: `value` gets a target because it was imported, `b` gets
  // none.
  EXPECT_EQ(diagnostics(out), Lines{});
  Lines types;
  // `int` and `string` also appear as type uses and are filtered out, so the list holds only names
  // the test itself declares.
  for (const auto& f : out.facts.references)
    if (f.role == ReferenceRole::Type && f.name != "int" && f.name != "string")
      types.push_back(testing::reference_line(out, f));
  // Unqualified type names always target the referring module; any
  // selected import counts in type position, a module-level `let` does not.
  EXPECT_EQ(types, (Lines{"main#2 Alias type type 5:10 -> main.Alias @main:4:8 type",
                          "main#0 Alias type type 7:8 -> main.Alias @main:2:6 type",
                          "main#0 U type type 8:8 -> main.U @main:1:20 type",
                          "main#0 value type type 9:8 -> main.value @main:1:23 type",
                          "main#0 b type type 10:8 -> none"}));
  // In value position the import targets the exporter.
  EXPECT_EQ(references_named(out, "U"), (Lines{"main#0 U type type 8:8 -> main.U @main:1:20 type",
                                               "main#0 U read value 8:12 -> m.User @main:1:20 type"}));
}

}  // namespace
}  // namespace quarn::resolve
