// The debug form of the syntax tree (the text `quarn dump-ast` prints).
// Expectations are written from the rendering rules, not taken from output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "ast_build.h"
#include "quarn_syntax/ast_debug.h"

namespace quarn::syntax {
namespace {

using namespace build;

// ---- The two complete examples.

TEST(AstDebug, EmptyFile) {
  // With no items and a zero-length span, the tree is the smallest one `write_dump_ast` can be
  // given, so the whole output fits in the test.
  Program program{{}, sp(0, 0)};
  // Each pair is an indentation and a line. `FileId(` opens a level of its own because a
  // tuple-shaped value puts each of its parts on a separate line, while an empty list stays on its
  // label's line as `[],`. The outermost closer takes no comma.
  std::string expected = lines({
      {0, "Program {"},
      {4, "items: [],"},
      {4, "span: Span {"},
      {8, "file: FileId("},
      {12, "0,"},
      {8, "),"},
      {8, "lo: 0,"},
      {8, "hi: 0,"},
      {4, "},"},
      {0, "}"},
  });
  EXPECT_EQ(debug_string(program), expected);

  // `debug_string` ends at the closing brace. `write_dump_ast` adds exactly one newline after it,
  // which is the only difference between the two outputs.
  std::string dump;
  StringSink sink(dump);
  write_dump_ast(sink, program);
  EXPECT_EQ(dump, expected + "\n");
}

TEST(AstDebug, OneIdentifierFile) {
  // Program, statement and expression all cover 0..1, yet each prints its own span. The statement
  // is wrapped twice: `kind: Expr(` names the statement variant, and the `Expr {` below it is the
  // expression node that variant holds.
  Program program{{stmt(StmtKind::Expr{ident_expr(0, 1)}, 0, 1)}, sp(0, 1)};
  std::string expected = lines({
      {0, "Program {"},
      {4, "items: ["},
      {8, "Stmt {"},
      {12, "kind: Expr("},
      {16, "Expr {"},
      {20, "kind: Ident,"},
      {20, "span: Span {"},
      {24, "file: FileId("},
      {28, "0,"},
      {24, "),"},
      {24, "lo: 0,"},
      {24, "hi: 1,"},
      {20, "},"},
      {16, "},"},
      {12, "),"},
      {12, "span: Span {"},
      {16, "file: FileId("},
      {20, "0,"},
      {16, "),"},
      {16, "lo: 0,"},
      {16, "hi: 1,"},
      {12, "},"},
      {8, "},"},
      {4, "],"},
      {4, "span: Span {"},
      {8, "file: FileId("},
      {12, "0,"},
      {8, "),"},
      {8, "lo: 0,"},
      {8, "hi: 1,"},
      {4, "},"},
      {0, "}"},
  });
  EXPECT_EQ(debug_string(program), expected);
  // On one line the commas before closers vanish, braces keep a space on the inside, and round and
  // square brackets do not: `FileId(0)` and `[Stmt {`, but `{ file: ... }`.
  EXPECT_EQ(one_line(program),
            "Program { items: [Stmt { kind: Expr(Expr { kind: Ident, span: Span { file: FileId(0), lo: 0, hi: 1 } }), "
            "span: Span { file: FileId(0), lo: 0, hi: 1 } }], span: Span { file: FileId(0), lo: 0, hi: 1 } }");
}

// Runs the sink against a stream that accepts everything and one that refuses everything, since
// `ok()` has to tell the two apart.
TEST(AstDebug, FileSinkWritesAndReportsFailure) {
  Program program{{}, sp(0, 0)};
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  FileSink sink(file);
  write_dump_ast(sink, program);
  EXPECT_TRUE(sink.ok());
  // A stream open for both reading and writing must be repositioned between the two. This also
  // flushes the pending output, so the read starts at the first byte of a complete dump.
  std::rewind(file);
  // The expected dump is 129 bytes, so 200 leaves room for extra output to show up as a mismatch
  // instead of being cut off unseen.
  std::string back(200, '\0');
  // `fread` returns how many bytes it got, and the resize cuts the buffer to that. Without it the
  // unused zero bytes would stay in the string and the comparison would fail.
  back.resize(std::fread(back.data(), 1, back.size(), file));
  std::fclose(file);
  EXPECT_EQ(back, debug_string(program) + "\n");

  // On Linux, `/dev/full` opens normally, but writes to it fail as if the disk were full.
  std::FILE* full = std::fopen("/dev/full", "w");
  // Skipping here loses only the failure half. The checks on the temporary file have already run
  // by this point.
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  // With buffering on, so short a dump could sit in memory until `fclose` and the error would come
  // after `ok()` was asked. Unbuffered, the write reaches the device at once. `setvbuf` has to
  // come before any other operation on the stream.
  std::setvbuf(full, nullptr, _IONBF, 0);
  FileSink failing(full);
  write_dump_ast(failing, program);
  EXPECT_FALSE(failing.ok());
  std::fclose(full);
}

// ---- Renderings that follow from the rules.

TEST(AstDebug, FurtherRenderings) {
  // In the `slashed` notation, ` / ` stands for a line break and `(4)` for four spaces of
  // indentation. A record variant prints all its fields, so a plain `break` still shows both
  // absent ones as `None`.
  EXPECT_EQ(debug_string(StmtKind(StmtKind::Break{})), slashed("Break { / (4) label: None, / (4) value: None, / }"));
  EXPECT_EQ(debug_string(ExprKind(ExprKind::Bool{true})), slashed("Bool( / (4) true, / )"));
  EXPECT_EQ(debug_string(ExprKind(ExprKind::Duration{DurationUnit::Ms})), slashed("Duration( / (4) Ms, / )"));
  // A rest element without a name is still tuple-shaped: the absent name prints as `None` inside
  // the brackets and does not reduce the variant to a bare `Rest`.
  EXPECT_EQ(debug_string(ListPatternElem(ListPatternElem::Rest{})), slashed("Rest( / (4) None, / )"));

  // The payload is present but has no types in it. It must read `Some( [], )` and not `None`,
  // because the tree treats an empty payload and an absent one as different.
  EnumVariant empty_payload{id(0, 1), List<Type>{}, sp(0, 3)};
  EXPECT_EQ(debug_string(empty_payload),
            slashed("EnumVariant { / (4) name: Ident { / (8) span: Span { / (12) file: FileId( / (16) 0, / (12) ), / "
                    "(12) lo: 0, / (12) hi: 1, / (8) }, / (4) }, / (4) payload: Some( / (8) [], / (4) ), / "
                    "(4) span: Span { / (8) file: FileId( / (12) 0, / (8) ), / (8) lo: 0, / (8) hi: 3, / (4) }, / }"));

  // A map entry prints as a tuple without a name: the opening bracket stands alone, then key and
  // value follow in order with no labels.
  EXPECT_EQ(debug_string(MapEntry{ident_expr(0, 1), ex(ExprKind::Int{}, 2, 3)}),
            slashed("( / (4) Expr { / (8) kind: Ident, / (8) span: Span { / (12) file: FileId( / (16) 0, / (12) ), / "
                    "(12) lo: 0, / (12) hi: 1, / (8) }, / (4) }, / (4) Expr { / (8) kind: Int, / (8) span: Span { / "
                    "(12) file: FileId( / (16) 0, / (12) ), / (12) lo: 2, / (12) hi: 3, / (8) }, / (4) }, / )"));
  EXPECT_EQ(one_line(MapEntry{ident_expr(0, 1), ex(ExprKind::Int{}, 2, 3)}),
            "(Expr { kind: Ident, span: Span { file: FileId(0), lo: 0, hi: 1 } }, "
            "Expr { kind: Int, span: Span { file: FileId(0), lo: 2, hi: 3 } })");
}

// The shape: one line, every span `_`, so that the same tree at other
// offsets (or in another file) reads the same; operators and flags stay.
TEST(AstDebug, TheShapeLeavesSpansOut) {
  // Both entries have the same node kinds but different offsets, and the values differ in length
  // too (one and two characters), so nothing but the spans can tell them apart.
  const MapEntry here{ident_expr(0, 1), ex(ExprKind::Int{}, 2, 3)};
  const MapEntry there{ident_expr(40, 41), ex(ExprKind::Int{}, 50, 52)};
  EXPECT_EQ(debug_string(here, DebugLayout::Shape), "(Expr { kind: Ident, span: _ }, Expr { kind: Int, span: _ })");
  EXPECT_EQ(debug_string(here, DebugLayout::Shape), debug_string(there, DebugLayout::Shape));
  // Operands and offsets match on both sides, so `Add` against `Sub` is the one difference.
  // Leaving out spans must not leave out the operator as well.
  EXPECT_NE(debug_string(ExprKind(ExprKind::Binary{BinaryOp::Add, rident(0, 1), rident(4, 5)}), DebugLayout::Shape),
            debug_string(ExprKind(ExprKind::Binary{BinaryOp::Sub, rident(0, 1), rident(4, 5)}), DebugLayout::Shape));
}

TEST(AstDebug, OperatorFieldSitsOnItsOwnLine) {
  // The operands have different spans, but the checks stop before the spans begin, so they test
  // only field order and indentation.
  std::string text = debug_string(ExprKind(ExprKind::Binary{BinaryOp::Add, rident(0, 1), rident(4, 5)}));
  // The match is anchored at the start of the text, which makes `op` the first field and puts
  // `lhs` directly after it.
  EXPECT_TRUE(text.starts_with("Binary {\n    op: Add,\n    lhs: Expr {\n        kind: Ident,\n")) << text;
  EXPECT_NE(text.find("\n    rhs: Expr {\n        kind: Ident,\n"), std::string::npos) << text;
  EXPECT_EQ(one_line(ExprKind(ExprKind::Unary{UnaryOp::Minus, rident(1, 2)})),
            "Unary { op: Minus, operand: Expr { kind: Ident, span: Span { file: FileId(0), lo: 1, hi: 2 } } }");
}

TEST(AstDebug, BoundsOfOneUnboundedAndOneBoundedParameter) {
  // The bounds list runs parallel to the type parameters: entry 0 is empty for the parameter at
  // 11..12, and entry 1 holds the single bound at 17..21 for the parameter at 14..15.
  FunctionDecl decl{id(9, 10), {id(11, 12), id(14, 15)}, {{}, {id(17, 21)}}, {}, std::nullopt,
                    block({}, std::nullopt, 24, 26)};
  std::string text = debug_string(decl);
  // An inner list without bounds must still appear, as `[],` on a line of its own. If it were
  // dropped, the next list would move to index 0 and seem to belong to the first parameter.
  std::string bounds = slashed(
      "(4) type_param_bounds: [ / (8) [], / (8) [ / (12) Ident { / (16) span: Span { / (20) file: FileId( / "
      "(24) 0, / (20) ), / (20) lo: 17, / (20) hi: 21, / (16) }, / (12) }, / (8) ], / (4) ],");
  // The newlines around the fragment pin it to whole lines, so its first line has exactly four
  // spaces of indentation and nothing follows its last one.
  EXPECT_NE(text.find("\n" + bounds + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n    params: [],\n    return_type: None,\n    body: Block {\n        stmts: [],\n"
                      "        tail: None,\n"),
            std::string::npos)
      << text;
}

TEST(AstDebug, FunctionWithoutTypeParameters) {
  // With no type parameters there are no inner bounds lists either, so the outer list itself is
  // empty and prints as `[]`, not as `[ [], ]`.
  FunctionDecl decl{id(9, 10), {}, {}, {}, std::nullopt, block({}, std::nullopt, 13, 15)};
  std::string text = debug_string(decl);
  EXPECT_NE(text.find("\n    type_params: [],\n    type_param_bounds: [],\n    params: [],\n"), std::string::npos)
      << text;
}

TEST(AstDebug, RangesAndConstructionsOnOneLine) {
  // The three operand renderings are spelled out once, so that the expectations below show only
  // what the enclosing node adds.
  std::string ident01 = "Expr { kind: Ident, span: Span { file: FileId(0), lo: 0, hi: 1 } }";
  std::string ident34 = "Expr { kind: Ident, span: Span { file: FileId(0), lo: 3, hi: 4 } }";
  std::string int89 = "Expr { kind: Int, span: Span { file: FileId(0), lo: 8, hi: 9 } }";
  // `inclusive` and `step` vary together over these two cases: true with no step, then false with
  // a step at 8..9. The optional step is wrapped in `Some(...)` when present.
  EXPECT_EQ(one_line(ExprKind(ExprKind::Range{rident(0, 1), rident(3, 4), true, std::nullopt})),
            "Range { lo: " + ident01 + ", hi: " + ident34 + ", inclusive: true, step: None }");
  EXPECT_EQ(one_line(ExprKind(ExprKind::Range{rident(0, 1), rident(3, 4), false, rex(ExprKind::Int{}, 8, 9)})),
            "Range { lo: " + ident01 + ", hi: " + ident34 + ", inclusive: false, step: Some(" + int89 + ") }");
  // User { name: n }: a nominal construction without a spread.
  EXPECT_EQ(one_line(ExprKind(ExprKind::RecordUpdate{rident(0, 1), std::nullopt, {}})),
            "RecordUpdate { base: " + ident01 + ", spread: None, fields: [] }");
}

// ---- The shape of every variant, as the shape table gives it.

enum class Shape { Bare, Tuple, Record };

// Holds one union's actual results and what is expected of them. `renderings`, `tags` and
// `variants` run in parallel: index i means the same variant in all three.
struct Enumeration {
  const char* name;
  std::vector<std::string> renderings;  // one sample per variant, in variant order, on one line
  // Taken from the samples in order. Each must equal its own index, so tags count up from zero
  // without gaps.
  std::vector<uint8_t> tags;
  std::vector<std::string_view> variants;  // the variant names in their fixed order
  // These three lists sort the names by expected shape: the name alone, the name with round
  // brackets, or the name with labelled fields in braces.
  std::vector<std::string_view> bare, tuple, record;
};

// Works for any union that `one_line` accepts and that has a `tag()`. The samples supply what is
// measured, and the four name lists supply what is expected.
template <class U>
Enumeration enumeration(const char* name, const std::vector<U>& samples, std::vector<std::string_view> variants,
                        std::vector<std::string_view> bare, std::vector<std::string_view> tuple,
                        std::vector<std::string_view> record) {
  // The two empty braces are `renderings` and `tags`, which the loop below fills. The initializer
  // follows the member order of the struct, so reordering its members means reordering this line.
  Enumeration e{name, {}, {}, std::move(variants), std::move(bare), std::move(tuple), std::move(record)};
  for (const U& sample : samples) {
    // One rendering and one tag are added per sample, which keeps the two lists the same length.
    e.renderings.push_back(one_line(sample));
    e.tags.push_back(static_cast<uint8_t>(sample.tag()));
  }
  return e;
}

// Adding a variant to a union means adding a sample in variant order, its name at the same place
// in the first list, and the name to exactly one of the three shape lists. Leaving out one of
// these fails a count or a lookup below.
TEST(AstDebug, EveryVariantHasItsShapeNameAndPlace) {
  std::vector<Enumeration> table = {
      enumeration("StmtKind", every_stmt_kind(),
                  {"Import", "Export", "Function", "TypeAlias", "Enum", "Record", "Newtype", "Impl", "Protocol", "Let",
                   "Const", "Assign", "Return", "Defer", "Using", "While", "Break", "Continue", "Expr"},
                  {},
                  {"Import", "Export", "Function", "TypeAlias", "Enum", "Record", "Newtype", "Impl", "Protocol",
                   "Return", "Defer", "Expr"},
                  {"Let", "Const", "Assign", "Using", "While", "Break", "Continue"}),
      enumeration("ExprKind", every_expr_kind(),
                  {"Int",      "Float",    "Duration", "Bool",           "Null",    "Unit",          "String",
                   "Ident",    "Placeholder", "Paren", "Block",          "If",      "Match",         "For",
                   "Loop",     "Concurrent", "Call",   "Member",         "Index",   "OptionalAccess", "Try",
                   "Unary",    "Binary",   "Range",    "Compose",        "Pipe",    "Lambda",        "RecordLiteral",
                   "RecordUpdate", "Array", "SetLiteral", "MapLiteral",  "Comprehension"},
                  {"Int", "Float", "Null", "Unit", "Ident", "Placeholder"},
                  {"Duration", "Bool", "String", "Paren", "Block", "Try", "Array", "SetLiteral", "MapLiteral"},
                  {"If", "Match", "For", "Loop", "Concurrent", "Call", "Member", "Index", "OptionalAccess", "Unary",
                   "Binary", "Range", "Compose", "Pipe", "Lambda", "RecordLiteral", "RecordUpdate", "Comprehension"}),
      enumeration("PatternKind", every_pattern_kind(),
                  {"Or", "Wildcard", "Literal", "Range", "Binding", "Typed", "Constructor", "List", "Record",
                   "NominalRecord"},
                  {"Wildcard"}, {"Or", "Literal", "Binding", "List", "Record"},
                  {"Range", "Typed", "Constructor", "NominalRecord"}),
      enumeration("TypeKind", every_type_kind(),
                  {"Named", "Qualified", "Literal", "Record", "Function", "Unit", "Union"}, {"Literal", "Unit"},
                  {"Record", "Union"}, {"Named", "Qualified", "Function"}),
      enumeration("ImportKind", every_import_kind(), {"Namespace", "Selected"}, {}, {}, {"Namespace", "Selected"}),
      enumeration("CaseArmBody", every_case_arm_body(), {"Expr", "Return"}, {}, {"Expr"}, {"Return"}),
      enumeration("CallArg", every_call_arg(), {"Positional", "Spread", "Named"}, {}, {"Positional", "Spread"},
                  {"Named"}),
      enumeration("ArrayElement", every_array_element(), {"Expr", "Spread"}, {}, {"Expr", "Spread"}, {}),
      enumeration("StringPart", every_string_part(), {"Text", "Interpolation"}, {}, {"Text", "Interpolation"}, {}),
      enumeration("PipeRhs", every_pipe_rhs(), {"Expr", "Field"}, {}, {"Expr", "Field"}, {}),
      enumeration("CompClause", every_comp_clause(), {"For", "If"}, {}, {"If"}, {"For"}),
      enumeration("CompBody", every_comp_body(), {"Elem", "Entry"}, {}, {"Elem"}, {"Entry"}),
      enumeration("ListPatternElem", every_list_pattern_elem(), {"Pattern", "Rest"}, {}, {"Pattern", "Rest"}, {}),
  };
  auto contains = [](const std::vector<std::string_view>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  for (const Enumeration& e : table) {
    // Fatal on purpose: the loop below indexes `renderings` and `tags` with positions from
    // `variants`, so unequal lengths would read past the end.
    ASSERT_EQ(e.renderings.size(), e.variants.size()) << e.name;
    // Together with the lookups below, this puts each name in exactly one shape list. For
    // `CallArg` that is 0 + 2 + 1 = 3. A name listed twice, or one that is not a variant, makes
    // the sum too large.
    ASSERT_EQ(e.bare.size() + e.tuple.size() + e.record.size(), e.variants.size()) << e.name;
    for (size_t i = 0; i < e.variants.size(); ++i) {
      std::string_view name = e.variants[i];
      const std::string& text = e.renderings[i];
      // Ties the numeric tag to the name's place in the list, so moving a variant within its union
      // shows up here even if it still prints correctly.
      EXPECT_EQ(e.tags[i], i) << e.name << "::" << name;
      std::string head(name);
      if (contains(e.bare, name)) {
        // Compares the whole text, so a bare variant may not carry so much as an empty pair of
        // brackets.
        EXPECT_EQ(text, head) << e.name;
      } else if (contains(e.tuple, name)) {
        // The bracket is part of the prefix, so a longer name that merely begins with this one
        // does not match.
        EXPECT_TRUE(text.starts_with(head + "(") && text.ends_with(")")) << e.name << ": " << text;
      } else {
        // A name in none of the three lists, such as a misspelt one, stops the test here instead
        // of being checked as a record.
        ASSERT_TRUE(contains(e.record, name)) << e.name << "::" << name;
        // The spaces inside the braces belong to the single-line form of a record: `Break { label:
        // None, value: None }`.
        EXPECT_TRUE(text.starts_with(head + " { ") && text.ends_with(" }")) << e.name << ": " << text;
      }
    }
  }
}

TEST(AstDebug, PlainEnumerationsPrintTheirVariantNames) {
  // The position in the array is the numeric value cast to the enumeration, so these lists fix the
  // order of the enumerators as well as their names.
  const char* assign[] = {"Assign", "Add", "Sub", "Mul", "Div", "Rem", "Coalesce"};
  for (size_t i = 0; i < std::size(assign); ++i) EXPECT_EQ(variant_name(static_cast<AssignOp>(i)), assign[i]);
  const char* comp[] = {"Array", "Set", "Map"};
  for (size_t i = 0; i < std::size(comp); ++i) EXPECT_EQ(variant_name(static_cast<CompKind>(i)), comp[i]);
  // The units are named directly, not cast from numbers, so these lines check their names but not
  // their order.
  EXPECT_EQ(variant_name(DurationUnit::Ms), "Ms");
  EXPECT_EQ(variant_name(DurationUnit::S), "S");
  EXPECT_EQ(variant_name(DurationUnit::M), "M");
  // Inside a node an operator is just its name after the label, with neither quotes nor a span.
  EXPECT_EQ(one_line(StmtKind(StmtKind::Assign{ident_expr(0, 1), AssignOp::Rem, ident_expr(5, 6)})),
            "Assign { target: Expr { kind: Ident, span: Span { file: FileId(0), lo: 0, hi: 1 } }, op: Rem, "
            "value: Expr { kind: Ident, span: Span { file: FileId(0), lo: 5, hi: 6 } } }");
}

TEST(AstDebug, KeywordFieldsKeepTheirNames) {
  // `default` here, like `mutable` below, is a reserved word in C++ and cannot be a member's name,
  // so the printed label has to be given separately from the member.
  Param param{id(0, 1), ty(TypeKind::Unit{}, 3, 5), ex(ExprKind::Unit{}, 8, 10), false, sp(0, 10)};
  EXPECT_EQ(one_line(param),
            "Param { name: Ident { span: Span { file: FileId(0), lo: 0, hi: 1 } }, "
            "ty: Type { kind: Unit, span: Span { file: FileId(0), lo: 3, hi: 5 } }, "
            "default: Some(Expr { kind: Unit, span: Span { file: FileId(0), lo: 8, hi: 10 } }), variadic: false, "
            "span: Span { file: FileId(0), lo: 0, hi: 10 } }");
  // A `let` with `mutable` set and no type, which puts the reserved word first and an absent
  // optional in the middle.
  std::string let = one_line(StmtKind(StmtKind::Let{true, pat(PatternKind::Wildcard{}, 8, 9), std::nullopt,
                                                    ex(ExprKind::Null{}, 12, 16)}));
  // Only the two ends are compared. The pattern's span lies between them and is left unchecked.
  EXPECT_TRUE(let.starts_with("Let { mutable: true, pattern: Pattern { kind: Wildcard, ")) << let;
  EXPECT_TRUE(let.ends_with(", ty: None, value: Expr { kind: Null, span: Span { file: FileId(0), lo: 12, hi: 16 } } }"))
      << let;
}

// ---- Edge cases of the rendering rules.

TEST(AstDebug, ListsAndOptionals) {
  // All rows are rendered while the table is built. The loop at the end only compares, and `what`
  // names the row that failed.
  struct Case {
    const char* what;
    std::string text;
    std::string expected;
  };
  // The tag is an optional bare span, not a node, so `Some(` is followed directly by `Span {`,
  // with no label between them.
  StringLit tagged{sp(0, 3), true, {StringPart::Text{sp(6, 9)}}, sp(0, 12)};
  // The opposite of `tagged` in each field: no tag, not multiline, no parts.
  StringLit plain{std::nullopt, false, {}, sp(0, 2)};
  Case cases[] = {
      {"empty list after its label", debug_string(ModulePath{{}, sp(0, 0)}),
       slashed("ModulePath { / (4) segments: [], / (4) span: Span { / (8) file: FileId( / (12) 0, / (8) ), / "
               "(8) lo: 0, / (8) hi: 0, / (4) }, / }")},
      {"absent optional on the label's line", debug_string(plain),
       slashed("StringLit { / (4) tag: None, / (4) multiline: false, / (4) parts: [], / (4) span: Span { / "
               "(8) file: FileId( / (12) 0, / (8) ), / (8) lo: 0, / (8) hi: 2, / (4) }, / }")},
      {"present optional around a span", debug_string(tagged),
       slashed("StringLit { / (4) tag: Some( / (8) Span { / (12) file: FileId( / (16) 0, / (12) ), / (12) lo: 0, / "
               "(12) hi: 3, / (8) }, / (4) ), / (4) multiline: true, / (4) parts: [ / (8) Text( / (12) Span { / "
               "(16) file: FileId( / (20) 0, / (16) ), / (16) lo: 6, / (16) hi: 9, / (12) }, / (8) ), / (4) ], / "
               "(4) span: Span { / (8) file: FileId( / (12) 0, / (8) ), / (8) lo: 0, / (8) hi: 12, / (4) }, / }")},
      {"one line", one_line(tagged),
       "StringLit { tag: Some(Span { file: FileId(0), lo: 0, hi: 3 }), multiline: true, "
       "parts: [Text(Span { file: FileId(0), lo: 6, hi: 9 })], span: Span { file: FileId(0), lo: 0, hi: 12 } }"},
      {"list of two on one line", one_line(ModulePath{{id(0, 1), id(2, 3)}, sp(0, 3)}),
       "ModulePath { segments: [Ident { span: Span { file: FileId(0), lo: 0, hi: 1 } }, "
       "Ident { span: Span { file: FileId(0), lo: 2, hi: 3 } }], span: Span { file: FileId(0), lo: 0, hi: 3 } }"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected) << c.what;
}

TEST(AstDebug, LargeOffsetsAndFileIds) {
  // 4294967295 is the largest unsigned 32-bit value. Printed through a signed 32-bit type it would
  // come out as -1. `lo` is one less than `hi`, so swapping the two would show.
  Ident far{diag::Span{diag::FileId{4294967295u}, 4294967294u, 4294967295u}};
  EXPECT_EQ(one_line(far), "Ident { span: Span { file: FileId(4294967295), lo: 4294967294, hi: 4294967295 } }");
  // 10 and 100 end in zeros, which a digit loop that stops too early would lose.
  EXPECT_EQ(one_line(Ident{sp(10, 100)}), "Ident { span: Span { file: FileId(0), lo: 10, hi: 100 } }");
}

TEST(AstDebug, SharedNodeRendersAtEveryPlace) {
  // Both operands hold the same node, not two equal ones. The printer must write it out in full
  // each time and not shorten or mark the second occurrence.
  Rc<Expr> shared = rident(3, 4);
  ExprKind twice = ExprKind::Binary{BinaryOp::Mul, shared, shared};
  std::string text = debug_string(twice);
  // The text of one operand from just after its label, which is why the first line has no
  // indentation. Both fields sit at the same depth, so one string serves for both.
  std::string node = "Expr {\n        kind: Ident,\n        span: Span {\n            file: FileId(\n"
                     "                0,\n            ),\n            lo: 3,\n            hi: 4,\n        },\n    },";
  EXPECT_EQ(text, "Binary {\n    op: Mul,\n    lhs: " + node + "\n    rhs: " + node + "\n}");
}

TEST(AstDebug, NoTabsCarriageReturnsOrTrailingSpaces) {
  Program program = kitchen_sink();
  std::string dump;
  StringSink sink(dump);
  write_dump_ast(sink, program);
  // Fatal because the loops below rely on the final newline: with it, each search for a line end
  // succeeds and `end` is never `npos`.
  ASSERT_TRUE(dump.ends_with("\n}\n"));
  EXPECT_EQ(dump.find('\t'), std::string::npos);
  EXPECT_EQ(dump.find('\r'), std::string::npos);
  // A label or comma followed by a space and then a line break would leave a trailing space. It is
  // easy to overlook in a diff but changes the dump.
  EXPECT_EQ(dump.find(" \n"), std::string::npos);
  // Every line is indented by a multiple of four spaces.
  size_t start = 0;
  while (start < dump.size()) {
    size_t end = dump.find('\n', start);
    // Finds the first character of the line that is not a space, so `text - start` is the width of
    // the indentation.
    size_t text = dump.find_first_not_of(' ', start);
    EXPECT_EQ((text - start) % 4, 0u) << dump.substr(start, end - start);
    start = end + 1;
  }
  // The single-line layout is the same text without line breaks, indentation
  // and the commas that end each line before a closer.
  std::string joined;
  start = 0;
  while (start < dump.size() - 1) {
    size_t end = dump.find('\n', start);
    // Takes the line without its indentation but with any final comma. Whether that comma stays
    // depends on the next line, which the second pass looks at.
    std::string line = dump.substr(dump.find_first_not_of(' ', start), end - dump.find_first_not_of(' ', start));
    joined += line;
    joined += '\n';
    start = end + 1;
  }
  std::string single;
  // Copies everything except line breaks. At each break it decides what replaces it from the last
  // character already written and the first character of the next line.
  for (size_t i = 0; i < joined.size(); ++i) {
    char c = joined[i];
    if (c != '\n') {
      single += c;
      continue;
    }
    // Drop a line-ending comma before a closing line; a comma before another
    // element becomes ", ".
    bool closer_next = i + 1 < joined.size() && (joined[i + 1] == '}' || joined[i + 1] == ')' || joined[i + 1] == ']');
    // An opener at the end of `single` means the break comes right after a bracket and before its
    // first element.
    bool opener_before = single.ends_with("{") || single.ends_with("(") || single.ends_with("[");
    if (single.ends_with(",")) {
      if (closer_next) {
        // Before a closer the comma goes. A brace gets a space in its place, a bracket does not:
        // `hi: 1,` and `}` join to `hi: 1 }`, while `0,` and `)` join to `0)`.
        single.pop_back();
        if (joined[i + 1] == '}') single += ' ';
      } else {
        // Another element follows, so the comma stays and the break becomes a space: `lo: 0,` and
        // `hi: 1` join to `lo: 0, hi: 1`.
        single += ' ';
      }
    } else if (opener_before && single.ends_with("{")) {
      // Only a brace takes a space after it. After `(` or `[` the break simply disappears, as in
      // `FileId(0` and `[Stmt`.
      single += ' ';
    }
  }
  // Ties the two layouts together on a large tree: if one gains a field, a comma or a space that
  // the other lacks, the strings differ.
  EXPECT_EQ(single, one_line(program));
}

}  // namespace
}  // namespace quarn::syntax
