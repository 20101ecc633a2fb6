// The name facts of a unit: one record per scope, declaration, reference and
// export, in walk order, with per-module scope ids.
#include <gtest/gtest.h>

#include "names_support.h"

namespace quarn::resolve {
namespace {

using testing::declaration_lines;
using testing::diagnostics;
using testing::hand_unit;
using testing::reference_lines;
using testing::resolve_unit;
using testing::scope_lines;
using Lines = std::vector<std::string>;

// Scope ids follow the order in which scopes are opened. Declarations follow the walk too: an
// initialiser is walked before its let binds, so the lambda's `b` comes before `g`, and the
// comprehension's `y` before `xs`.
TEST(NameFacts, EveryScopeKindInWalkOrder) {
  ResolveOutput out = resolve_unit({{"main.qrn",
                                     "function f(a: int) -> int {\n"
                                     "  let g = (b) => a + b\n"
                                     "  for i in [1] { g(i) }\n"
                                     "  using h = open(\"x\") { h }\n"
                                     "  while a > 0 { a }\n"
                                     "  let xs = [for y in [a] if y > 0 => y]\n"
                                     "  match a { case n => n }\n"
                                     "}\n"}});
  // ASSERT, since the long lists below are only worth reading for a unit without diagnostics.
  ASSERT_EQ(diagnostics(out), Lines{});
  EXPECT_EQ(scope_lines(out), (Lines{"main#0<- module 1:1-9:1",
                                     // The function's name through the end of its body.
                                     "main#1<0 function 1:10-8:2", "main#2<1 block 1:27-8:2",
                                     "main#3<2 lambda 2:11-2:23", "main#4<2 pattern 3:7-3:8",
                                     "main#5<4 block 3:16-3:24", "main#6<2 using 4:23-4:28",
                                     "main#7<6 block 4:23-4:28", "main#8<2 block 5:15-5:20",
                                     "main#9<2 comprehension 6:17-6:18", "main#10<2 pattern 7:18-7:19"}));
  EXPECT_EQ(declaration_lines(out),
            (Lines{"main#0 f function value 1:10", "main#1 a parameter value 1:12", "main#3 b parameter value 2:12",
                   "main#2 g let value 2:7", "main#4 i pattern value 3:7", "main#6 h using value 4:9",
                   "main#9 y pattern value 6:17", "main#2 xs let value 6:7", "main#10 n pattern value 7:18"}));
  // The scope is the one the name is looked up from, not the one that declares it. Signature types
  // are looked up from the module scope 0, and the operands of `for`, `using` and `match` from the
  // enclosing block 2, outside the scope those constructs open. In the comprehension, the iterable
  // `a` is read from 2, but the filter and the result from 9.
  EXPECT_EQ(reference_lines(out), (Lines{"main#0 int type type 1:15 -> none",
                                         "main#0 int type type 1:23 -> none",
                                         "main#3 a read value 2:18 -> main.a @main:1:12 value",
                                         "main#3 b read value 2:22 -> main.b @main:2:12 value",
                                         "main#5 g read value 3:18 -> main.g @main:2:7 value",
                                         "main#5 i read value 3:20 -> main.i @main:3:7 value",
                                         "main#2 open read value 4:13 -> none",
                                         "main#7 h read value 4:25 -> main.h @main:4:9 value",
                                         "main#2 a read value 5:9 -> main.a @main:1:12 value",
                                         "main#8 a read value 5:17 -> main.a @main:1:12 value",
                                         "main#2 a read value 6:23 -> main.a @main:1:12 value",
                                         "main#9 y read value 6:29 -> main.y @main:6:17 value",
                                         "main#9 y read value 6:38 -> main.y @main:6:17 value",
                                         "main#2 a read value 7:9 -> main.a @main:1:12 value",
                                         "main#10 n read value 7:23 -> main.n @main:7:18 value"}));
}

// Ids restart at 0 in each module, so an id names a scope only together with its file: `m#1` and
// `main#1` are different functions. Parents are ids within the same module.
TEST(NameFacts, ScopeIdsCountPerModule) {
  ResolveOutput out = resolve_unit({{"m.qrn", "export function f() -> int { 1 }\n"},
                                    {"main.qrn", "import m\nfunction g() {}\n"}});
  ASSERT_EQ(diagnostics(out), Lines{});
  EXPECT_EQ(scope_lines(out), (Lines{"m#0<- module 1:1-2:1", "m#1<0 function 1:17-1:33", "m#2<1 block 1:28-1:33",
                                     "main#0<- module 1:1-3:1", "main#1<0 function 2:10-2:16",
                                     "main#2<1 block 2:14-2:16"}));
}

TEST(NameFacts, AnEmptyModuleStillHasItsScope) {
  ResolveOutput out = resolve_unit({{"main.qrn", ""}});
  ASSERT_EQ(out.facts.scopes.size(), 1u);
  // The fields are id, parent, file, span and kind. Only the missing parent marks a scope as
  // outermost, so it must be nullopt rather than 0, which is this scope's own id.
  EXPECT_EQ(out.facts.scopes[0], (ResolvedScopeFact{0, std::nullopt, out.modules[0].file, out.modules[0].program->span,
                                                    ScopeKind::Module}));
  EXPECT_TRUE(out.facts.declarations.empty() && out.facts.references.empty() && out.facts.exports.empty());
}

TEST(NameFacts, AnUnboundNameIsAReferenceWithoutTarget) {
  ResolveOutput out = resolve_unit({{"main.qrn", "let x = nothing\n"}});
  EXPECT_EQ(diagnostics(out), Lines{});  // left to the type checker
  // ASSERT guards the index below: an empty list would make `references[0]` invalid.
  ASSERT_EQ(out.facts.references.size(), 1u);
  const ResolvedReferenceFact& r = out.facts.references[0];
  EXPECT_EQ(r.name, "nothing");
  EXPECT_EQ(r.role, ReferenceRole::Read);
  EXPECT_EQ(r.name_namespace, NameNamespace::Value);
  // All five target fields must be unset together; one that is set makes the whole condition true
  // and fails the test.
  EXPECT_FALSE(r.target_module || r.target_name || r.target_file || r.target_span || r.target_namespace);
}

TEST(NameFacts, ProtocolsAreNeverExported) {
  // `export protocol` does not parse; the wrapper is put on by hand.
  ResolveOutput out = hand_unit({{"main", "protocol Show { function show(x: int) -> string }\n", true}},
                                [](syntax::Program& program) {
                                  syntax::Stmt& item = program.items[0];
                                  // The right side is built from the old statement before the slot
                                  // is overwritten, so the protocol ends up inside the new Export,
                                  // which keeps its span.
                                  item = syntax::Stmt{syntax::StmtKind::Export{syntax::Rc<syntax::Stmt>::make(item)},
                                                      item.span};
                                });
  EXPECT_EQ(diagnostics(out), Lines{});
  // No ` exported` suffix, although the statement is wrapped in an export.
  EXPECT_EQ(declaration_lines(out), Lines{"main#0 Show protocol type 1:10"});
  EXPECT_TRUE(out.facts.exports.empty());
}

// No file `gone.qrn` is provided, so the import fails. Even the module scope and `x`, which need
// nothing from that import, leave no facts.
TEST(NameFacts, NoFactsWhenResolutionFailed) {
  ResolveOutput out = resolve_unit({{"main.qrn", "import gone\nlet x = 1\n"}});
  ASSERT_EQ(out.diagnostics.size(), 1u);
  EXPECT_TRUE(out.facts.empty());
}

TEST(NameFacts, FactsAreRecordedWhateverTheCheckReports) {
  ResolveOutput out = resolve_unit({{"main.qrn", "let x = 1\nlet x = 2\nlet y = x\n"}});
  ASSERT_EQ(out.diagnostics.size(), 1u);
  EXPECT_EQ(reference_lines(out), Lines{"main#0 x read value 3:9 -> main.x @main:1:5 value"});
}

}  // namespace
}  // namespace quarn::resolve
