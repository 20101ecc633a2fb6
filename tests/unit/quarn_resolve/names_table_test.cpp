// Module name tables: what a module's top level binds and exports, duplicate
// names, `export let mut`, imports of names that are not exported or of
// modules that export nothing, private types in exported surfaces, and the
// module-level name facts.
#include <gtest/gtest.h>

#include "names_support.h"
#include "quarn_resolve/module_table.h"
#include "quarn_resolve/stdlib.h"

namespace quarn::resolve {
namespace {

using testing::declaration_lines;
using testing::diagnostics;
using testing::export_lines;
using testing::hand_unit;
using testing::labelled;
using testing::resolve_unit;
using Lines = std::vector<std::string>;

// ---------------------------------------------------------------- duplicates

TEST(NameTable, ALaterBindingOfANameIsRefused) {
  ResolveOutput out = resolve_unit({{"main.qrn", "function f() {}\nlet f = 1\n"}});
  // The message gives the first binding as a zero-based byte offset, while the position is a
  // 1-based line and column: `function ` takes 9 bytes, so `f` is at byte 9 and column 10.
  EXPECT_EQ(diagnostics(out),
            Lines{"QRN3008 main:2:5 `f` is already bound at this module's top level (first binding at byte 9)"});
  const diag::Diagnostic& d = out.diagnostics[0];
  // The first binding is named in the message text alone; there is no label text, secondary span
  // or note to point at it.
  EXPECT_EQ(d.primary.message, "");
  EXPECT_TRUE(d.secondary.empty() && d.notes.empty());
  EXPECT_EQ(declaration_lines(out), Lines{"main#0 f function value 1:10"});  // still the function
}

// A selected import claims its local name in the same table as the module's own functions, so the
// later `f` is the duplicate even though the first one belongs to another module.
TEST(NameTable, ImportsAndDeclarationsShareOneNamespace) {
  ResolveOutput out = resolve_unit({{"m.qrn", "export function f() -> int { 1 }\n"},
                                    {"main.qrn", "import m { f }\nfunction f() {}\n"}});
  EXPECT_EQ(diagnostics(out),
            Lines{"QRN3008 main:2:10 `f` is already bound at this module's top level (first binding at byte 11)"});
  // The import came first and wins.
  EXPECT_EQ(declaration_lines(out), (Lines{"m#0 f function value 1:17 exported", "main#0 f selected-import value 1:12 -> m.f"}));
}

// `counter` stays bound after the error, so `shown` can still read it without a second diagnostic.
// It lacks the ` exported` mark and is absent from the exports.
TEST(NameTable, ExportLetMutIsBoundButNotExported) {
  ResolveOutput out = resolve_unit({{"main.qrn", "export let mut counter = 0\nexport let shown = counter\n"}});
  EXPECT_EQ(diagnostics(out),
            Lines{"QRN3011 main:1:16 `export let mut` is a static error: exported bindings are immutable views"});
  EXPECT_EQ(declaration_lines(out), (Lines{"main#0 counter let value 1:16", "main#0 shown let value 2:12 exported"}));
  EXPECT_EQ(export_lines(out), Lines{"main shown value 2:12"});
}

// The parser lets neither `export let` nor `let mut` bind more than one
// name, so the per-name rule and its order against a duplicate are seen on a
// tree edited by hand.
TEST(NameTable, ExportLetMutReportsEachNameBeforeItsBinding) {
  ResolveOutput out = hand_unit({{"main", "let counter = 1\nlet     [a, counter] = pair\n", true}},
                                [](syntax::Program& program) {
                                  syntax::Stmt& item = program.items[1];
                                  // This has to come before the wrapping below: afterwards the
                                  // slot holds an Export and the Let sits one level down, out of
                                  // reach of this `get`.
                                  item.kind.get<syntax::StmtKind::Let>().mutable_ = true;
                                  item = syntax::Stmt{syntax::StmtKind::Export{syntax::Rc<syntax::Stmt>::make(item)},
                                                      item.span};
                                });
  const std::string mut = "`export let mut` is a static error: exported bindings are immutable views";
  EXPECT_EQ(diagnostics(out),
            (Lines{"QRN3011 main:2:10 " + mut, "QRN3011 main:2:13 " + mut,
                   "QRN3008 main:2:13 `counter` is already bound at this module's top level (first binding at byte 4)"}));
  EXPECT_EQ(declaration_lines(out), (Lines{"main#0 counter let value 1:5", "main#0 a let value 2:10"}));
  EXPECT_TRUE(export_lines(out).empty());
}

// The second let is refused as a binding, but its `export` still applies to the name. The first
// `x`, written without `export`, therefore becomes the exported one, and both the export and the
// declaration point at 1:5.
TEST(NameTable, ARefusedDuplicateStillLeavesItsExport) {
  ResolveOutput out = resolve_unit({{"main.qrn", "let x = 1\nexport let x = 2\n"}});
  EXPECT_EQ(diagnostics(out),
            Lines{"QRN3008 main:2:12 `x` is already bound at this module's top level (first binding at byte 4)"});
  // The export points at the binding that stayed.
  EXPECT_EQ(export_lines(out), Lines{"main x value 1:5"});
  EXPECT_EQ(declaration_lines(out), Lines{"main#0 x let value 1:5 exported"});
}

// ---------------------------------------------------------------- imports

TEST(NameTable, ImportingAModuleThatExportsNothing) {
  // Neither `y`, which is private, nor `z`, which does not exist, adds a QRN3009: once the module
  // is found to export nothing, its selected names are not checked one by one.
  ResolveOutput out = resolve_unit({{"e.qrn", "let x = 1\n"},
                                    {"f.qrn", "let y = 2\n"},
                                    {"main.qrn", "import e as lib\nimport f { y, z }\n"}});
  // Namespace imports too; a selected import gets no further check.
  EXPECT_EQ(diagnostics(out),
            (Lines{"QRN3010 main:1:8 `e` exports nothing; v5.2 has no side-effect-only imports",
                   "QRN3010 main:2:8 `f` exports nothing; v5.2 has no side-effect-only imports"}));
  // The label covers just the module name, neither the `import` keyword nor the alias `lib`.
  EXPECT_EQ(labelled(out, 0), "e");
}

// `formt` is one letter short of `format`, so it gets a suggestion; `zzzzzz` resembles no export
// and gets none. `format` is exported and adds no diagnostic.
TEST(NameTable, NotExportedNamesWithSuggestionsInKeyOrder) {
  ResolveOutput out = resolve_unit(
      {{"m.qrn",
        "export function format() -> int { 1 }\nexport function abcy() -> int { 2 }\nexport function abcx() -> int { 3 }\n"},
       {"main.qrn", "import m { formt, abcz, zzzzzz, format }\n"}});
  // abcx and abcy are equally close to abcz: the first in byte order wins,
  // not the first declared.
  EXPECT_EQ(diagnostics(out), (Lines{"QRN3009 main:1:12 `formt` is not exported by `m`; did you mean `format`?",
                                     "QRN3009 main:1:19 `abcz` is not exported by `m`; did you mean `abcx`?",
                                     "QRN3009 main:1:25 `zzzzzz` is not exported by `m`"}));
}

// A private binding of that name exists in m, yet the message is the same as for an unknown name,
// and no suggestion is made.
TEST(NameTable, NotExportedIsReportedAtTheSelectedNameNotTheAlias) {
  ResolveOutput out = resolve_unit({{"m.qrn", "export function shown() -> int { 1 }\nlet hidden = 2\n"},
                                    {"main.qrn", "import m { hidden as h }\n"}});
  EXPECT_EQ(diagnostics(out), Lines{"QRN3009 main:1:12 `hidden` is not exported by `m`"});
  EXPECT_EQ(labelled(out, 0), "hidden");
  // The local name is the alias; the target keeps the exporter's name.
  EXPECT_EQ(declaration_lines(out).back(), "main#0 h selected-import value 1:22 -> m.hidden");
}

TEST(NameTable, AModuleOfProtocolsOnlyExportsNothing) {
  // Resolution itself refuses bare protocols in an imported module, so the
  // unit is assembled by hand.
  ResolveOutput out = hand_unit({{"p", "protocol Show { function show(x: int) -> string }\n"},
                                 {"main", "import p\n", true}});
  EXPECT_EQ(diagnostics(out), Lines{"QRN3010 main:1:8 `p` exports nothing; v5.2 has no side-effect-only imports"});
}

// ---------------------------------------------------------------- exported surfaces

TEST(NameTable, PrivateTypesInExportedSurfaces) {
  ResolveOutput out = resolve_unit({{"m.qrn", "export type Inner = string\nexport type Box<T> = Array<T>\n"},
                                    {"main.qrn",
                                     "import m as ns\n"
                                     "type Inner = int\n"
                                     "export record R { a: Inner, b: int }\n"
                                     "export newtype N = Inner\n"
                                     // the annotation of an exported let is its declared type
                                     "export let v: Array<Inner> = []\n"
                                     "export function f(x: Inner, y: int) -> Inner { x }\n"
                                     "export type T = { k: Inner } | (Inner) -> int\n"
                                     "export enum E { A(Inner), B }\n"
                                     "export const C: Inner = 1\n"
                                     "export function g(x: ns.Inner, y: ns.Box<Inner>) -> int { 1 }\n"
                                     "export function id<U>(x: U) -> U { x }\n"
                                     "function hidden(x: Inner) -> Inner { x }\n"}});
  const std::string msg =
      " `Inner` is a module-private type and may not appear in an exported public surface; export the type or use "
      "an inline structural type";
  EXPECT_EQ(diagnostics(out), (Lines{"QRN3014 main:3:22" + msg, "QRN3014 main:4:20" + msg, "QRN3014 main:5:21" + msg,
                                     "QRN3014 main:6:22" + msg, "QRN3014 main:6:40" + msg, "QRN3014 main:7:22" + msg,
                                     "QRN3014 main:7:33" + msg, "QRN3014 main:8:19" + msg,
                                     // Inside a qualified type's arguments; `ns.Inner` itself never.
                                     "QRN3014 main:10:42" + msg}));
}

// `Inner` may appear because it is exported itself. `Shape` is private, but it is used only as the
// annotation of a const, which is not reported, as with `C` in the test above.
TEST(NameTable, ExportedTypesPassTheSurfaceCheck) {
  ResolveOutput out = resolve_unit({{"main.qrn",
                                     "export type Inner = int\n"
                                     "record Shape { a: int }\n"
                                     "export function f(x: Inner) -> int { 1 }\n"
                                     "export const LIMIT: Shape = Shape { a: 1 }\n"}});
  EXPECT_EQ(diagnostics(out), Lines{});
}

// ---------------------------------------------------------------- module-level facts

TEST(NameTable, ModuleLevelRecordsInTheirOrder) {
  ResolveOutput out = resolve_unit(
      {{"m.qrn", "export type Config = { a: int }\nexport let limit = 3\nexport function go() -> int { 1 }\n"},
       {"n.qrn", "export let other = 1\n"},
       {"main.qrn",
        "import m { limit, Config as Cfg }\n"
        "import n as lib\n"
        "export const Z = 1\n"
        "enum Color { Red }\n"
        "protocol Show { function show(x: int) -> string }\n"
        "export function a() -> int { 1 }\n"
        "let [p, q] = [1, 2]\n"}});
  // Checked first, because an error could change which names are bound or exported below.
  ASSERT_EQ(diagnostics(out), Lines{});
  Lines main_declarations;
  // Keeps main's module scope only; names declared in its nested scopes would start with `main#1`
  // or a higher id.
  for (const std::string& line : declaration_lines(out))
    if (line.starts_with("main#0")) main_declarations.push_back(line);
  // Bindings by position, then the protocol.
  EXPECT_EQ(main_declarations, (Lines{"main#0 limit selected-import value 1:12 -> m.limit",
                                      "main#0 Cfg selected-import type 1:29 -> m.Config",
                                      "main#0 lib namespace-import module 2:13 -> n",
                                      "main#0 Z const value 3:14 exported",
                                      "main#0 Color nominal-type type 4:6",
                                      "main#0 a function value 6:17 exported",
                                      "main#0 p let value 7:6",
                                      "main#0 q let value 7:9",
                                      "main#0 Show protocol type 5:10"}));
  // Exports in byte order of their names.
  EXPECT_EQ(export_lines(out), (Lines{"m Config type 1:13", "m go value 3:17", "m limit value 2:12", "n other value 1:12",
                                      "main Z value 3:14", "main a value 6:17"}));
}

TEST(NameTable, EveryStandardLibraryModulePassesTheNameChecks) {
  std::string entry;
  // The import lines are made from the library's own list of modules, so a module added to that
  // list is covered without a change here.
  for (std::string_view name : stdlib::module_names()) entry += "import std." + std::string(name) + "\n";
  ResolveOutput out = resolve_unit({{"main.qrn", entry}});
  EXPECT_EQ(diagnostics(out), Lines{});
  // One module for each name plus the entry. A library module that pulled in another one missing
  // from the list would break this count.
  EXPECT_EQ(out.modules.size(), stdlib::module_names().size() + 1);
  // The entry has only imports, so these exports come from the library modules, which shows that
  // facts are recorded for them as well.
  EXPECT_FALSE(out.facts.exports.empty());
}

// ---------------------------------------------------------------- pieces

TEST(NameTable, CollectPatternCountsOrAlternativesOnce) {
  // The or-pattern is what matters: the outer `a` is collected, the first alternative adds `b` and
  // a second `a`, and the second alternative adds only `c`.
  const std::string src = "let [a, [b, a] | [a, c], { d, e: [f, ..g] }, P { h }, Some(i), _, 1, j: int] = x\n";
  ResolveOutput out = hand_unit({{"main", src, true}});
  const auto& let = out.modules[0].program->items[0].kind.get<syntax::StmtKind::Let>();
  std::vector<diag::Span> spans;
  // Appends to `spans` instead of returning names; the text of each span is then cut from the same
  // `src` that was parsed.
  collect_pattern(let.pattern, src, spans);
  std::vector<std::string> names;
  for (diag::Span s : spans) names.emplace_back(text(src, s));
  // Within one alternative a repeated name counts twice; `a` of the second
  // alternative was already collected by the first, `c` was not.
  EXPECT_EQ(names, (Lines{"a", "b", "a", "c", "d", "f", "g", "h", "i", "j"}));
}

// The name has to pass every part of the test: `b` fails as mutable, `c` as exported, `d` and `e`
// because they are not lets, and `zz` because it is not bound. An unknown name answers false.
TEST(NameTable, PrivateImmutableRuntimeLet) {
  diag::Diagnostics diags;
  const std::string src = "let a = 1\nlet mut b = 2\nexport let c = 3\nfunction d() {}\nconst e = 4\n";
  ResolveOutput out = hand_unit({{"main", src, true}});
  // The table is built directly from the parsed program, with its own `diags`, apart from those
  // that `hand_unit` has already gathered in `out`.
  ModuleTable table = build_table(*out.modules[0].program, src, diags);
  EXPECT_TRUE(diags.empty());
  EXPECT_TRUE(table.has_private_immutable_runtime_let("a"));
  for (const char* name : {"b", "c", "d", "e", "zz"}) EXPECT_FALSE(table.has_private_immutable_runtime_let(name)) << name;
}

// Spans are half-open, so 1 to 3 of `abc` is `bc`. An end beyond the text gives an empty result
// rather than a shortened one: 2 to 9 does not yield `c`. A start after its end is empty too.
TEST(NameTable, TextOutsideTheSourceIsEmpty) {
  EXPECT_EQ(text("abc", diag::Span{{}, 1, 3}), "bc");
  EXPECT_EQ(text("abc", diag::Span{{}, 2, 9}), "");
  EXPECT_EQ(text("abc", diag::Span{{}, 3, 1}), "");
}

}  // namespace
}  // namespace quarn::resolve
