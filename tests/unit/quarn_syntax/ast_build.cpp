// A sample of every variant of every kind enumeration, in variant order.
#include "ast_build.h"

namespace quarn::syntax::build {

namespace {

// The helpers here take only a start offset and fix the width: three for a type, one for a
// binding, two for an empty block. The name and the type around it get the same span, so
// int_type(4) covers 4 to 7 twice. No source text stands behind these offsets; a node holds only
// its span.
Type int_type(uint32_t at) { return ty(TypeKind::Named{id(at, at + 3), {}}, at, at + 3); }
Pattern binding(uint32_t at) { return pat(PatternKind::Binding{id(at, at + 1)}, at, at + 1); }
Rc<Block> empty_block(uint32_t at) { return block({}, std::nullopt, at, at + 2); }

}  // namespace

// The position in the result is the variant's place in the enumeration, so a new variant must be
// inserted at its own place, not appended. The other lists below keep the same rule.
std::vector<TypeKind> every_type_kind() {
  std::vector<TypeKind> out;
  out.emplace_back(TypeKind::Named{id(0, 3), {int_type(4)}});
  out.emplace_back(TypeKind::Qualified{id(0, 4), id(5, 10), {}});
  out.emplace_back(TypeKind::Literal{});
  out.emplace_back(TypeKind::Record{{FieldType{id(1, 2), int_type(4), sp(1, 7)}}});
  out.emplace_back(TypeKind::Function{{FunctionTypeParam{int_type(1), true}}, int_type(9)});
  out.emplace_back(TypeKind::Unit{});
  out.emplace_back(TypeKind::Union{{int_type(0), int_type(6)}});
  return out;
}

// Optional parts are left out in one entry and filled in another, so both forms occur: the Record
// field has no sub-pattern, while the NominalRecord field has one. There the name is 8 to 9 and
// the binding 11 to 12, which the field's span of 8 to 12 encloses.
std::vector<PatternKind> every_pattern_kind() {
  std::vector<PatternKind> out;
  out.emplace_back(PatternKind::Or{{binding(0), binding(4)}});
  out.emplace_back(PatternKind::Wildcard{});
  out.emplace_back(PatternKind::Literal{rex(ExprKind::Int{}, 0, 1)});
  out.emplace_back(PatternKind::Range{rex(ExprKind::Int{}, 0, 1), rex(ExprKind::Int{}, 3, 5), false});
  out.emplace_back(PatternKind::Binding{id(0, 1)});
  out.emplace_back(PatternKind::Typed{id(0, 1), int_type(3)});
  out.emplace_back(PatternKind::Constructor{id(0, 4), {binding(5)}});
  out.emplace_back(PatternKind::List{{ListPatternElem::Rest{std::nullopt}}});
  out.emplace_back(PatternKind::Record{{RecordPatternField{id(2, 3), std::nullopt, sp(2, 3)}}});
  out.emplace_back(PatternKind::NominalRecord{id(0, 5), {RecordPatternField{id(8, 9), binding(11), sp(8, 12)}}});
  return out;
}

// Rest carries a binding here, whereas the List entry in every_pattern_kind holds a Rest without
// one.
std::vector<ListPatternElem> every_list_pattern_elem() {
  std::vector<ListPatternElem> out;
  out.emplace_back(ListPatternElem::Pattern{binding(1)});
  out.emplace_back(ListPatternElem::Rest{binding(6)});
  return out;
}

std::vector<PipeRhs> every_pipe_rhs() {
  std::vector<PipeRhs> out;
  out.emplace_back(PipeRhs::Expr{rident(5, 6)});
  out.emplace_back(PipeRhs::Field{id(6, 9)});
  return out;
}

std::vector<CompClause> every_comp_clause() {
  std::vector<CompClause> out;
  out.emplace_back(CompClause::For{binding(5), rident(10, 12)});
  out.emplace_back(CompClause::If{rident(16, 17)});
  return out;
}

std::vector<CompBody> every_comp_body() {
  std::vector<CompBody> out;
  out.emplace_back(CompBody::Elem{rident(20, 21)});
  out.emplace_back(CompBody::Entry{rident(20, 21), rident(23, 24)});
  return out;
}

// Children are built inline with offsets of their own, counted from a small number in each entry,
// so spans of different entries overlap freely. Within an entry they follow reading order: in
// Index the object is 0 to 1 and the index 2 to 3.
std::vector<ExprKind> every_expr_kind() {
  using K = ExprKind;
  std::vector<ExprKind> out;
  out.emplace_back(K::Int{});
  out.emplace_back(K::Float{});
  out.emplace_back(K::Duration{DurationUnit::S});
  out.emplace_back(K::Bool{false});
  out.emplace_back(K::Null{});
  out.emplace_back(K::Unit{});
  out.emplace_back(K::String{StringLit{sp(0, 3), false, {StringPart::Text{sp(4, 7)}}, sp(0, 8)}});
  out.emplace_back(K::Ident{});
  out.emplace_back(K::Placeholder{});
  out.emplace_back(K::Paren{rident(1, 2)});
  out.emplace_back(K::Block{empty_block(0)});
  out.emplace_back(K::If{rident(3, 4), empty_block(5), std::nullopt});
  // The clause span runs from 10 to the end of its body at 21, around the pattern at 15 to 16 and
  // the body at 20 to 21. The nullopt leaves out the optional part between them.
  out.emplace_back(K::Match{rident(6, 7), {CaseClause{binding(15), std::nullopt,
                                                       CaseArmBody::Expr{ident_expr(20, 21)}, sp(10, 21)}}});
  out.emplace_back(K::For{binding(4), rident(9, 11), empty_block(12)});
  out.emplace_back(K::Loop{id(6, 11), empty_block(12)});
  out.emplace_back(K::Concurrent{std::nullopt, {ConcurrentArm{id(13, 14), ident_expr(16, 17), sp(13, 17)}},
                                 std::nullopt});
  out.emplace_back(K::Call{rident(0, 1), {CallArg::Positional{ident_expr(2, 3)}}, {}});
  out.emplace_back(K::Member{rident(0, 1), id(2, 3)});
  out.emplace_back(K::Index{rident(0, 1), rident(2, 3)});
  out.emplace_back(K::OptionalAccess{rident(0, 1), id(3, 4)});
  out.emplace_back(K::Try{rident(0, 1)});
  out.emplace_back(K::Unary{UnaryOp::Not, rident(1, 2)});
  out.emplace_back(K::Binary{BinaryOp::Coalesce, rident(0, 1), rident(5, 6)});
  out.emplace_back(K::Range{rident(0, 1), rident(3, 4), true, std::nullopt});
  out.emplace_back(K::Compose{rident(0, 1), rident(5, 6)});
  out.emplace_back(K::Pipe{rident(0, 1), PipeRhs::Field{id(6, 9)}});
  out.emplace_back(K::Lambda{{LambdaParam{id(0, 1), std::nullopt, sp(0, 1)}}, rident(5, 6)});
  out.emplace_back(K::RecordLiteral{{FieldInit{id(2, 3), ident_expr(5, 6), sp(2, 6)}}});
  out.emplace_back(K::RecordUpdate{rident(0, 4), rident(10, 11), {}});
  out.emplace_back(K::Array{{ArrayElement::Spread{ident_expr(4, 6)}}});
  out.emplace_back(K::SetLiteral{{ident_expr(6, 7)}});
  out.emplace_back(K::MapLiteral{{MapEntry{ident_expr(6, 7), ex(K::Int{}, 9, 10)}}});
  // The kind and the body have to agree: a Map comprehension yields an Entry, with a key and a
  // value, rather than a single Elem.
  out.emplace_back(K::Comprehension{CompKind::Map, {CompClause::For{binding(9), rident(14, 16)}},
                                    CompBody::Entry{rident(20, 21), rident(23, 24)}});
  return out;
}

std::vector<StringPart> every_string_part() {
  std::vector<StringPart> out;
  out.emplace_back(StringPart::Text{sp(1, 4)});
  out.emplace_back(StringPart::Interpolation{ident_expr(5, 6)});
  return out;
}

// Return carries its own span because its value may be absent, as here, and then there is no
// expression to take a position from.
std::vector<CaseArmBody> every_case_arm_body() {
  std::vector<CaseArmBody> out;
  out.emplace_back(CaseArmBody::Expr{ident_expr(9, 10)});
  out.emplace_back(CaseArmBody::Return{std::nullopt, sp(9, 15)});
  return out;
}

std::vector<CallArg> every_call_arg() {
  std::vector<CallArg> out;
  out.emplace_back(CallArg::Positional{ident_expr(2, 3)});
  out.emplace_back(CallArg::Spread{ident_expr(5, 6)});
  out.emplace_back(CallArg::Named{id(2, 3), ident_expr(5, 6)});
  return out;
}

std::vector<ArrayElement> every_array_element() {
  std::vector<ArrayElement> out;
  out.emplace_back(ArrayElement::Expr{ident_expr(1, 2)});
  out.emplace_back(ArrayElement::Spread{ident_expr(7, 9)});
  return out;
}

// Namespace has its identifier here; the Import entry in every_stmt_kind leaves it out.
std::vector<ImportKind> every_import_kind() {
  std::vector<ImportKind> out;
  out.emplace_back(ImportKind::Namespace{id(12, 13)});
  out.emplace_back(ImportKind::Selected{{ImportSpec{id(10, 11), std::nullopt, sp(10, 11)}}});
  return out;
}

std::vector<StmtKind> every_stmt_kind() {
  using K = StmtKind;
  // Used three times below, as a plain function, as an impl method and as a protocol member. Each
  // use copies it, so it must not be moved into the first.
  FunctionDecl function{id(9, 10), {id(11, 12)}, {{id(14, 18)}}, {}, int_type(25), empty_block(29)};
  std::vector<StmtKind> out;
  out.emplace_back(K::Import{ImportItem{ModulePath{{id(7, 8)}, sp(7, 8)}, ImportKind::Namespace{}, sp(0, 8)}});
  // Export wraps a whole statement, which therefore needs a span of its own, 7 to 18, enclosing
  // the name at 13 and the value that ends at 18.
  out.emplace_back(K::Export{share(stmt(K::Const{id(13, 14), std::nullopt, ex(ExprKind::Int{}, 17, 18)}, 7, 18))});
  out.emplace_back(K::Function{function});
  out.emplace_back(K::TypeAlias{TypeAlias{id(5, 6), {}, int_type(9)}});
  out.emplace_back(K::Enum{EnumDecl{id(5, 6), {}, {EnumVariant{id(9, 10), std::nullopt, sp(9, 10)}}, {id(20, 22)}}});
  out.emplace_back(K::Record{RecordDecl{id(7, 8), {}, {RecordFieldDecl{id(11, 12), int_type(14), std::nullopt, sp(11, 17)}}, {}}});
  out.emplace_back(K::Newtype{NewtypeDecl{id(8, 9), {}, int_type(12)}});
  out.emplace_back(K::Impl{ImplDecl{id(5, 9), id(10, 14), {ImplMethod{true, function, sp(17, 40)}}}});
  out.emplace_back(K::Protocol{ProtocolDecl{id(9, 13), {}, {function}}});
  out.emplace_back(K::Let{true, binding(8), int_type(11), ex(ExprKind::Int{}, 17, 18)});
  out.emplace_back(K::Const{id(6, 7), std::nullopt, ex(ExprKind::Float{}, 10, 13)});
  out.emplace_back(K::Assign{ident_expr(0, 1), AssignOp::Coalesce, ident_expr(6, 7)});
  out.emplace_back(K::Return{ident_expr(7, 8)});
  // The block expression repeats the span of the block inside it, 6 to 8, since empty_block is two
  // wide.
  out.emplace_back(K::Defer{ex(ExprKind::Block{empty_block(6)}, 6, 8)});
  out.emplace_back(K::Using{id(6, 7), ident_expr(10, 11), empty_block(12)});
  out.emplace_back(K::While{ex(ExprKind::Bool{true}, 6, 10), empty_block(11)});
  out.emplace_back(K::Break{id(7, 12), ex(ExprKind::Int{}, 13, 14)});
  out.emplace_back(K::Continue{});
  out.emplace_back(K::Expr{ident_expr(0, 1)});
  return out;
}

// Walks five of the lists above, so a variant added to one of them enters the tree without a
// change here. Each top-level item gets a one-wide span at a running offset: 19 statements take 0
// to 19, 33 expressions 19 to 52 and 10 patterns 52 to 62. Nested nodes keep the offsets of their
// samples, so a parent's span need not enclose its children.
Program kitchen_sink() {
  Program program{{}, sp(0, 500)};
  uint32_t at = 0;
  // The temporary vector lives until the loop ends, so its elements can be moved out instead of
  // copied.
  for (StmtKind& kind : every_stmt_kind()) {
    program.items.push_back(stmt(std::move(kind), at, at + 1));
    ++at;
  }
  for (ExprKind& kind : every_expr_kind()) {
    program.items.push_back(stmt(StmtKind::Expr{ex(std::move(kind), at, at + 1)}, at, at + 1));
    ++at;
  }
  // Patterns, types and the small unions reached through a `let` and a call.
  for (PatternKind& kind : every_pattern_kind()) {
    // A pattern is not a statement, so each is made the target of a let whose value is a null at
    // the same span.
    program.items.push_back(stmt(StmtKind::Let{false, pat(std::move(kind), at, at + 1), std::nullopt,
                                                ex(ExprKind::Null{}, at, at + 1)},
                                 at, at + 1));
    ++at;
  }
  // One call takes all types as its type arguments and all argument forms as its arguments. The
  // offset no longer advances, so the seven types share the span 62 to 63.
  List<Type> types;
  for (TypeKind& kind : every_type_kind()) types.push_back(ty(std::move(kind), at, at + 1));
  List<CallArg> args;
  for (CallArg& arg : every_call_arg()) args.push_back(std::move(arg));
  // The callee is at 62 to 63 and the call ends at 67, well inside the program's span of 0 to 500.
  // More samples could be added until the running offset nears that end.
  program.items.push_back(stmt(StmtKind::Expr{ex(ExprKind::Call{rident(at, at + 1), std::move(args), std::move(types)}, at, at + 5)},
                               at, at + 5));
  return program;
}

}  // namespace quarn::syntax::build
