// The placeholder and boundary-guard queries.
#include <gtest/gtest.h>

#include <string>

#include "ast_build.h"
#include "quarn_syntax/ast_queries.h"

namespace quarn::syntax {
namespace {

using namespace build;
using K = ExprKind;

// Drives two queries over hand-built syntax trees, with no parsing step. The placeholder tests
// build expressions with dummy spans and pin which child positions the search enters and where it
// stops. The guard tests also need a source text, because a named type here carries a span and its
// name is read back from the text; TypeText writes the names and hands out the matching spans. A
// type is therefore always queried with the text it was built over, except where a test feeds bad
// spans on purpose.
Expr hole() { return ex(K::Placeholder{}, 0, 1); }
Rc<Expr> rhole() { return share(hole()); }
Rc<Expr> rx() { return rident(2, 3); }
// The expression becomes the block's tail, behind an empty list, so a hole passed here is the only
// placeholder the block holds.
Rc<Block> block_of(Expr tail) { return block({}, share(std::move(tail)), 0, 9); }
// Each outer expression gets the same span, 0 to 9, whatever its label would measure;
// contains_placeholder is given no text to read a span against.
Expr with(ExprKind kind) { return ex(std::move(kind), 0, 9); }

// One row of the table: `what` is only the label printed when the row fails, so the tree in `expr`
// decides the outcome, not the source it spells.
struct PlaceholderCase {
  const char* what;
  Expr expr;
  bool expected;
};

// Operands, arguments, lambda bodies, literals and comprehension clauses are searched; strings,
// blocks, if, match, loops and concurrent arms are not, even with a hole directly inside. A nested
// pipe is split: its left side counts, but a hole in its own stage, as in `x |> f(_)`, belongs to
// that inner pipe. A comprehension's pattern is skipped while its source, condition and body are
// searched. A new expression kind needs a row here on whichever side it falls.
TEST(ContainsPlaceholder, WhereAPipeStageLooks) {
  // The hole sits in an interpolation after one piece of plain text, and its row still expects
  // false: the search does not enter strings.
  StringLit interpolated{std::nullopt, false, {StringPart::Text{sp(1, 2)}, StringPart::Interpolation{hole()}}, sp(0, 9)};
  PlaceholderCase cases[] = {
      {"_", hole(), true},
      {"x", ident_expr(0, 1), false},
      {"1", ex(K::Int{}, 0, 1), false},
      {"(_)", with(K::Paren{rhole()}), true},
      {"_?", with(K::Try{rhole()}), true},
      {"-_", with(K::Unary{UnaryOp::Minus, rhole()}), true},
      {"x + _", with(K::Binary{BinaryOp::Add, rx(), rhole()}), true},
      {"x + x", with(K::Binary{BinaryOp::Add, rx(), rx()}), false},
      {"_ >> x", with(K::Compose{rhole(), rx()}), true},
      {"x..x by _", with(K::Range{rx(), rx(), true, rhole()}), true},
      {"x..x", with(K::Range{rx(), rx(), true, std::nullopt}), false},
      {"x.._", with(K::Range{rx(), rhole(), false, std::nullopt}), true},
      {"f(_)", with(K::Call{rx(), {CallArg::Positional{hole()}}, {}}), true},
      {"f(..._)", with(K::Call{rx(), {CallArg::Spread{hole()}}, {}}), true},
      {"f(a: _)", with(K::Call{rx(), {CallArg::Named{id(2, 3), hole()}}, {}}), true},
      {"_(x)", with(K::Call{rhole(), {CallArg::Positional{ident_expr(2, 3)}}, {}}), true},
      {"f(x)", with(K::Call{rx(), {CallArg::Positional{ident_expr(2, 3)}}, {}}), false},
      {"_.a", with(K::Member{rhole(), id(2, 3)}), true},
      {"_?.a", with(K::OptionalAccess{rhole(), id(3, 4)}), true},
      {"x[_]", with(K::Index{rx(), rhole()}), true},
      {"_[x]", with(K::Index{rhole(), rx()}), true},
      {"x => _", with(K::Lambda{{LambdaParam{id(0, 1), std::nullopt, sp(0, 1)}}, rhole()}), true},
      {"{ a: _ }", with(K::RecordLiteral{{FieldInit{id(2, 3), hole(), sp(2, 6)}}}), true},
      {"_ { a: x }", with(K::RecordUpdate{rhole(), std::nullopt, {FieldInit{id(2, 3), ident_expr(5, 6), sp(2, 6)}}}), true},
      {"R { ..._ }", with(K::RecordUpdate{rx(), rhole(), {}}), true},
      {"R { a: _ }", with(K::RecordUpdate{rx(), std::nullopt, {FieldInit{id(2, 3), hole(), sp(2, 6)}}}), true},
      {"R { a: x }", with(K::RecordUpdate{rx(), std::nullopt, {FieldInit{id(2, 3), ident_expr(5, 6), sp(2, 6)}}}), false},
      {"[x, _]", with(K::Array{{ArrayElement::Expr{ident_expr(1, 2)}, ArrayElement::Expr{hole()}}}), true},
      {"[..._]", with(K::Array{{ArrayElement::Spread{hole()}}}), true},
      {"set { _ }", with(K::SetLiteral{{hole()}}), true},
      {"map { _: 1 }", with(K::MapLiteral{{MapEntry{hole(), ex(K::Int{}, 7, 8)}}}), true},
      {"map { x: _ }", with(K::MapLiteral{{MapEntry{ident_expr(6, 7), hole()}}}), true},
      {"map { x: x }", with(K::MapLiteral{{MapEntry{ident_expr(6, 7), ident_expr(9, 10)}}}), false},
      {"[for x in _ => x]",
       with(K::Comprehension{CompKind::Array, {CompClause::For{pat(PatternKind::Binding{id(5, 6)}, 5, 6), rhole()}},
                             CompBody::Elem{rx()}}),
       true},
      {"[for x in x if _ => x]",
       with(K::Comprehension{CompKind::Array,
                             {CompClause::For{pat(PatternKind::Binding{id(5, 6)}, 5, 6), rx()}, CompClause::If{rhole()}},
                             CompBody::Elem{rx()}}),
       true},
      {"[for x in x => _]",
       with(K::Comprehension{CompKind::Array, {CompClause::For{pat(PatternKind::Binding{id(5, 6)}, 5, 6), rx()}},
                             CompBody::Elem{rhole()}}),
       true},
      {"map { for x in x => x: _ }",
       with(K::Comprehension{CompKind::Map, {CompClause::For{pat(PatternKind::Binding{id(5, 6)}, 5, 6), rx()}},
                             CompBody::Entry{rx(), rhole()}}),
       true},
      {"comprehension pattern holding _",
       with(K::Comprehension{CompKind::Set, {CompClause::For{pat(PatternKind::Literal{rhole()}, 5, 6), rx()}},
                             CompBody::Elem{rx()}}),
       false},
      {"_ |> f (a nested pipe's left side)", with(K::Pipe{rhole(), PipeRhs::Expr{rx()}}), true},
      {"x |> f(_) (a nested pipe's own stage)",
       with(K::Pipe{rx(), PipeRhs::Expr{rex(K::Call{rx(), {CallArg::Positional{hole()}}, {}}, 5, 9)}}), false},
      {"string interpolation", with(K::String{interpolated}), false},
      {"block", with(K::Block{block_of(hole())}), false},
      {"if condition", with(K::If{rhole(), block_of(ident_expr(5, 6)), std::nullopt}), false},
      {"if branch", with(K::If{rx(), block_of(hole()), rex(K::Paren{rhole()}, 7, 9)}), false},
      {"match", with(K::Match{rhole(), {}}), false},
      {"for", with(K::For{pat(PatternKind::Wildcard{}, 4, 5), rhole(), block_of(hole())}), false},
      {"loop", with(K::Loop{std::nullopt, block_of(hole())}), false},
      {"concurrent", with(K::Concurrent{std::nullopt, {ConcurrentArm{id(2, 3), hole(), sp(2, 6)}}, std::nullopt}), false},
  };
  for (const PlaceholderCase& c : cases) EXPECT_EQ(contains_placeholder(c.expr), c.expected) << c.what;
}

// The same rule applied to a bare argument list, with no call around it. An empty list gives
// false, and one hole in any argument is enough, even when an earlier argument has none.
TEST(ContainsPlaceholder, CallArguments) {
  EXPECT_FALSE(call_args_contain_placeholder(List<CallArg>{}));
  EXPECT_FALSE(call_args_contain_placeholder(List<CallArg>{CallArg::Positional{ident_expr(1, 2)},
                                                           CallArg::Named{id(4, 5), ident_expr(7, 8)}}));
  EXPECT_TRUE(call_args_contain_placeholder(List<CallArg>{CallArg::Positional{ident_expr(1, 2)},
                                                          CallArg::Named{id(4, 5), hole()}}));
  // The hole is two levels down, inside a product inside a spread, so checking only the top of
  // each argument would miss it.
  EXPECT_TRUE(call_args_contain_placeholder(
      List<CallArg>{CallArg::Spread{with(K::Binary{BinaryOp::Mul, rx(), rhole()})}}));
}

// Types over a source text that grows as names are written into it.
class TypeText {
 public:
  // Appends the name and one space, and returns the half-open span of the name alone. On an empty
  // text, name("int") gives 0 to 3 and leaves four bytes, so the next name starts at 4. Spans are
  // offsets, so they stay right when the string grows and reallocates.
  Ident name(std::string_view text) {
    uint32_t lo = static_cast<uint32_t>(src_.size());
    src_ += text;
    src_ += ' ';
    return Ident{sp(lo, lo + static_cast<uint32_t>(text.size()))};
  }
  // Arguments are built before this body runs, so their names come first in the text.
  // Result<string, bool> is stored as "string bool Result ", with spans 0 to 6, 7 to 11 and 12 to
  // 18. The order differs from real source, which is harmless because each name is found by its
  // own span.
  Type named(std::string_view text, List<Type> args = {}) {
    Ident n = name(text);
    return ty(TypeKind::Named{n, std::move(args)}, n.span.lo, n.span.hi);
  }
  // The field types are already written when the loop adds an "f" for each, so two int fields
  // leave "int int f f ". Every field has the same name; only the types are meant to decide the
  // answer. The list is taken by value, so moving its elements out does not touch the caller's.
  Type record(List<Type> field_types) {
    List<FieldType> fields;
    for (Type& t : field_types) fields.push_back(FieldType{name("f"), std::move(t), sp(0, 1)});
    return ty(TypeKind::Record{std::move(fields)}, 0, 1);
  }
  Type union_of(List<Type> members) { return ty(TypeKind::Union{std::move(members)}, 0, 1); }
  Type unit() { return ty(TypeKind::Unit{}, 0, 2); }
  const std::string& src() const { return src_; }

 private:
  std::string src_;
};

// A type is guarded only if all of it is: one unit member inside a record, union or Option turns
// the whole answer false. Containers must also have the right number of arguments, so a bare Array
// and Result<int> fail. Map fails even with two guardable arguments, and a record with no fields
// passes because nothing in it can fail.
TEST(BoundaryGuardable, WhichTypesAreGuarded) {
  struct Case {
    const char* what;
    bool expected;
    // A plain function pointer, so the lambdas in the table can capture nothing; all they write
    // goes into the TypeText they are handed.
    Type (*make)(TypeText&);
  };
  Case cases[] = {
      {"int", true, [](TypeText& t) { return t.named("int"); }},
      {"float", true, [](TypeText& t) { return t.named("float"); }},
      {"string", true, [](TypeText& t) { return t.named("string"); }},
      {"bool", true, [](TypeText& t) { return t.named("bool"); }},
      {"Option<float>", true, [](TypeText& t) { return t.named("Option", {t.named("float")}); }},
      {"Result<string, bool>", true,
       [](TypeText& t) { return t.named("Result", {t.named("string"), t.named("bool")}); }},
      {"Set<Array<int>>", true, [](TypeText& t) { return t.named("Set", {t.named("Array", {t.named("int")})}); }},
      {"{}", true, [](TypeText& t) { return t.record({}); }},
      {"{ a: int, b: int }", true, [](TypeText& t) { return t.record({t.named("int"), t.named("int")}); }},
      {"int | string", true, [](TypeText& t) { return t.union_of({t.named("int"), t.named("string")}); }},
      {"()", false, [](TypeText& t) { return t.unit(); }},
      {"Option<()>", false, [](TypeText& t) { return t.named("Option", {t.unit()}); }},
      {"int | ()", false, [](TypeText& t) { return t.union_of({t.named("int"), t.unit()}); }},
      {"{ a: () }", false, [](TypeText& t) { return t.record({t.unit()}); }},
      {"Map<string, int>", false, [](TypeText& t) { return t.named("Map", {t.named("string"), t.named("int")}); }},
      {"Map<int>", false, [](TypeText& t) { return t.named("Map", {t.named("int")}); }},
      {"Option<int, int>", false, [](TypeText& t) { return t.named("Option", {t.named("int"), t.named("int")}); }},
      {"Array", false, [](TypeText& t) { return t.named("Array"); }},
      {"Result<int>", false, [](TypeText& t) { return t.named("Result", {t.named("int")}); }},
      {"Result<int, User>", false, [](TypeText& t) { return t.named("Result", {t.named("int"), t.named("User")}); }},
      {"int<int>", false, [](TypeText& t) { return t.named("int", {t.named("int")}); }},
      {"User", false, [](TypeText& t) { return t.named("User"); }},
      {"Int (case matters)", false, [](TypeText& t) { return t.named("Int"); }},
      {"literal type", false, [](TypeText&) { return ty(TypeKind::Literal{}, 0, 1); }},
      {"function type", false,
       [](TypeText& t) { return ty(TypeKind::Function{{FunctionTypeParam{t.named("int"), false}}, t.named("int")}, 0, 1); }},
      {"qualified type", false,
       [](TypeText& t) { return ty(TypeKind::Qualified{t.name("json"), t.name("int"), {}}, 0, 1); }},
  };
  for (const Case& c : cases) {
    // A fresh text for each row keeps its offsets starting at 0. It must outlive the query, since
    // the type holds only spans into it.
    TypeText text;
    Type type = c.make(text);
    EXPECT_EQ(boundary_guardable(type, text.src(), {}), c.expected) << c.what;
  }
}

// Parameters are matched by spelling, not by position: the parameter's `int` is at 0 to 3 and the
// type's at 4 to 7, yet they name the same thing. The same type with an empty parameter list is
// guarded again.
TEST(BoundaryGuardable, TypeParametersAreNeverGuarded) {
  // function id<int>(x: int): the parameter's `int` names the type parameter.
  TypeText text;
  List<Ident> params{text.name("int")};
  Type param_type = text.named("int");
  EXPECT_FALSE(boundary_guardable(param_type, text.src(), params));
  EXPECT_TRUE(boundary_guardable(param_type, text.src(), {}));

  // The parameter is found inside the container's argument too. Option<int> under the same list
  // stays guarded, so an unrelated parameter does not switch guarding off.
  List<Ident> t_param{text.name("T")};
  Type option_t = text.named("Option", {text.named("T")});
  EXPECT_FALSE(boundary_guardable(option_t, text.src(), t_param));
  Type option_int = text.named("Option", {text.named("int")});
  EXPECT_TRUE(boundary_guardable(option_int, text.src(), t_param));
  // A parameter named like the container shadows it.
  List<Ident> option_param{text.name("Option")};
  EXPECT_FALSE(boundary_guardable(option_int, text.src(), option_param));
}

// The text is three bytes long. A span of 0 to 3 ends exactly at its end and is valid, while 100
// to 103 must give false instead of reading past it.
TEST(BoundaryGuardable, SpansOutsideTheTextGiveFalse) {
  Type far = ty(TypeKind::Named{id(100, 103), {}}, 100, 103);
  EXPECT_FALSE(boundary_guardable(far, "int", {}));
  Type near = ty(TypeKind::Named{id(0, 3), {}}, 0, 3);
  EXPECT_TRUE(boundary_guardable(near, "int", {}));
  // The type itself is fine here; a parameter whose name cannot be read is enough to give false.
  List<Ident> broken_param{id(50, 60)};
  EXPECT_FALSE(boundary_guardable(near, "int", broken_param));
}

}  // namespace
}  // namespace quarn::syntax
