// The unit driver over hand-built modules: check order, import surfaces,
// the import diagnostics the resolver normally stops first, and the order
// of diagnostics across modules.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "quarn_check/expr_checker.h"
#include "quarn_diag/str_cat.h"
#include "quarn_check/projection.h"
#include "quarn_check/surface.h"
#include "quarn_check/unit.h"
#include "quarn_parser/parser.h"

namespace quarn::check {
namespace {

// Runs the checker over small source texts and compares what comes out: diagnostics, export
// surfaces and the typed form. A test lists `Src` entries, `Unit` parses them, puts them in check
// order and links their imports, and then `check()` gives printable lines or
// `check_unit_with_version` gives the whole output. File ids follow the order of the listed
// sources while checking follows the order of the modules, so the two must not be mixed up. Other
// tests skip the checker and feed hand-written types or logs to the projection and renaming steps.
struct Src {
  std::string name;
  std::string text;
  bool entry = false;
  bool is_extern = false;
  std::optional<std::string> replay_error = std::nullopt;
};

// Parsed modules kept alive for the `UnitModule`s that borrow them. The
// sources list the entry first, for reading; the modules are in check order,
// the entry after the others, as the resolver orders a unit whose entry
// imports them (the other modules keep their order).
struct Unit {
  // Each text sits behind its own pointer so that it keeps its address while the vector grows. A
  // short string stored directly would take its characters along when it moves, leaving views into
  // it dangling; the same holds for pointers to the programs. A `Unit` must therefore outlive
  // every use of its modules.
  std::vector<std::unique_ptr<std::string>> texts;
  std::vector<std::unique_ptr<syntax::Program>> programs;
  std::vector<UnitModule> modules;
  std::vector<std::string> names;  // by file id
  explicit Unit(const std::vector<Src>& srcs) {
    uint32_t file = 0;
    for (const Src& s : srcs) {
      texts.push_back(std::make_unique<std::string>(s.text));
      // The file id is the position in `srcs`, which is also the index into `names`. Parse errors
      // fail the test here, so that a typo in a source is not taken for a checker result.
      auto parsed = parser::parse_with_options(diag::FileId{file++}, *texts.back(), syntax::LangVersion::V5_10);
      EXPECT_TRUE(parsed.diagnostics.empty()) << s.text;
      programs.push_back(std::make_unique<syntax::Program>(std::move(parsed.program)));
      // The module borrows the stored copies, never `s` or `parsed`, which do not last as long as
      // the unit.
      modules.push_back(UnitModule{s.name, s.replay_error, *texts.back(), programs.back().get(), s.entry, s.is_extern});
      names.push_back(s.name);
    }
    // Modules that are not the entry satisfy the predicate and move to the front in their listed
    // order: main, b, a becomes b, a, main. A plain partition could swap b and a and so change
    // which surfaces exist when a module is checked.
    std::stable_partition(modules.begin(), modules.end(), [](const UnitModule& m) { return !m.is_entry; });
    // Linking has to follow the reordering, so that it works on the modules in their final places.
    link_imports_by_name(modules);
  }
  // "module: CODE message" per diagnostic, in the order reported.
  std::vector<std::string> check() const {
    // Each call checks the unit afresh, without asking for the typed logs, so a test may call this
    // beside its own `check_unit_with_version`.
    CheckOutput out = check_unit_with_version(modules, syntax::LangVersion::V5_10);
    std::vector<std::string> lines;
    for (const diag::Diagnostic& d : out.diagnostics)
      lines.push_back(names[d.primary.span.file.value] + ": " + std::string(d.code.text) + " " + d.message);
    // The lines are not sorted: the tests compare whole vectors, so order and repetition count as
    // much as the text.
    return lines;
  }
};

TEST(UnitCheck, ModulesAreCheckedInTheOrderGiven) {
  // b, then a (which imports b), then the entry: each sees the surfaces of
  // those before it, and the diagnostics come module by module.
  Unit unit({{"main", "import b { y }\nimport a { x }\nlet m: bool = x + y", true},
             {"b", "export let y = 1\nlet nb: string = 1"},
             {"a", "import b { y }\nexport let x = y\nlet na: string = x"}});
  // The `int` reported in a is the type of `x`, which a took from `y` in b; it could not be known
  // had b been checked later.
  EXPECT_EQ(unit.check(), (std::vector<std::string>{
                              "b: QRN5001 expected `string`, found `int`",
                              "a: QRN5001 expected `string`, found `int`",
                              "main: QRN5001 expected `bool`, found `int`",
                          }));
}

TEST(UnitCheck, ALongImportChainChecks) {
  // m0 imports m1, ..., the last imports m0: listed as the resolver would
  // list them were the cycle cut, the last first.
  std::vector<Src> srcs;
  // The chain is long enough that a walk recursing once per import would need 20000 nested calls.
  const size_t n = 20000;
  // The test happens before the decrement, so the unsigned counter runs from 19999 down to 0 and
  // stops without wrapping inside the body. m19999 comes first and imports m0, which is checked
  // last. No module is marked as the entry, so `Unit` leaves this order alone.
  for (size_t i = n; i-- > 0;)
    srcs.push_back({"m" + std::to_string(i), i + 1 < n ? "import m" + std::to_string(i + 1) : "import m0"});
  Unit unit(srcs);
  EXPECT_TRUE(unit.check().empty());
}

TEST(UnitCheck, DiagnosticsComeModuleByModuleInCheckOrder) {
  Unit unit({{"main", "import util { f }\nlet a: string = 1", true},
             {"util", "export let f = 1\nlet b: bool = \"no\""}});
  // main has file id 0 yet reports second, so the order comes from the checking and not from the
  // file ids.
  EXPECT_EQ(unit.check(), (std::vector<std::string>{
                              "util: QRN5001 expected `bool`, found `string`",
                              "main: QRN5001 expected `string`, found `int`",
                          }));
}

TEST(UnitCheck, ImportDiagnosticsFollowFormingAndPrecedeItems) {
  Unit unit({{"main", "import util { formt, tiny, base as b }\nlet a: string = b", true},
             {"util", "export function format() -> int { 1 }\nexport let base = 2\nexport let tin = 3"}});
  // The two failed names do not spoil the statement: `base as b` still binds, which is why the
  // last line knows that `b` is an `int`. `formt` gets a suggestion, while the short `tiny` gets
  // none although `tin` is one letter away.
  EXPECT_EQ(unit.check(), (std::vector<std::string>{
                              "main: QRN5002 `formt` is not exported by `util` (§17); did you mean `format`?",
                              "main: QRN5002 `tiny` is not exported by `util` (§17)",
                              "main: QRN5001 expected `string`, found `int`",
                          }));
}

TEST(UnitCheck, AmbientSurfacesOfCyclesAndOutsideModulesReportNothing) {
  // b is checked first and sees no surface for a.
  Unit unit({{"a", "import b { y }\nexport let x = 1", true}, {"b", "import a { x, nothing }\nexport let y = 2"},
             {"c", "import outside { z }"}});
  // The check order is b, c, a. Nothing is known of a when b asks for `nothing`, a name a does not
  // export, and `outside` is not in the unit at all; both are accepted silently rather than
  // reported as missing names.
  EXPECT_TRUE(unit.check().empty());
}

TEST(UnitCheck, ExternReplayProblemsAreReportedPerImport) {
  // The last field of the second source is the replay error, which `Unit` hands on to the module.
  // main imports that module twice, with and without an alias.
  Unit unit({{"main", "import host.clock\nimport host.clock as c", true},
             {"host.clock", "", false, true, std::string("binding file is missing")}});
  // Two equal lines are expected: the problem belongs to the import statement, so it is not merged
  // by module.
  EXPECT_EQ(unit.check(),
            (std::vector<std::string>{
                "main: QRN5032 extern module `host.clock` has an invalid deterministic replay binding: binding file is missing",
                "main: QRN5032 extern module `host.clock` has an invalid deterministic replay binding: binding file is missing",
            }));
}

TEST(UnitCheck, OnlyTheFirstExportedMainIsExamined) {
  // The expected shape in full: two parameters and a `Result<int, string>`.
  Unit good({{"main", "export function main(args: Array<string>, input: string) -> Result<int, string> { Ok(0) }", true}});
  EXPECT_TRUE(good.check().empty());
  Unit bad({{"main", "export function main(args: Array<string>) -> int { 0 }", true}});
  // Here both the parameter count and the result are wrong, yet there is one diagnostic, which
  // shows the found signature as a whole.
  EXPECT_EQ(bad.check(), (std::vector<std::string>{
                             "main: QRN5022 `export function main` must be non-generic and have signature "
                             "`(Array<string>, string) -> Result<int, string>`; found `(Array<string>) -> int`",
                         }));
  // Not the entry: never examined.
  Unit other({{"main", "import lib", true}, {"lib", "export function main() -> int { 0 }"}});
  EXPECT_TRUE(other.check().empty());
}

TEST(UnitCheck, TypedLogsKeepOneEntryPerKindAndSpan) {
  Unit unit({{"main", "let x = (1)\nfunction f(a: int) { a }", true}});
  // The last argument asks for the typed logs, which a plain check leaves empty.
  CheckOutput out = check_unit_with_version(unit.modules, syntax::LangVersion::V5_10, true);
  EXPECT_TRUE(out.diagnostics.empty());
  size_t declarations = 0;
  for (size_t i = 0; i < out.nodes.size(); ++i) {
    // Nodes may share a span or a kind but not both. The parenthesised `1` and the annotated
    // parameter offer chances for such repeats.
    for (size_t j = i + 1; j < out.nodes.size(); ++j)
      EXPECT_FALSE(out.nodes[i].kind == out.nodes[j].kind && out.nodes[i].span == out.nodes[j].span);
    if (out.nodes[i].kind == TypedNodeKind::Declaration) {
      ++declarations;
      // The result was not written in the source; it comes from the body, which gives back `a`.
      EXPECT_EQ(display(out.nodes[i].ty), "(int) -> int");
    }
  }
  EXPECT_EQ(declarations, 1u);
  // The `let` and the parameter are locals; the function itself is logged as a declaration
  // instead.
  ASSERT_EQ(out.locals.size(), 2u);
  EXPECT_EQ(out.locals[0].name, "x");
  EXPECT_EQ(display(out.locals[0].ty), "int");
  EXPECT_EQ(out.locals[1].name, "a");
  // Untyped: no logs.
  EXPECT_TRUE(check_unit_with_version(unit.modules, syntax::LangVersion::V5_10).nodes.empty());
}

}  // namespace
}  // namespace quarn::check

namespace quarn::check {
namespace {

TEST(TypedForm, WithheldOnAnyErrorAndProjectedOtherwise) {
  Unit bad({{"main", "let a: string = 1", true}});
  // One type error is enough to hold back the typed form, even though the logs were asked for.
  EXPECT_FALSE(check_unit_with_version(bad.modules, syntax::LangVersion::V5_10, true).typed);

  Unit good({{"main", "let s = \"a\"\nlet n = 1\nconst k = 2\nfunction id<T>(x: T) { x }", true}});
  CheckOutput out = check_unit_with_version(good.modules, syntax::LangVersion::V5_10, true);
  // This has to stop the test on failure, since the next line dereferences the optional.
  ASSERT_TRUE(out.typed);
  const hir::TypedUnit& unit = *out.typed;
  // The four are `k`, `s`, `n` and `x`; the function `id` is not a local.
  ASSERT_EQ(unit.locals.size(), 4u);
  // Constants are checked first: k, then s, n and the parameter x.
  EXPECT_EQ(unit.locals[0].name, "k");
  // A `const` keeps the literal type of its value, and a literal type is boxed. `let n = 1` is
  // widened to `int` and so gets the unboxed `I64` below.
  EXPECT_EQ(unit.locals[0].mono, hir::MonoTy::Boxed);  // the literal type 2
  EXPECT_EQ(unit.locals[1].mono, hir::MonoTy::Boxed);  // string
  EXPECT_EQ(unit.locals[2].mono, hir::MonoTy::I64);
  for (size_t i = 1; i < unit.nodes.size(); ++i) {
    const auto& a = unit.nodes[i - 1];
    const auto& b = unit.nodes[i];
    // Strictly smaller, not just ordered: this proves both that the nodes are sorted by start, end
    // and kind and that no two agree in all three. The file is left out because the unit has one
    // module.
    EXPECT_TRUE(std::tuple(a.span.lo, a.span.hi, a.kind) < std::tuple(b.span.lo, b.span.hi, b.kind));
  }
  // The generic function's declaration: its parameter is shown rigid, by
  // name and origin only.
  bool seen = false;
  for (const hir::TypedNode& n : unit.nodes) {
    if (n.kind != hir::TypedNodeKind::Declaration) continue;
    seen = true;
    EXPECT_EQ(unit.module_of(n), "main");
    // Types refer to each other by index: `items` and `result` are positions in `unit.types`, not
    // types themselves.
    const hir::SemanticType& fn = unit.type_of(n);
    ASSERT_EQ(fn.kind, hir::SemanticKind::Function);
    EXPECT_EQ(unit.types[fn.items[0]].kind, hir::SemanticKind::Rigid);
    EXPECT_EQ(unit.types[fn.items[0]].text, "T");
    // Equal indices mean the same stored type, so the result taken from the body is the very `T`
    // of the parameter.
    EXPECT_EQ(fn.result, fn.items[0]);
    EXPECT_FALSE(n.ambient);
  }
  // Without this the loop would pass when no declaration was projected at all.
  EXPECT_TRUE(seen);
}

TEST(TypedForm, SemanticTypesDropIds) {
  hir::SemanticTypes types;
  // The projector fills `types` and returns indices into it, so results can be compared with each
  // other only when they come from the same table.
  SemanticProjector semantic_of(types);
  // The id goes but the owner stays: the two `T` of owner `o` become one type, while the `T` of
  // `p` on the next line remains apart.
  EXPECT_EQ(semantic_of(Type::param("T", 1, "o")), semantic_of(Type::param("T", 2, "o")));
  EXPECT_NE(semantic_of(Type::param("T", 1, "o")), semantic_of(Type::param("T", 1, "p")));
  // All that is left of an inference variable is that it is one; its number is dropped.
  EXPECT_EQ(semantic_of(Type::var(0)), semantic_of(Type::var(7)));
  EXPECT_EQ(types[semantic_of(Type::lit_int(42))].int_value, 42);
  EXPECT_EQ(types[semantic_of(Type::lit_float("1.50"))].text, "1.50");
  // Children described once: a function of two equal parameters refers to
  // one stored type twice.
  Type list = Type::ctor(CtorKind::Array, {Type::prim(PrimKind::String)});
  const hir::SemanticType& fn = types[semantic_of(Type::fn(std::vector<Type>{list, list}, std::nullopt, list))];
  // Both parameters and the result are built from the one `list`, so all three indices must point
  // at a single stored `Array<string>`.
  EXPECT_EQ(fn.items[0], fn.items[1]);
  EXPECT_EQ(fn.result, fn.items[0]);
  EXPECT_EQ(types[fn.result].kind, hir::SemanticKind::Constructor);
}

}  // namespace
}  // namespace quarn::check

namespace quarn::check {
namespace {

// "module: CODE message" lines of a unit's check.
std::vector<std::string> lines_of(const std::vector<Src>& srcs) { return Unit(srcs).check(); }

TEST(ImportedTypes, SelectedAndNamespaceDeclarationsFormInTheImporter) {
  const std::string util =
      "export record User { name: string }\n"
      "export enum Color { Red, Green }\n"
      "export newtype Id = int\n"
      "export type Pair = { a: int, b: string }\n"
      "record Hidden { n: int }\n"
      "export function pick(u: User) -> User { u }\n"
      "export function paint(c: Color) { c }\n"
      "export function swap(p: Pair) -> Pair { p }\n";
  struct Row {
    std::string main;
    std::vector<std::string> lines;
  };
  // An empty list means the program is accepted. The row with `Pair` lists the fields in the other
  // order and still fits, although two such records are different nodes: assignability ignores
  // field order where identity does not. In the row with A and B, the error shows that `pick`
  // speaks of `A`, the alias selected first.
  const Row rows[] = {
      {"import util { User, pick }\nlet f: (User) -> User = pick", {}},
      {"import util { Color, Id, paint }\nlet f: (Color) -> Color = paint\nfunction g(x: Id) -> Id { x }", {}},
      {"import util { Pair, swap }\nlet f: ({ b: string, a: int }) -> Pair = swap", {}},
      // A type selected under an alias renames it in the values of that path,
      // also when selected by a later import statement.
      {"import util { User as Person, pick }\nlet f: (Person) -> Person = pick", {}},
      {"import util { pick }\nimport util { User as Person }\nlet f: (Person) -> Person = pick", {}},
      {"import util { User as Person, pick }\nlet f: (Person) -> int = pick",
       {"main: QRN5001 expected `(Person) -> int`, found `(Person) -> Person`"}},
      // The first selection of a name wins.
      {"import util { User as A }\nimport util { User as B, pick }\nlet f: (A) -> A = pick", {}},
      {"import util { User as A }\nimport util { User as B, pick }\nlet f: (B) -> B = pick",
       {"main: QRN5001 expected `(B) -> B`, found `(A) -> A`"}},
      // Namespace imports qualify the declarations.
      {"import util\nfunction g(u: util.User, c: util.Color) -> util.Pair { { a: 1, b: \"x\" } }", {}},
      {"import util as u\nfunction g(x: u.Id) -> u.Id { x }", {}},
      // Types the module does not export.
      {"import util { Usr, Hidden }",
       {"main: QRN5002 `Usr` is not exported by `util` (§17); did you mean `User`?",
        "main: QRN5002 `Hidden` is not exported by `util` (§17)"}},
  };
  // `util` is the same for every row, so a difference in the result comes from the importing text
  // alone.
  for (const Row& row : rows) EXPECT_EQ(lines_of({{"main", row.main, true}, {"util", util}}), row.lines) << row.main;
  // A declaration is one type however it arrives: a function of another
  // module that names util's `User` takes and gives what this module calls
  // `Person`; one it cannot name goes by its module's name.
  EXPECT_EQ(lines_of({{"main", "import util { User as Person }\nimport other { take }\nlet f: (Person) -> Person = take",
                       true},
                      {"util", util},
                      {"other", "import util { User }\nexport function take(u: User) -> User { u }"}}),
            std::vector<std::string>{});
  // main imports nothing from util here, so it has no name of its own for `User`, and the message
  // falls back to `util.User`.
  EXPECT_EQ(lines_of({{"main", "import other { take }\nlet f: (int) -> int = take", true},
                      {"util", util},
                      {"other", "import util { User }\nexport function take(u: User) -> User { u }"}}),
            (std::vector<std::string>{"main: QRN5001 expected `(int) -> int`, found `(util.User) -> util.User`"}));
}

TEST(ImportedTypes, SurfaceCarriesExportedDeclarations) {
  Unit unit({{"main", "import util", true},
             {"util", "export record R { x: int }\nrecord S { y: int }\nexport type A<T> = Array<T>\n"}});
  CheckOutput out = check_unit_with_version(unit.modules, syntax::LangVersion::V5_10);
  const ModuleExports& util = out.exports.at("util");
  // The table holds exported declarations alone: `S` is declared just like `R` but lacks the
  // `export`.
  EXPECT_TRUE(util.records.contains("R"));
  EXPECT_FALSE(util.records.contains("S"));
  ASSERT_TRUE(util.aliases.contains("A"));
  // The alias entry records how many type parameters it takes, one for `A<T>`.
  EXPECT_EQ(util.aliases.find("A")->params, 1u);
  EXPECT_FALSE(util.ambient);
  EXPECT_FALSE(util.is_extern);
  // A value carries the declarations its type needs, through their members.
  Unit nominal({{"main", "record Inner { n: int }\nrecord Outer { inner: Inner }\nenum E { A }\n"
                         "export function f(o: Outer) -> Outer { o }\nexport let n = 1", true}});
  CheckOutput nominal_out = check_unit_with_version(nominal.modules, syntax::LangVersion::V5_10);
  const ExportedNominals& needs = nominal_out.exports.at("main").values.find("f")->nominals;
  // `f` mentions only `Outer`; `Inner` is reached through its field. Neither record is exported,
  // yet an importer needs both to work with the value.
  EXPECT_TRUE(needs.records.contains("Outer") && needs.records.contains("Inner"));
  // `E` is declared in the same module but no part of the type of `f` leads to it, so it is not
  // carried along.
  EXPECT_FALSE(needs.enums.contains("E"));
  EXPECT_TRUE(nominal_out.exports.at("main").values.find("n")->nominals.records.empty());
  // An exported `let` holding a function requires all its parameters.
  Unit lets({{"main", "function h(a: int, s: string) -> bool { true }\nexport let g: (int, string) -> bool = h\n"
                      "export let n = 1", true}});
  CheckOutput lets_out = check_unit_with_version(lets.modules, syntax::LangVersion::V5_10);
  // `g` is known only by its function type, which has two parameters and no defaults, so both are
  // required. `n` is not a function and requires none.
  EXPECT_EQ(lets_out.exports.at("main").values.find("g")->required, 2u);
  EXPECT_EQ(lets_out.exports.at("main").values.find("n")->required, 0u);
  // A function's parameter names and defaults come with it, whether its
  // name is exported once or (a redeclaration) twice.
  for (const char* text : {"export function f(a: int, b: int = 1) -> int { a }\n",
                           "export function f(a: int, b: int = 1) -> int { a }\n"
                           "export function f(a: int, b: int = 1) -> int { a }\n"}) {
    Unit fns({{"main", text, true}});
    CheckOutput fns_out = check_unit_with_version(fns.modules, syntax::LangVersion::V5_10);
    const ExportedValue* f = fns_out.exports.at("main").values.find("f");
    // Stops the test before the null pointer would be read below.
    ASSERT_NE(f, nullptr) << text;
    EXPECT_EQ(f->names, (std::optional<std::vector<std::string>>{{"a", "b"}})) << text;
    EXPECT_EQ(f->defaulted, (std::vector<bool>{false, true})) << text;
    // Of `a` and `b` only `a` lacks a default, so one argument is required. The second text
    // declares `f` twice and must give the same answer; its diagnostics are not looked at here.
    EXPECT_EQ(f->required, 1u) << text;
  }
  // A module without exports offers empty tables.
  const ModuleExports& main = out.exports.at("main");
  EXPECT_TRUE(main.values.empty() && main.aliases.empty() && main.records.empty() && main.enums.empty() &&
              main.newtypes.empty() && main.receiver_methods.empty());
  // This is the main of the first unit, which only imports: an ordinary module with nothing to
  // offer is neither ambient nor extern.
  EXPECT_FALSE(main.ambient || main.is_extern || main.extern_replay_error);
}

TEST(ExternSurface, DeclaredSignaturesBecomeTheSurface) {
  struct Row {
    std::string source;
    std::string display;  // of `f`, empty when not exported
    // Names and defaults cover the fixed parameters only; a rest parameter appears in the
    // displayed type but in neither list.
    std::vector<std::string> names;
    std::vector<bool> defaulted;
    uint32_t required;
    // The number of type parameters, which the surface turns into variables numbered from 0 in the
    // order they are declared.
    uint32_t vars;
    std::vector<std::string> lines;
  };
  // A misplaced variadic is reported but still yields a usable type: it moves to the end, and of
  // two variadics the later one is kept. Since bodies are not checked, a missing result annotation
  // stays `?` even where the body would tell it. The last row exports a `let` and a record, and
  // neither becomes part of an extern surface.
  const Row rows[] = {
      {"export function f(a: int, b: int = 2, ...rest: string) -> bool { \"bodies are not checked\" }",
       "(int, int, ...string) -> bool", {"a", "b"}, {false, true}, 1, 0, {}},
      {"export function f(...xs: int, y: bool) -> int { 0 }", "(bool, ...int) -> int", {"y"}, {false}, 1, 0,
       {"ext: QRN5024 a variadic parameter must be final"}},
      {"export function f(...a: int, ...b: string) -> int { 0 }", "(...string) -> int", {}, {}, 0, 0,
       {"ext: QRN5024 a variadic parameter must be final"}},
      {"export function f(x: int) { x }", "(int) -> ?", {"x"}, {false}, 1, 0, {}},
      {"export function f<T: Show, U>(a: T, b: U) -> T { a }", "(?0, ?1) -> ?0", {"a", "b"}, {false, false}, 2, 2, {}},
      {"export let f = 1\nexport record R { x: int }\nfunction g() -> int { 1 }", "", {}, {}, 0, 0, {}},
  };
  for (const Row& row : rows) {
    // The flags of the second source mark it as an extern module that is not the entry.
    Unit unit({{"main", "import ext", true}, {"ext", row.source, false, true}});
    CheckOutput out = check_unit_with_version(unit.modules, syntax::LangVersion::V5_10);
    std::vector<std::string> lines;
    for (const diag::Diagnostic& d : out.diagnostics)
      lines.push_back(unit.names[d.primary.span.file.value] + ": " + std::string(d.code.text) + " " + d.message);
    EXPECT_EQ(lines, row.lines) << row.source;
    const ModuleExports& ext = out.exports.at("ext");
    EXPECT_TRUE(ext.is_extern);
    EXPECT_TRUE(ext.records.empty() && ext.aliases.empty());
    const ExportedValue* f = ext.values.find("f");
    // A row without a displayed type expects no values whatever, not merely that `f` is absent,
    // and there is then no `f` to examine.
    if (row.display.empty()) {
      EXPECT_TRUE(ext.values.empty()) << row.source;
      continue;
    }
    // `f` is dereferenced from here on, so a missing export has to end the test.
    ASSERT_TRUE(f) << row.source;
    EXPECT_EQ(display(f->ty), row.display);
    EXPECT_EQ(f->names, row.names);
    EXPECT_EQ(f->defaulted, row.defaulted);
    EXPECT_EQ(f->required, row.required);
    EXPECT_EQ(f->vars, row.vars);
    // There is one list of bounds for each variable, even when that list is empty, so the lists
    // can be matched to variables by position.
    EXPECT_EQ(f->bounds.size(), row.vars);
  }
  Unit generic({{"main", "import ext", true},
                {"ext", "export function f<T: Show, U>(a: T, b: U) -> T { a }", false, true}});
  CheckOutput out = check_unit_with_version(generic.modules, syntax::LangVersion::V5_10);
  // `T` has the bound `Show`; `U` has none and keeps its place with an empty list.
  EXPECT_EQ(out.exports.at("ext").values.find("f")->bounds,
            (std::vector<std::vector<std::string>>{{"Show"}, {}}));
}

TEST(ExternSurface, SignaturesCarryTheirDeclarations) {
  Unit unit({{"main", "import ext", true},
             {"ext", "record Stamp { at: int }\nexport function now() -> Stamp { 0 }", false, true}});
  CheckOutput out = check_unit_with_version(unit.modules, syntax::LangVersion::V5_10);
  // The body returns `0` where a `Stamp` is declared, and that goes unreported because extern
  // bodies are not checked.
  EXPECT_TRUE(out.diagnostics.empty());
  const ExportedValue* now = out.exports.at("ext").values.find("now");
  ASSERT_TRUE(now);
  // `Stamp` travels with the value whose signature names it, but the next check shows that it does
  // not enter the module's own table of records.
  EXPECT_TRUE(now->nominals.records.contains("Stamp"));
  EXPECT_TRUE(out.exports.at("ext").records.empty());
}

TEST(ExternSurface, ImportersUseTheDeclaredTypes) {
  // The same function is used twice, once with the declared type and once with a wrong one, so the
  // single error shows that the signature is really applied and not treated as unknown.
  EXPECT_EQ(lines_of({{"main", "import ext { now }\nlet t: () -> int = now\nlet u: () -> string = now", true},
                      {"ext", "export function now() -> int { 0 }", false, true}}),
            (std::vector<std::string>{"main: QRN5001 expected `() -> string`, found `() -> int`"}));
}

TEST(ExternSurface, AnExternEntryIsExaminedForMainAndLogsNothing) {
  // The source is both entry and extern. Being extern does not exempt it from the check of `main`.
  Unit unit({{"main", "export function main(args: Array<string>) -> int { 0 }\nlet x = 1", true, true}});
  CheckOutput out = check_unit_with_version(unit.modules, syntax::LangVersion::V5_10, true);
  ASSERT_EQ(out.diagnostics.size(), 1u);
  EXPECT_EQ(out.diagnostics[0].code.text, "QRN5022");
  // Logs were requested and the text has a `let` and a function, but extern items leave no trace
  // in them.
  EXPECT_TRUE(out.nodes.empty());
  EXPECT_TRUE(out.locals.empty());
}

TEST(ImportedTypes, AValueWinsOverATypeOfTheSameName) {
  // The annotation decides it: `Point` fits `int` only if the import brought in the value rather
  // than the record.
  EXPECT_EQ(lines_of({{"main", "import util { Point }\nlet p: int = Point", true},
                      {"util", "export record Point { x: int }\nexport let Point = 1"}}),
            std::vector<std::string>{});
}

TEST(RemapSelectedNominals, RenamesInstancesOnly) {
  RenameTable renames;
  // The table maps the declared name to the name it is to be shown under.
  renames.put("User", "Person");
  Type user = Type::inst(Kind::RecordInst, "User", {});
  Type person = Type::inst(Kind::RecordInst, "Person", {});
  Type opaque = Type::named("User", {});
  Type other = Type::inst(Kind::EnumInst, "Box", std::vector<Type>{user});
  struct Row {
    Type in;
    Type out;
  };
  const Type i = Type::prim(PrimKind::Int);
  // Renaming goes through arguments, parameters, rest and result. `opaque` has the same name but
  // is not an instance, so it is left alone. In the union row the renamed `User` meets an existing
  // `Person`, and the result is the single type, not a union of two equal members.
  const Row rows[] = {
      {i, i},
      {Type::fn(std::vector<Type>{i}, std::nullopt,
                Type::ctor(CtorKind::Array, {Type::ctor(CtorKind::Option, {user})})),
       Type::fn(std::vector<Type>{i}, std::nullopt,
                Type::ctor(CtorKind::Array, {Type::ctor(CtorKind::Option, {person})}))},
      {opaque, opaque},
      // Not in the table: the name stays, the arguments are renamed.
      {other, Type::inst(Kind::EnumInst, "Box", std::vector<Type>{person})},
      // Members that become equal collapse.
      {Type::union_of({user, person}), person},
      {Type::fn(std::vector<Type>{}, user, user), Type::fn(std::vector<Type>{}, person, person)},
  };
  for (const Row& row : rows) EXPECT_EQ(display(remap_selected_nominals(row.in, renames)), display(row.out));
  // With an empty table the result is the identical node, which is stricter than the comparison of
  // texts above.
  EXPECT_EQ(remap_selected_nominals(Type::union_of({i, user}), RenameTable{}), Type::union_of({i, user}));
}

}  // namespace
}  // namespace quarn::check

namespace quarn::check {
namespace {

// Only what runs as part of a top-level statement is scanned; names a block
// binds are local from their statement on.
TEST(ForwardReferences, FirstUseOfALaterRuntimeNamePerCheck) {
  struct Row {
    std::string source;
    std::vector<std::string> lines;
  };
  // The report names the declaration that has not run yet, by its line.
  auto early = [](std::string_view name, std::string_view keyword, int line) {
    // `line` is the line of the declaration, counted from 1, not that of the use.
    return diag::str_cat({"main: QRN5002 `", name, "` is read before it is declared: `", keyword, " ", name,
                          "` (line ", std::to_string(line), ") has not run yet; declare `", name,
                          "` before this statement"});
  };
  const Row rows[] = {
      {"let x = b + c\nlet b = 1\nlet c = 2", {early("b", "let", 2)}},
      {"let a = a + 1", {early("a", "let", 1)}},
      {"let x = K + 1\nconst K = 2", {}},
      {"function g() -> int { later }\nlet later = 1", {}},
      {"let h = f\nfunction f() -> int { 1 }", {early("f", "function", 2)}},
      {"while flag { let y = later }\nlet flag = true\nlet later = 1", {early("flag", "let", 2)}},
      {"let r = { let later = 1\n  later }\nlet later = 2", {}},
      {"let r = { let a = later\n  let later = 1\n  later }\nlet later = 2", {early("later", "let", 4)}},
      // A block's function is local only from its declaration on: the use is
      // reported once, by the block's own check.
      {"let r = { let a = g\n  function g() -> int { 1 }\n  0 }\nfunction g() -> int { 2 }",
       {"main: QRN5002 `g` is used before its declaration runs: a function declared in a block is bound when the "
        "block reaches its declaration (line 2); declare `g` before this statement"}},
      {"let r = { function g() -> int { 1 }\n  let a = g\n  0 }\nfunction g() -> int { 2 }", {}},
      {"let r = { let { x } = { x: 1 }\n  x }\nlet x = 2", {}},
      // The target and the value are two checks.
      {"later = other\nlet mut later = 1\nlet other = 2",
       {early("later", "let", 2), early("other", "let", 3)}},
      // `break` values and `while` bodies inside a block run nothing here.
      {"let r = { while false { break }\n  1 }\nlet s = r", {}},
  };
  for (const Row& row : rows) EXPECT_EQ(lines_of({{"main", row.source, true}}), row.lines) << row.source;
}

TEST(TypedForm, BreakValuesAreTypedExpressions) {
  Unit unit({{"main", "let mut n = 0\nwhile n < 3 {\n  n += 1\n  break \"done\"\n}", true}});
  CheckOutput out = check_unit_with_version(unit.modules, syntax::LangVersion::V5_10, true);
  ASSERT_TRUE(out.typed);
  // Spans are offsets into the module's text, so the source slice identifies the node. Index 0 is
  // right because the unit has a single source.
  const std::string& text = *unit.texts[0];
  bool seen = false;
  for (const hir::TypedNode& n : out.typed->nodes)
    if (text.substr(n.span.lo, n.span.len()) == "\"done\"" && n.kind == hir::TypedNodeKind::Expression) {
      seen = true;
      // The type is still the literal `"done"`, not widened to `string`.
      EXPECT_EQ(out.typed->type_of(n).kind, hir::SemanticKind::Literal);
    }
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace quarn::check

namespace quarn::check {
namespace {

TEST(TypedForm, ProjectionOfHandWrittenLogs) {
  // A unit with no modules has no errors either, so it still gets a typed form.
  EXPECT_TRUE(check_unit_with_version({}, syntax::LangVersion::V5_10, true).typed);
  Unit unit({{"main", "let a = 1", true}});
  // Both spans cover offsets 0 to 3 and differ only in the file: id 0 is main, while id 9 belongs
  // to no module of the unit.
  const diag::Span in_main{diag::FileId{0}, 0, 3};
  const diag::Span elsewhere{diag::FileId{9}, 0, 3};
  Type holey = Type::ctor(CtorKind::Array, {Type::unknown()});
  constexpr uint32_t none = resolve::kNoFact;
  // All four locals share one span on purpose: their storage kinds are read from the list of
  // locals, while the nodes are keyed by kind and span.
  std::vector<TypedLocal> locals{{"s", in_main, none, Type::prim(PrimKind::String)},
                                 {"o", in_main, none, Type::ctor(CtorKind::Option, {Type::prim(PrimKind::Int)})},
                                 {"b", in_main, none, Type::leaf(Kind::Bytes)},
                                 {"f", in_main, none, Type::prim(PrimKind::Float)}};
  // The binding node is logged as `bool`, a type that none of the locals has, so the result shows
  // which side wins.
  std::vector<TypedNode> nodes{{TypedNodeKind::Expression, elsewhere, holey},
                               {TypedNodeKind::Binding, in_main, Type::prim(PrimKind::Bool)}};
  // Called directly with these logs, so nothing here depends on what the checker would have
  // recorded.
  hir::TypedUnit typed = typed_unit(unit.modules, locals, nodes);
  std::vector<hir::MonoTy> monos;
  for (const hir::TypedLocal& l : typed.locals) monos.push_back(l.mono);
  // Strings and options are boxed, even an option of `int`, while bytes and floats have
  // representations of their own.
  EXPECT_EQ(monos, (std::vector<hir::MonoTy>{hir::MonoTy::Boxed, hir::MonoTy::Boxed, hir::MonoTy::BytesHandle,
                                             hir::MonoTy::F64}));
  // One binding node at the span: the first local's; the node of a file no
  // module owns belongs to "<unknown>", which sorts before "main".
  ASSERT_EQ(typed.nodes.size(), 2u);
  EXPECT_EQ(typed.module_of(typed.nodes[0]), "<unknown>");
  EXPECT_TRUE(typed.nodes[0].ambient);
  const hir::SemanticType& array = typed.type_of(typed.nodes[0]);
  EXPECT_EQ(array.kind, hir::SemanticKind::Constructor);
  EXPECT_EQ(typed.types[array.items.at(0)].kind, hir::SemanticKind::Unknown);
  // The hole sits inside the array and not at the top, so the search has to go through the items.
  EXPECT_TRUE(typed.types.has_hole(typed.nodes[0].semantic_type));
  EXPECT_EQ(typed.module_of(typed.nodes[1]), "main");
  // The logged `bool` is gone: the binding took the type of `s`, the first local at that span.
  EXPECT_EQ(typed.type_of(typed.nodes[1]).primitive, hir::SemanticPrimitive::String);
  EXPECT_FALSE(typed.nodes[1].ambient);
}

}  // namespace
}  // namespace quarn::check

namespace quarn::check {
namespace {

TEST(Scopes, RedeclarationReportsOnceAndKeepsTheLaterTypeAndMutability) {
  struct Row {
    std::string source;
    std::vector<std::string> lines;
  };
  // In the first row the `string` annotation on `b` accepts `a`, so the second declaration's type
  // is the one in force after the report. The block in the second row is a scope of its own, where
  // the same name is no redeclaration.
  const Row rows[] = {
      {"let a = 1\nlet a = \"x\"\nlet b: string = a", {"main: QRN5008 `a` is already declared in this scope"}},
      {"let a = 1\nlet r = { let a = \"x\"\n  a }", {}},
      {"let mut xs = 1\nlet xs = 2\nxs = 3", {"main: QRN5008 `xs` is already declared in this scope"}},
  };
  for (const Row& row : rows) EXPECT_EQ(lines_of({{"main", row.source, true}}), row.lines) << row.source;
}

}  // namespace
}  // namespace quarn::check

namespace quarn::check {
namespace {

// Names bound by record patterns in a block: the shorthand binds the field's
// own name, a subpattern its names.
TEST(ForwardReferences, RecordPatternsBindInBlocks) {
  struct Row {
    std::string source;
    bool reported;
  };
  // What counts is the name bound, not the field: `{ y: x }` binds `x`, while `{ y }` binds `y`
  // and leaves the `x` after it to mean the top-level one that has not run. That last row proves
  // the others are silent because of the pattern and not because blocks go unscanned.
  const Row rows[] = {
      {"record P { x: int }\nlet r = { let P { x } = P { x: 1 }\n  x }\nlet x = 2", false},
      {"record P { y: int }\nlet r = { let P { y: x } = P { y: 1 }\n  x }\nlet x = 2", false},
      {"let r = { let { y: { a: x, b: z } } = { y: { a: 1, b: 2 } }\n  z + x }\nlet x = 2\nlet z = 3", false},
      {"record P { y: int }\nlet r = { let P { y } = P { y: 1 }\n  x }\nlet x = 2", true},
  };
  for (const Row& row : rows) {
    bool reported = false;
    // Only the report about `x` is looked for. Other diagnostics of a row, including one about
    // `z`, would not fail this test.
    for (const std::string& line : lines_of({{"main", row.source, true}}))
      reported = reported || line.find("QRN5002 `x` is read before it is declared") != std::string::npos;
    EXPECT_EQ(reported, row.reported) << row.source;
  }
}

TEST(ExportSurface, ConformancesAndReceiverMethodsAcrossModules) {
  Unit unit({
      {"geo",
       "export record Point derives Show, Eq { x: int }\n"
       "record Hidden derives Show { x: int }\n"
       "export record Plain { x: int }\n"
       "impl Show<Plain> { function show(v: Plain) -> string { \"p\" } }\n"
       "impl Point {\n"
       "  export function norm(self) { self.x * 2 }\n"
       "  function secret(self) -> int { 1 }\n"
       "}\n"
       "impl Hidden { export function h(self) -> int { 1 } }\n"},
      {"main",
       "import geo { Point as P, Plain }\n"
       "import geo as g\n"
       "function label<T: Show>(v: T) -> string { \"label\" }\n"
       "function same<T: Eq>(a: T, b: T) -> bool { true }\n"
       "function a(p: P) -> string { label(p) }\n"
       "function b(p: g.Point) -> bool { same(p, p) }\n"
       "function c(p: Plain) -> string { label(p) }\n"
       "function d(p: g.Plain) -> bool { same(p, p) }\n",
       true},
  });
  // The entry is listed last here, so `Unit` has nothing to move and geo is checked before main.
  CheckOutput out = check_unit_with_version(unit.modules, syntax::LangVersion::V5_10);
  const ModuleExports& geo = out.exports.at("geo");
  // Derived conformances only, sorted; a manual impl stays in its module.
  EXPECT_EQ(geo.conformances, (std::vector<std::pair<std::string, std::string>>{
                                  {"Eq", "Point"}, {"Show", "Hidden"}, {"Show", "Point"}}));
  // Exported methods of exported types, with the result the body settled.
  ASSERT_EQ(geo.receiver_methods.size(), 1u);
  // The lookup is dereferenced at once, so it relies on the size assertion before it having
  // stopped an empty table.
  const OrderedTable<ExportedReceiverMethod>& point = *geo.receiver_methods.find("Point");
  // `secret` is left out because it is not exported, and `h` because its type `Hidden` is not.
  ASSERT_EQ(point.size(), 1u);
  // `norm` has no result annotation: the `int` comes from checking `self.x * 2`, so the surface
  // must be taken after the bodies are checked.
  EXPECT_EQ(point.find("norm")->info.result, Type::prim(PrimKind::Int));
  // The owner is written with the declaring module and the original name, whatever alias an
  // importer chooses.
  EXPECT_EQ(point.find("norm")->owner, "geo::Point");
  // `a` and `b` pass because the derived conformances follow `Point` under the alias `P` as well
  // as through `g`. `c` fails as the hand-written `Show` for `Plain` is not carried over, and `d`
  // because `Plain` has no `Eq` at all. Each message uses the name by which that function refers
  // to the type.
  EXPECT_EQ(unit.check(), (std::vector<std::string>{
                              "main: QRN5522 `Plain` does not satisfy protocol bound `Show`",
                              "main: QRN5522 `g.Plain` does not satisfy protocol bound `Eq`",
                          }));
}

}  // namespace
}  // namespace quarn::check
