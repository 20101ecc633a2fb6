// The unit driver over hand-built modules: check order, import surfaces,
// the import diagnostics the resolver normally stops first, and the order
// of diagnostics across modules.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "quarn_check/projection.h"
#include "quarn_check/unit.h"
#include "quarn_parser/parser.h"

namespace quarn::check {
namespace {

struct Src {
  std::string name;
  std::string text;
  bool entry = false;
  bool is_extern = false;
  std::optional<std::string> replay_error = std::nullopt;
};

// Parsed modules kept alive for the `UnitModule`s that borrow them.
struct Unit {
  std::vector<std::unique_ptr<std::string>> texts;
  std::vector<std::unique_ptr<syntax::Program>> programs;
  std::vector<UnitModule> modules;
  explicit Unit(const std::vector<Src>& srcs) {
    uint32_t file = 0;
    for (const Src& s : srcs) {
      texts.push_back(std::make_unique<std::string>(s.text));
      auto parsed = parser::parse_with_options(diag::FileId{file++}, *texts.back(), syntax::LangVersion::V5_10);
      EXPECT_TRUE(parsed.diagnostics.empty()) << s.text;
      programs.push_back(std::make_unique<syntax::Program>(std::move(parsed.program)));
      modules.push_back(UnitModule{s.name, s.replay_error, *texts.back(), programs.back().get(), s.entry, s.is_extern});
    }
  }
  // "module: CODE message" per diagnostic, in the order reported.
  std::vector<std::string> check() const {
    CheckOutput out = check_unit_with_version(modules, syntax::LangVersion::V5_10);
    std::vector<std::string> lines;
    for (const diag::Diagnostic& d : out.diagnostics)
      lines.push_back(modules[d.primary.span.file.value].name + ": " + std::string(d.code.text) + " " + d.message);
    return lines;
  }
};

TEST(DependencyOrder, PostOrderWithInputOrderTiesAndCutCycles) {
  struct Row {
    std::vector<Src> modules;
    std::vector<size_t> order;
  };
  const Row rows[] = {
      {{}, {}},
      {{{"main", "let a = 1"}}, {0}},
      // The entry imports b then a; a imports b.
      {{{"main", "import b\nimport a"}, {"a", "import b"}, {"b", ""}}, {2, 1, 0}},
      // Two imports of one module visit it once.
      {{{"main", "import a\nimport a"}, {"a", ""}}, {1, 0}},
      // A cycle entered at a: b is checked first.
      {{{"a", "import b"}, {"b", "import a"}}, {1, 0}},
      // A self-import and an import of a module outside the unit are skipped.
      {{{"main", "import main\nimport elsewhere"}}, {0}},
  };
  for (const Row& row : rows) {
    Unit unit(row.modules);
    EXPECT_EQ(dependency_order(unit.modules), row.order);
  }
}

TEST(DependencyOrder, LongImportChainNeedsNoDeepStack) {
  std::vector<Src> srcs;
  const size_t n = 20000;
  for (size_t i = 0; i < n; ++i)
    srcs.push_back({"m" + std::to_string(i), i + 1 < n ? "import m" + std::to_string(i + 1) : "import m0"});
  Unit unit(srcs);
  std::vector<size_t> order = dependency_order(unit.modules);
  ASSERT_EQ(order.size(), n);
  EXPECT_EQ(order.front(), n - 1);
  EXPECT_EQ(order.back(), 0u);
  EXPECT_TRUE(unit.check().empty());
}

TEST(UnitCheck, DiagnosticsComeModuleByModuleInCheckOrder) {
  Unit unit({{"main", "import util { f }\nlet a: string = 1", true},
             {"util", "export let f = 1\nlet b: bool = \"no\""}});
  EXPECT_EQ(unit.check(), (std::vector<std::string>{
                              "util: QRN5001 expected `bool`, found `string`",
                              "main: QRN5001 expected `string`, found `int`",
                          }));
}

TEST(UnitCheck, ImportDiagnosticsFollowFormingAndPrecedeItems) {
  Unit unit({{"main", "import util { formt, tiny, base as b }\nlet a: string = b", true},
             {"util", "export function format() -> int { 1 }\nexport let base = 2\nexport let tin = 3"}});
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
  EXPECT_TRUE(unit.check().empty());
}

TEST(UnitCheck, ExternReplayProblemsAreReportedPerImport) {
  Unit unit({{"main", "import host.clock\nimport host.clock as c", true},
             {"host.clock", "", false, true, std::string("binding file is missing")}});
  EXPECT_EQ(unit.check(),
            (std::vector<std::string>{
                "main: QRN5032 extern module `host.clock` has an invalid deterministic replay binding: binding file is missing",
                "main: QRN5032 extern module `host.clock` has an invalid deterministic replay binding: binding file is missing",
            }));
}

TEST(UnitCheck, OnlyTheFirstExportedMainIsExamined) {
  Unit good({{"main", "export function main(args: Array<string>, input: string) -> Result<int, string> { Ok(0) }", true}});
  EXPECT_TRUE(good.check().empty());
  Unit bad({{"main", "export function main(args: Array<string>) -> int { 0 }", true}});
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
  CheckOutput out = check_unit_with_version(unit.modules, syntax::LangVersion::V5_10, true);
  EXPECT_TRUE(out.diagnostics.empty());
  size_t declarations = 0;
  for (size_t i = 0; i < out.nodes.size(); ++i) {
    for (size_t j = i + 1; j < out.nodes.size(); ++j)
      EXPECT_FALSE(out.nodes[i].kind == out.nodes[j].kind && out.nodes[i].span == out.nodes[j].span);
    if (out.nodes[i].kind == TypedNodeKind::Declaration) {
      ++declarations;
      EXPECT_EQ(display(out.nodes[i].ty), "(int) -> int");
    }
  }
  EXPECT_EQ(declarations, 1u);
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
  EXPECT_FALSE(check_unit_with_version(bad.modules, syntax::LangVersion::V5_10, true).typed);

  Unit good({{"main", "let s = \"a\"\nlet n = 1\nconst k = 2\nfunction id<T>(x: T) { x }", true}});
  CheckOutput out = check_unit_with_version(good.modules, syntax::LangVersion::V5_10, true);
  ASSERT_TRUE(out.typed);
  const hir::TypedUnit& unit = *out.typed;
  ASSERT_EQ(unit.locals.size(), 4u);
  // Constants are checked first: k, then s, n and the parameter x.
  EXPECT_EQ(unit.locals[0].name, "k");
  EXPECT_EQ(unit.locals[0].mono, hir::MonoTy::Boxed);  // the literal type 2
  EXPECT_EQ(unit.locals[1].mono, hir::MonoTy::Boxed);  // string
  EXPECT_EQ(unit.locals[2].mono, hir::MonoTy::I64);
  for (size_t i = 1; i < unit.nodes.size(); ++i) {
    const auto& a = unit.nodes[i - 1];
    const auto& b = unit.nodes[i];
    EXPECT_TRUE(std::tuple(a.span.lo, a.span.hi, a.kind) < std::tuple(b.span.lo, b.span.hi, b.kind));
  }
  // The generic function's declaration: its parameter is shown rigid, by
  // name and origin only.
  bool seen = false;
  for (const hir::TypedNode& n : unit.nodes) {
    if (n.kind != hir::TypedNodeKind::Declaration) continue;
    seen = true;
    EXPECT_EQ(n.module, "main");
    ASSERT_EQ(n.semantic_type.kind, hir::SemanticKind::Function);
    EXPECT_EQ(n.semantic_type.items[0].kind, hir::SemanticKind::Rigid);
    EXPECT_EQ(n.semantic_type.items[0].text, "T");
    EXPECT_EQ(n.semantic_type.result[0], n.semantic_type.items[0]);
    EXPECT_FALSE(n.ambient);
  }
  EXPECT_TRUE(seen);
}

TEST(TypedForm, SemanticTypesDropIds) {
  EXPECT_EQ(semantic_of(Type::param("T", 1, "o")), semantic_of(Type::param("T", 2, "o")));
  EXPECT_EQ(semantic_of(Type::var(0)), semantic_of(Type::var(7)));
  EXPECT_EQ(semantic_of(Type::lit_int(42)).int_value, 42);
  EXPECT_EQ(semantic_of(Type::lit_float("1.50")).text, "1.50");
}

}  // namespace
}  // namespace quarn::check
