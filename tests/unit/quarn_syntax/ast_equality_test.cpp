// Structural equality and copying of syntax trees, and the distinctions the
// tree's shape must keep.
#include <gtest/gtest.h>

#include "ast_build.h"

namespace quarn::syntax {
namespace {

using namespace build;

// A program built twice from the same positions: `shift` moves every offset,
// `file` changes the file.
Program sample_program(uint32_t shift = 0, uint32_t file = 0) {
  // All spans in the tree go through this lambda, so one argument moves the whole program. With a
  // shift of 1, the identifier at 20..21 becomes 21..22.
  auto s = [&](uint32_t lo, uint32_t hi) { return sp(lo + shift, hi + shift, file); };
  auto e = [&](ExprKind k, uint32_t lo, uint32_t hi) { return Expr{std::move(k), s(lo, hi)}; };
  // The operands and the block are shared nodes, while parameters, names and types are held by
  // value. The copying tests below depend on having both kinds in one tree.
  Rc<Expr> x = share(e(ExprKind::Ident{}, 20, 21));
  Rc<Expr> one = share(e(ExprKind::Int{}, 24, 25));
  Rc<Block> body = share(Block{{}, share(e(ExprKind::Binary{BinaryOp::Add, x, one}, 20, 25)), s(18, 27)});
  FunctionDecl f{Ident{s(9, 10)}, {}, {}, {Param{Ident{s(11, 12)}, Type{TypeKind::Named{Ident{s(14, 17)}, {}}, s(14, 17)},
                                                 std::nullopt, false, s(11, 17)}},
                 std::nullopt, body};
  // The function sits inside a shared statement inside the export, so its body is reached through
  // two shared links, one after the other.
  Stmt exported{StmtKind::Export{share(Stmt{StmtKind::Function{f}, s(7, 27)})}, s(0, 27)};
  return Program{{exported, Stmt{StmtKind::Expr{e(ExprKind::Placeholder{}, 28, 29)}, s(28, 29)}}, s(0, 29)};
}

TEST(AstEquality, ProgramEqualsItsCopyAndNotAShiftedOrMovedReparse) {
  Program program = sample_program();
  Program copy = program;
  EXPECT_EQ(copy, program);
  EXPECT_EQ(sample_program(), program);  // built separately: equality never asks about sharing
  // Spans are part of equality: the same source moved by one character, or the same offsets in
  // another file, makes a different tree.
  EXPECT_NE(sample_program(1), program);
  EXPECT_NE(sample_program(0, 1), program);
}

TEST(AstEquality, NodesBuiltEitherWayAreEqual) {
  // `make` is given the node's fields and `share` is given a finished node. Both must lead to the
  // same content.
  Rc<Expr> from_fields = Rc<Expr>::make(ExprKind::Binary{BinaryOp::Sub, rident(0, 1), rident(4, 5)}, sp(0, 5));
  Rc<Expr> from_node = share(ex(ExprKind::Binary{BinaryOp::Sub, rident(0, 1), rident(4, 5)}, 0, 5));
  EXPECT_EQ(from_fields, from_node);
  // A new node has exactly one holder. The comparison just before must not leave an extra
  // reference behind.
  EXPECT_EQ(from_fields.use_count(), 1u);
}

// Sizes of the most common nodes: guards against a field or variant that
// quietly makes every node bigger.
TEST(AstEquality, CommonNodesStaySmall) {
  // An identifier is a single span: a file id and two offsets of 32 bits each, 12 bytes in all.
  // The limits are upper bounds, so a node that shrinks still passes.
  EXPECT_LE(sizeof(Ident), 12u);
  EXPECT_LE(sizeof(Expr), 56u);
  EXPECT_LE(sizeof(Type), 48u);
  EXPECT_LE(sizeof(Pattern), 48u);
  EXPECT_LE(sizeof(Stmt), 104u);
  EXPECT_LE(sizeof(CallArg), 80u);
  EXPECT_LE(sizeof(Block), 32u);
}

TEST(AstEquality, CopySharesSharedNodesAndDuplicatesOwnedOnes) {
  Program program = sample_program();
  // Bound by reference on purpose. Copying the handle would add a holder and hide what the copy of
  // the tree does to the count.
  const Rc<Stmt>& inner = program.items[0].kind.get<StmtKind::Export>().value;
  const Rc<Block>& body = inner->kind.get<StmtKind::Function>().value.body;
  // Only changes from this value are checked, so the test does not depend on how many holders
  // there are to begin with.
  size_t inner_holders = inner.use_count();
  {
    Program copy = program;
    const Rc<Stmt>& copied_inner = copy.items[0].kind.get<StmtKind::Export>().value;
    // The same address, not merely equal content: copying a tree copies the handle and leaves the
    // node where it is.
    EXPECT_EQ(copied_inner.get(), inner.get());
    // The exported statement gains one holder for the one place it has in the copy. Its body is
    // reached through that same statement and is therefore not copied separately.
    EXPECT_EQ(inner.use_count(), inner_holders + 1);
    EXPECT_EQ(copied_inner->kind.get<StmtKind::Function>().value.body.get(), body.get());
    // Owned parts are the copy's own: changing them leaves the source alone.
    EXPECT_NE(&copy.items[0], &program.items[0]);
    // The second item is held by value in the list, so this write stays in the copy. In the source
    // the end remains at 29.
    copy.items[1].span.hi = 40;
    EXPECT_NE(copy, program);
    EXPECT_EQ(program.items[1].span.hi, 29u);
  }
  // Destroying the copy gives back the one reference it took.
  EXPECT_EQ(inner.use_count(), inner_holders);
}

TEST(AstEquality, SharedNodesOutliveTheTreeThatBuiltThem) {
  Rc<Block> body = block({}, std::nullopt, 0, 2);
  Program copy{{}, sp(0, 0)};
  {
    Program program = sample_program();
    copy = program;
    body = program.items[0].kind.get<StmtKind::Export>().value->kind.get<StmtKind::Function>().value.body;
  }
  // The tree that built the nodes is gone by now. A fresh build supplies the expected content, so
  // nothing is compared with itself.
  EXPECT_EQ(copy, sample_program());
  EXPECT_EQ(body->span, sp(18, 27));
  EXPECT_EQ(body.use_count(), 2u);  // `body` and the copy's function
}

TEST(AstEquality, TreesThatMustStayDistinct) {
  // `expected` defaults to false because the table is about differences. A row that should compare
  // equal says so with a third value.
  struct Case {
    const char* what;
    bool equal;
    bool expected = false;
  };
  Type int_type = ty(TypeKind::Named{id(2, 5), {}}, 2, 5);
  // Both calls cover 0..9 and have the same callee and argument, which leaves the type arguments
  // as the only difference.
  auto call = [&](List<Type> type_args) {
    return ex(ExprKind::Call{rident(0, 1), {CallArg::Positional{ident_expr(7, 8)}}, std::move(type_args)}, 0, 9);
  };
  // Where a row compares two node kinds, both sides cover the same span, so the kind alone must
  // decide: `(x)` and `x` are both given 0..3. The row with `true` guards against a comparison
  // that never finds anything equal.
  Case cases[] = {
      {"f(x) and f<int>(x)", call({}) == call({int_type})},
      {"f<int>(x) and itself", call({int_type}) == call({int_type}), true},
      {"(x) and x", ex(ExprKind::Paren{rident(1, 2)}, 0, 3) == ident_expr(0, 3)},
      {"absent and empty payload",
       EnumVariant{id(0, 1), std::nullopt, sp(0, 1)} == EnumVariant{id(0, 1), List<Type>{}, sp(0, 1)}},
      {"inherent and protocol impl", ImplDecl{id(5, 9), std::nullopt, {}} == ImplDecl{id(5, 9), id(10, 14), {}}},
      {"shorthand and explicit record-pattern field",
       RecordPatternField{id(2, 3), std::nullopt, sp(2, 3)} ==
           RecordPatternField{id(2, 3), pat(PatternKind::Binding{id(2, 3)}, 2, 3), sp(2, 3)}},
      {"Int and Ident over one span", ident_expr(0, 1) == ex(ExprKind::Int{}, 0, 1)},
      {"Literal and Unit type over one span", ty(TypeKind::Literal{}, 0, 2) == ty(TypeKind::Unit{}, 0, 2)},
      {"Wildcard and Binding over one span",
       pat(PatternKind::Wildcard{}, 0, 1) == pat(PatternKind::Binding{id(0, 1)}, 0, 1)},
      {"Int over two spans", ex(ExprKind::Int{}, 0, 1) == ex(ExprKind::Int{}, 0, 2)},
      {"0..n and 0..<n by 2",
       ex(ExprKind::Range{rident(0, 1), rident(3, 4), true, std::nullopt}, 0, 4) ==
           ex(ExprKind::Range{rident(0, 1), rident(3, 4), false, rex(ExprKind::Int{}, 8, 9)}, 0, 4)},
      {"let and let mut",
       StmtKind(StmtKind::Let{false, pat(PatternKind::Wildcard{}, 4, 5), std::nullopt, ident_expr(8, 9)}) ==
           StmtKind(StmtKind::Let{true, pat(PatternKind::Wildcard{}, 4, 5), std::nullopt, ident_expr(8, 9)})},
      {"return arm and return statement span", CaseArmBody(CaseArmBody::Return{std::nullopt, sp(9, 15)}) ==
                                                   CaseArmBody(CaseArmBody::Return{std::nullopt, sp(9, 16)})},
  };
  for (const Case& c : cases) EXPECT_EQ(c.equal, c.expected) << c.what;
}

TEST(AstEquality, NestedPayloadDifferencesAreSeen) {
  // A difference deep inside a shared child, reached through every link kind.
  auto tree = [](uint32_t inner_hi) {
    // `inner_hi` is used twice: as the end of this identifier, inside a try, a statement and a
    // block, and as the start of the type name inside the function type below.
    Rc<Expr> leaf = rident(30, inner_hi);
    Rc<Block> body = block({stmt(StmtKind::Expr{ex(ExprKind::Try{leaf}, 30, 40)}, 30, 40)}, std::nullopt, 29, 41);
    // The result type hangs behind the function type's own link, and the function type is in turn
    // the type of a lambda parameter.
    Type fn = ty(TypeKind::Function{{}, ty(TypeKind::Named{id(inner_hi, 50), {}}, 45, 50)}, 40, 50);
    return ex(ExprKind::Lambda{{LambdaParam{id(0, 1), fn, sp(0, 50)}}, rex(ExprKind::Block{body}, 29, 41)}, 0, 60);
  };
  // The two trees are built separately and share no nodes, so finding them equal takes a full walk
  // to the leaves.
  EXPECT_EQ(tree(31), tree(31));
  EXPECT_NE(tree(31), tree(32));
}

TEST(AstEquality, EveryVariantEqualsItsCopyAndNoOtherSample) {
  // Compares each ordered pair, so equality is tried in both directions. The samples of a union
  // must therefore all differ from each other, and a new sample equal to an old one fails here.
  auto check = [](const auto& samples, const char* name) {
    for (size_t i = 0; i < samples.size(); ++i) {
      auto copy = samples[i];
      EXPECT_EQ(copy, samples[i]) << name << " " << i;
      for (size_t j = 0; j < samples.size(); ++j) {
        if (j != i) {
          EXPECT_NE(samples[j], samples[i]) << name << " " << i << " " << j;
        }
      }
    }
  };
  check(every_stmt_kind(), "StmtKind");
  check(every_expr_kind(), "ExprKind");
  check(every_pattern_kind(), "PatternKind");
  check(every_type_kind(), "TypeKind");
  check(every_import_kind(), "ImportKind");
  check(every_case_arm_body(), "CaseArmBody");
  check(every_call_arg(), "CallArg");
  check(every_array_element(), "ArrayElement");
  check(every_string_part(), "StringPart");
  check(every_pipe_rhs(), "PipeRhs");
  check(every_comp_clause(), "CompClause");
  check(every_comp_body(), "CompBody");
  check(every_list_pattern_elem(), "ListPatternElem");
  Program sink = kitchen_sink();
  Program copy = sink;
  EXPECT_EQ(copy, sink);
}

TEST(AstEquality, AssignmentReplacesTheVariantEvenFromItsOwnPart) {
  // Assigning a union from a node it owns must not read freed memory.
  TypeKind kind = TypeKind::Function{{}, ty(TypeKind::Union{{ty(TypeKind::Unit{}, 0, 1)}}, 0, 5)};
  // The source lies inside the function type that this assignment replaces. The new value has to
  // be taken out before the old one is released.
  kind = kind.get<TypeKind::Function>().ret->kind;
  EXPECT_EQ(kind, TypeKind(TypeKind::Union{{ty(TypeKind::Unit{}, 0, 1)}}));
  TypeKind moved = TypeKind::Function{{}, ty(TypeKind::Literal{}, 3, 4)};
  // The same with a move: releasing the old function type also destroys the node the value was
  // moved from, so the order matters here too.
  moved = std::move(moved.get<TypeKind::Function>().ret->kind);
  EXPECT_EQ(moved, TypeKind(TypeKind::Literal{}));
  PatternKind boxed = PatternKind::Typed{id(0, 1), ty(TypeKind::Unit{}, 3, 5)};
  PatternKind other = PatternKind::Wildcard{};
  other = boxed;
  EXPECT_EQ(other, boxed);
  // Replacing the source's variant releases the type it held. `other` must have its own copy,
  // which the last line checks by reading it.
  boxed = PatternKind::Wildcard{};
  EXPECT_NE(other, boxed);
  EXPECT_EQ(other.get<PatternKind::Typed>().ty, ty(TypeKind::Unit{}, 3, 5));
}

// Moving relocates every variant of every kind: the destination equals the
// original, a union moved from takes a new value, and a union assigned from
// a part of itself (the result of a function type, behind its box) ends up
// holding that part.
template <class U>
void moves_every_variant(std::vector<U> samples) {
  // Copied before anything is moved, because the elements of `samples` are emptied one by one and
  // could not serve as the expected values.
  const std::vector<U> originals = samples;
  for (size_t i = 0; i < samples.size(); ++i) {
    U moved(std::move(samples[i]));
    EXPECT_EQ(moved, originals[i]) << i;
    // Assigns to the union that was just moved from and so puts the sample back for the next step.
    samples[i] = std::move(moved);  // a moved-from union is assigned to
    EXPECT_EQ(samples[i], originals[i]) << i;
    // Starts from the next sample, wrapping at the end (with three samples: 1, 2, 0), so the move
    // assignment below has to replace a different variant.
    U other = originals[(i + 1) % originals.size()];
    other = std::move(samples[i]);
    EXPECT_EQ(other, originals[i]) << i;
  }
}

TEST(AstMoves, EveryVariantOfEveryKindRelocates) {
  moves_every_variant(every_type_kind());
  moves_every_variant(every_pattern_kind());
  moves_every_variant(every_list_pattern_elem());
  moves_every_variant(every_pipe_rhs());
  moves_every_variant(every_comp_clause());
  moves_every_variant(every_comp_body());
  moves_every_variant(every_expr_kind());
  moves_every_variant(every_string_part());
  moves_every_variant(every_case_arm_body());
  moves_every_variant(every_call_arg());
  moves_every_variant(every_array_element());
  moves_every_variant(every_import_kind());
  moves_every_variant(every_stmt_kind());
}

TEST(AstMoves, AUnionTakesAPartOfItself) {
  Type inner = ty(TypeKind::Union{{ty(TypeKind::Unit{}, 5, 7), ty(TypeKind::Literal{}, 8, 9)}}, 5, 9);
  // The braces copy `inner`, so it stays intact as the expected value while the copy inside `t` is
  // moved out.
  Type t = ty(TypeKind::Function{{}, inner}, 0, 9);
  t.kind = std::move(t.kind.get<TypeKind::Function>().ret->kind);
  // Only the kind is compared. `t` keeps its own span 0..9, whereas `inner` covers 5..9.
  EXPECT_EQ(t.kind, inner.kind);
}

}  // namespace
}  // namespace quarn::syntax
