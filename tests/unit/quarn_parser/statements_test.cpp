// The file loop (imports, the prologue, exports, the reserved module forms),
// every statement form, blocks and their tails, and `let`.
#include <gtest/gtest.h>

#include "parse_support.h"

namespace quarn::parser {
namespace {

using namespace testing;
using namespace syntax;

// The cases glue these texts onto a prefix of code and span, as in `"QRN2001 0..3 " + kMut`. Spans
// are half-open offsets into the source, so 0..3 in `mut x = 1` is the word `mut`. A change to the
// parser's wording has to be repeated here letter for letter.
const std::string kMut = "`mut` comes right after `let` \u2014 write `let mut <name> = \u2026`";
// Expected where `None` stands as a name to bind: after `let mut`, before a type annotation, and
// after `using`. Plain `let None = 1` draws no report, because there it is read as the constructor
// pattern `None()`.
const std::string kNone = "`None` is the Option constructor (\u00a722.1) and cannot be a binding name";
const std::string kPrologue = "imports form a prologue: every `import` precedes all other top-level items";
// Used when the exported name repeats. In `a, a` both the exported and the local name repeat, yet
// this message alone is expected.
const std::string kSameName = "this exported name is already selected in this list";
// Used when different exports end up with one local name. The span marks the name that gets bound,
// so in `import m { a, b as a }` it is the alias at 19..20 and not `b` at 14.
const std::string kSameLocal = "this local name is already bound by this list";

// Each case gives a source, a language line, the dump of the resulting items and the expected
// diagnostics. Errors fall into two groups. A well-formed but meaningless import is reported and
// kept: `import a {}` stays, and `import m as ns { x }` stays without its list. A malformed one is
// dropped. In `import a as` the missing alias is reported at the newline, 11..12, and that newline
// still ends the statement, so the following `x` survives. At the end of input the span has zero
// width, as in 9..9 for `import a.`.
TEST(ParserImports, Forms) {
  expect_cases({
      {"import a.b.c", V52, "Import(a.b.c)"},
      {"import a.b as c", V52, "Import(a.b as c)"},
      {"import a { x, y as z, }", V52, "Import(a {x, y as z})"},
      {"import a\nimport b { c }\nlet x = 1", V52, "Import(a); Import(b {c}); Let(x = 1)"},
      {"import a {}", V52, "Import(a {})", {"QRN2011 9..11 a selection list selects at least one exported name"}},
      // The keyword drops the import; the loop then meets the `}` twice.
      {"import m { let }", V52, "",
       {"QRN2011 11..14 an import name is an identifier; keywords cannot be selected",
        "QRN2001 15..16 expected an expression", "QRN2001 15..16 expected a statement"}},
      {"import m as ns { x }", V52, "Import(m as ns)",
       {"QRN2009 15..16 a namespace alias and a selection list do not compose (`import m as ns { x }` is not v5.2 "
        "syntax)"}},
      {"import a.", V52, "", {"QRN2001 9..9 expected a module path segment"}},
      {"import a as\nx", V52, "x", {"QRN2001 11..12 expected an import alias"}},
      {"import m { a b }", V52, "",
       {"QRN2001 13..14 expected `}`", "QRN2001 15..16 expected an expression", "QRN2001 15..16 expected a statement"}},
  });
}

// Reports follow the pairs (first copy, later copy), ordered by the first copy and not by place in
// the source. In `a, b, b, a` the last `a` at 20 is therefore reported before the second `b` at
// 17. In `a, a, a` the pairs are (0, 1), (0, 2) and (1, 2); the last would name the third copy
// again and must stay silent, which leaves two lines.
TEST(ParserImports, DuplicatesAreReportedInPairOrder) {
  expect_cases({
      {"import m { a, a }", V52, "Import(m {a, a})", {"QRN2011 14..15 " + kSameName}},
      {"import m { a as b, b }", V52, "Import(m {a as b, b})", {"QRN2011 19..20 " + kSameLocal}},
      {"import m { a, b as a }", V52, "Import(m {a, b as a})", {"QRN2011 19..20 " + kSameLocal}},
      // Pair (0, 3) comes before pair (1, 2).
      {"import m { a, b, b, a }", V52, "Import(m {a, b, b, a})",
       {"QRN2011 20..21 " + kSameName, "QRN2011 17..18 " + kSameName}},
      // A name repeated three times: each later copy is reported once.
      {"import m { a, a, a }", V52, "Import(m {a, a, a})",
       {"QRN2011 14..15 " + kSameName, "QRN2011 17..18 " + kSameName}},
  });
}

// With 5000 copies, one report for each later copy makes 4999. A report for each pair would make
// 5000 * 4999 / 2 = 12,497,500, so the exact count also guards the size of the output. The loop
// leaves a comma before the `}`, which a selection list accepts, so it adds no diagnostic.
TEST(ParserImports, ManyCopiesOfOneNameReportLinearly) {
  std::string src = "import m { ";
  for (int i = 0; i < 5000; ++i) src += "a, ";
  src += "}";
  ParseOutput out = parse_at(src, V52);
  EXPECT_EQ(out.diagnostics.size(), 4999u);
}

// What closes the prologue is an item that was actually built, not the mere presence of other
// text. A late import is still kept, and its report covers the whole import. In the third case the
// first line takes 17 characters, so the import is 17..34 and its second `a` is at 17 + 14 = 31.
// The list is checked while the import is read, and the position after that, hence the order of
// the two lines.
TEST(ParserImports, Prologue) {
  expect_cases({
      {"let x = 1\nimport a", V52, "Let(x = 1); Import(a)", {"QRN2010 10..18 " + kPrologue}},
      // A statement that failed does not close the prologue.
      {"let = 1\nimport a", V52, "Import(a)", {"QRN2001 4..5 expected an expression"}},
      // An exported declaration closes it; the list's own problems come first.
      {"export let x = 1\nimport m { a, a }", V52, "Export(Let(x = 1)); Import(m {a, a})",
       {"QRN2011 31..32 " + kSameName, "QRN2010 17..34 " + kPrologue}},
      // Error lines of the module forms do not close it either.
      {"use x\nimport a", V52, "Import(a)",
       {"QRN2008 0..3 `use` is reserved and unused in v5.2; did you mean `import`?"}},
  });
}

// On 5.1, and inside a block on later lines, `import`, `use` and `export` are plain identifiers.
// The word then becomes a statement of its own and the next token lacks a separator, which is the
// error expected here. In the file loop the following token decides as well: `=`, `.` or `(` after
// the word keeps it an ordinary name, so programs that use these words as variables still parse.
TEST(ParserImports, ModuleHeadsOnlyInTheFileLoopFrom52) {
  expect_cases({
      {"import a", V51, "import", {"QRN2001 7..8 expected a statement separator"}},
      {"use x", V51, "use", {"QRN2001 4..5 expected a statement separator"}},
      {"{ import a }", V511, "Block[import]", {"QRN2001 9..10 expected a statement separator"}},
      {"function f() { export let x = 1 }", V511, "Function(f(), Block[export])",
       {"QRN2001 22..25 expected a statement separator"}},
      // Not followed by a name, the words are ordinary.
      {"import = 1\nexport.x\nuse(2)", V52, "Assign(import = 1); Member(export, x); Call(use, [2])"},
  });
}

// QRN2008 marks forms that are reserved, QRN2009 forms that are rejected. None of these leaves an
// item behind, and the span covers the leading keyword alone. Recovery must step over the whole
// rest of the form: `export { a, b }` yields one line, with no further report for its `}`, and the
// `x` on the next line is parsed normally.
TEST(ParserModuleForms, ReservedAndRejected) {
  expect_cases({
      {"use x", V52, "", {"QRN2008 0..3 `use` is reserved and unused in v5.2; did you mean `import`?"}},
      {"import \"a\"", V52, "",
       {"QRN2008 0..6 string and template module paths are reserved and unused in v5.2; module paths are dotted "
        "identifiers"}},
      {"export import a", V52, "",
       {"QRN2009 0..6 re-export syntax does not exist in v5.2 (`export import ...` is rejected)"}},
      {"export { a, b }\nx", V52, "x",
       {"QRN2009 0..6 export lists are not v5.2 syntax; put `export` on each public declaration"}},
  });
}

// An exported declaration is wrapped in `Export(...)`, while a form that cannot be exported loses
// the wrapper but keeps the declaration. Destructuring is reported on the pattern, 11..17, and the
// statement is still built. Whether `export` acts as a keyword depends on the word after it being
// a declaration head on that language line: on 5.2 `enum` is not one yet, so `export` is read as a
// variable and `enum` at 7..11 lacks a separator.
TEST(ParserExports, Declarations) {
  expect_cases({
      {"export let [a, b] = xs", V52, "Export(Let([a, b] = xs))",
       {"QRN2007 11..17 an exported `let` binds exactly one identifier; destructure privately, then export the "
        "identifier"}},
      {"export let x: int = 1\nexport let mut y = 2", V52, "Export(Let(Typed(x, int) = 1)); Export(Let(mut y = 2))"},
      {"export const N: int = 1\nexport type T = int\nexport function f() {}", V52,
       "Export(Const(N : int = 1)); Export(TypeAlias(T = int)); Export(Function(f(), Block[]))"},
      {"export enum Color { Red }", V52, "export", {"QRN2001 7..11 expected a statement separator"}},
      {"export enum Color { Red }", V53, "Export(Enum(Color {Red}))"},
      {"export record R { x: int }\nexport newtype Id = int", V54,
       "Export(Record(R {x: int})); Export(Newtype(Id = int))"},
      // impl and protocol are not exportable: said so, and the declaration
      // is read as if `export` were not written.
      {"export impl User {}", V54, "Impl(User {})",
       {"QRN2009 0..6 an `impl` block is not exported itself; declare it without `export` and put `export` on each "
        "method inside it that other modules call"}},
      {"export protocol P {}", V54, "Protocol(P {})",
       {"QRN2009 0..6 user protocols are module-local; `export protocol` is not supported: declare the protocol "
        "without `export`"}},
      {"export let = 1\nx", V52, "x", {"QRN2001 11..12 expected an expression"}},
  });
}

// The wrapper's span starts at `export` and the inner statement's at `function`; both end at the
// closing brace, without the trailing blanks. The double blanks in the source would show a span
// that starts or ends in white space.
TEST(ParserExports, SpansOfTheWrapperAndTheDeclaration) {
  std::string_view src = "export  function f() {}  ";
  ParseOutput out = parse_at(src, V52);
  // A fatal assertion, since the next lines index `items[0]` and must not run on an empty list.
  ASSERT_EQ(out.program.items.size(), 1u);
  const Stmt& outer = out.program.items[0];
  const Stmt& inner = *outer.kind.get<StmtKind::Export>().value;
  EXPECT_EQ(text_of(src, outer.span), "export  function f() {}");
  EXPECT_EQ(text_of(src, inner.span), "function f() {}");
}

// A wrong target is reported but the assignment is kept, so `(x) = 1` still dumps as an `Assign`.
// Parentheses disqualify a target even around a plain name. A missing value drops the statement.
// The backslash in `?\?=` keeps the C++ compiler from reading the three characters as the trigraph
// for `#`; the string itself contains two question marks and an equals sign.
TEST(ParserStatements, Assignment) {
  expect_cases({
      {"x.y += 1", V511, "Assign(Member(x, y) += 1)"},
      {"a[i] = 1; a -= 1; a *= 2; a /= 3; a %= 4; a ?\?= 5", V511,
       "Assign(Index(a, i) = 1); Assign(a -= 1); Assign(a *= 2); Assign(a /= 3); Assign(a %= 4); Assign(a ?\?= 5)"},
      {"(x) = 1", V511, "Assign(Paren(x) = 1)",
       {"QRN2003 0..3 assignment target must be an identifier, member access, or index access"}},
      {"f() = 1", V511, "Assign(Call(f, []) = 1)",
       {"QRN2003 0..3 assignment target must be an identifier, member access, or index access"}},
      {"x = ", V511, "", {"QRN2001 4..4 expected an expression"}},
  });
}

// A newline or a closing brace ends `return` without a value, so `return` followed by `x` on the
// next line makes two statements. `break` takes a value from 5.4 on: `break 1` on 5.3 is a bare
// `Break` followed by a token that lacks its separator. With a label, the label comes first and
// the value after it. A `defer` of something other than a block or a call is reported on the
// operand, 6..11, and kept.
TEST(ParserStatements, ReturnBreakContinueDefer) {
  expect_cases({
      {"return\nx", V511, "Return; x"},
      {"{ return }", V511, "Block[Return]"},
      {"return a + 1", V511, "Return(Binary(Add, a, 1))"},
      {"loop 'outer { break 'outer 1 }", V54, "Loop('outer, Block[Break('outer, 1)])"},
      {"break 1", V53, "Break", {"QRN2001 6..7 expected a statement separator"}},
      {"break 1", V54, "Break(1)"},
      {"continue 'a\ncontinue", V511, "Continue('a); Continue"},
      {"defer x + 1", V511, "Defer(Binary(Add, x, 1))", {"QRN2004 6..11 `defer` takes a block or a call"}},
      {"defer f()\ndefer { a }", V511, "Defer(Call(f, [])); Defer(Block[tail=a])"},
      {"while x { f() }", V53, "While(x, Block[tail=Call(f, [])])"},
  });
  // The label's span leaves out the quote mark: the quote is at 6, and `outer` fills 7..12.
  ParseOutput out = parse_at("break 'outer", V54);
  const auto& brk = out.program.items[0].kind.get<StmtKind::Break>();
  EXPECT_EQ(brk.label->span, (diag::Span{diag::FileId{0}, 7, 12}));
}

// `using` is a keyword from 5.4, and only where a name follows it. `using(x)` and `using = 2` on
// 5.4 therefore remain a call and an assignment. On 5.3 the word is a variable, and the error
// falls on `f` at 6..7.
TEST(ParserStatements, Using) {
  expect_cases({
      {"using f = open(p) { read(f) }", V54, "Using(f = Call(open, [p]), Block[tail=Call(read, [f])])"},
      {"using f = open(p) { read(f) }", V53, "using", {"QRN2001 6..7 expected a statement separator"}},
      {"using None = open(p) {}", V54, "Using(None = Call(open, [p]), Block[])", {"QRN2012 6..10 " + kNone}},
      {"using(x)\nusing = 2", V54, "Call(using, [x]); Assign(using = 2)"},
  });
}

// The tail is a last expression with no `;` after it. A newline before the `}` does not take the
// tail away, but a semicolon does: `{ x; }` has a statement and no tail. In `{ a b }` the `a` is
// kept as a statement, because a separator was expected and not the end of the block, and `b` is
// skipped. A block that is never closed is dropped whole, with a zero-width report at the end of
// input.
TEST(ParserStatements, Blocks) {
  expect_cases({
      {"{ 1; 2 }", V511, "Block[1; tail=2]"},
      {"{ let x = 1 }", V511, "Block[Let(x = 1)]"},
      {"{}", V511, "Block[]"},
      {"{ x; }", V511, "Block[x]"},
      {"{\n  x\n}", V511, "Block[tail=x]"},
      {"{\n  a\n  b\n}", V511, "Block[a; tail=b]"},
      // A failed statement inside a block is skipped to its separator.
      {"{ let = 1; b }", V511, "Block[tail=b]", {"QRN2001 6..7 expected an expression"}},
      {"{ a b }", V511, "Block[a]", {"QRN2001 4..5 expected a statement separator"}},
      // A stray closer in a block: reported by the expression, then by the
      // no-progress guard, then skipped.
      {"{ ) a }", V511, "Block[tail=a]", {"QRN2001 2..3 expected an expression", "QRN2001 2..3 expected a statement"}},
      {"{ a", V511, "", {"QRN2001 3..3 expected `}`"}},
  });
}

// A stray closer must be consumed even though no statement can start with it, or the file loop
// would stay on it forever. `}` followed by `x` on a new line shows that parsing goes on. A
// leading `mut` gets the hint about `let mut` on the word itself, and the rest of that line adds
// nothing.
TEST(ParserStatements, StrayTokensAtTopLevel) {
  expect_cases({
      {"}", V511, "", {"QRN2001 0..1 expected an expression", "QRN2001 0..1 expected a statement"}},
      {"}\nx", V511, "x", {"QRN2001 0..1 expected an expression", "QRN2001 0..1 expected a statement"}},
      {"mut x = 1", V511, "", {"QRN2001 0..3 " + kMut}},
  });
}

// What becomes of a type depends on the pattern before it. A plain name absorbs its type into a
// `Typed` pattern, while `_`, a list pattern or a `let mut` name leaves it to the statement's
// `ty`. The dump shows the difference as `Typed(x, int)` against `mut x : int`. A misplaced `mut`,
// as in `let x mut = 1`, is reported on `mut` at 6..9 and drops the statement, whereas the bad
// binding name `None` is reported and kept.
TEST(ParserStatements, Let) {
  expect_cases({
      // A name and a type are one Typed pattern; `ty` stays absent.
      {"let x: int = 1", V511, "Let(Typed(x, int) = 1)"},
      // After `let mut` the type fills `ty`.
      {"let mut x: int = 1", V511, "Let(mut x : int = 1)"},
      {"let _: int = f()", V511, "Let(_ : int = Call(f, []))"},
      {"let [a, b]: Array<int> = xs", V511, "Let([a, b] : Array<int> = xs)"},
      {"let x mut = 1", V511, "", {"QRN2001 6..9 " + kMut}},
      {"let mut None = 1", V511, "Let(mut None = 1)", {"QRN2012 8..12 " + kNone}},
      {"let None = 1", V511, "Let(None() = 1)"},
      {"let x: None = 1", V511, "Let(Typed(x, None) = 1)"},
      {"let None: int = 1", V511, "Let(Typed(None, int) = 1)", {"QRN2012 4..8 " + kNone}},
      {"let mut 1 = 2", V511, "", {"QRN2001 8..9 expected a binding name"}},
      {"let x 1", V511, "", {"QRN2001 6..7 expected `=`"}},
  });
}

// A statement's span ends at its last own token, so the `;` and the blanks before it stay outside.
// Parentheses belong to the value, hence `( 1 )` and not `1`.
TEST(ParserStatements, SpansRunFromFirstToLastToken) {
  std::string_view src = "  let  x = ( 1 )  ;  f( a )  ";
  ParseOutput out = parse_at(src, V511);
  ASSERT_EQ(out.program.items.size(), 2u);
  EXPECT_EQ(text_of(src, out.program.items[0].span), "let  x = ( 1 )");
  const auto& let = out.program.items[0].kind.get<StmtKind::Let>();
  EXPECT_EQ(text_of(src, let.value.span), "( 1 )");
  EXPECT_EQ(text_of(src, out.program.items[1].span), "f( a )");
}

}  // namespace
}  // namespace quarn::parser
