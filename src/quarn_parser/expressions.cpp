// The precedence-climbing core: infix operators with their binding powers,
// ranges with their `by` step, composition and pipes, and the prefix
// operators.
#include <utility>

#include "quarn_parser/parser_state.h"

namespace quarn::parser {

using namespace syntax;

namespace {

enum class Infix : uint8_t { None, Pipe, Compose, Binary, Range };

struct InfixOp {
  Infix form = Infix::None;
  uint8_t bp = 0;
  BinaryOp op = BinaryOp::Add;
};

// The operator table: binding power and the node each operator builds.
InfixOp infix_of(TokenKind k) {
  switch (k.tag) {
    case TokenTag::PipeGt: return {Infix::Pipe, 1};
    case TokenTag::GtGt: return {Infix::Compose, 2};
    case TokenTag::QuestionQuestion: return {Infix::Binary, 3, BinaryOp::Coalesce};
    case TokenTag::OrOr: return {Infix::Binary, 4, BinaryOp::Or};
    case TokenTag::AndAnd: return {Infix::Binary, 5, BinaryOp::And};
    case TokenTag::EqEq: return {Infix::Binary, 6, BinaryOp::Eq};
    case TokenTag::Ne: return {Infix::Binary, 6, BinaryOp::Ne};
    case TokenTag::Lt: return {Infix::Binary, 6, BinaryOp::Lt};
    case TokenTag::Le: return {Infix::Binary, 6, BinaryOp::Le};
    case TokenTag::Gt: return {Infix::Binary, 6, BinaryOp::Gt};
    case TokenTag::Ge: return {Infix::Binary, 6, BinaryOp::Ge};
    case TokenTag::Kw:
      if (k.keyword() == Keyword::In) return {Infix::Binary, 6, BinaryOp::In};
      return {};
    case TokenTag::DotDot:
    case TokenTag::DotDotLt: return {Infix::Range, 7};
    case TokenTag::Plus: return {Infix::Binary, 8, BinaryOp::Add};
    case TokenTag::Minus: return {Infix::Binary, 8, BinaryOp::Sub};
    case TokenTag::Star: return {Infix::Binary, 9, BinaryOp::Mul};
    case TokenTag::Slash: return {Infix::Binary, 9, BinaryOp::Div};
    case TokenTag::Percent: return {Infix::Binary, 9, BinaryOp::Rem};
    default: return {};
  }
}

// Whether the end of a range may start at a token of this kind.
bool range_end_can_start(TokenKind k) {
  switch (k.tag) {
    case TokenTag::RParen:
    case TokenTag::RBracket:
    case TokenTag::RBrace:
    case TokenTag::FatArrow:
    case TokenTag::Comma:
    case TokenTag::Sep:
    case TokenTag::Eof:
      return false;
    case TokenTag::Kw:
      switch (k.keyword()) {
        case Keyword::If:
        case Keyword::Match:
        case Keyword::For:
        case Keyword::Concurrent:
        case Keyword::True:
        case Keyword::False:
        case Keyword::Null:
          return true;
        default:
          return false;
      }
    default:
      return true;
  }
}

}  // namespace

// The loop keeps its left operand in the return slot and hands each operator
// to `infix_tail`, so that the frames on the path of a deeply nested operand
// stay small.
OptExpr Parser::expr_bp(uint8_t min_bp) {
  uint32_t lo = cur_lo();
  OptExpr lhs = unary();
  for (uint32_t wraps = 1; lhs; ++wraps) {
    InfixOp op = infix_of(peek());
    if (op.form == Infix::None || op.bp < min_bp) break;
    if (chain_too_deep(wraps)) {
      lhs.reset();
      break;
    }
    infix_tail(lhs, op.form == Infix::Binary ? static_cast<uint8_t>(op.op) : 0, static_cast<uint8_t>(op.form),
               op.bp, lo);
  }
  return lhs;
}

// Consumes the operator at the cursor, reads its right side and replaces
// `lhs` with the new node, or empties `lhs` when the right side failed.
QUARN_NOINLINE void Parser::infix_tail(OptExpr& lhs, uint8_t binary_op, uint8_t form_code, uint8_t bp, uint32_t lo) {
  Infix form = static_cast<Infix>(form_code);
  syntax::Token op_token = bump();
  if (form == Infix::Range) return range_tail(lhs, op_token, lo);
  OptExpr rhs;
  if (form == Infix::Pipe && at(TokenTag::Dot)) {
    bump();
    OptIdent field = expect_ident("a field name");
    if (!field) return lhs.reset();
    lhs = Expr{ExprKind::Pipe{share(std::move(*lhs)), PipeRhs::Field{*field}}, span_from(lo)};
    return;
  }
  rhs = expr_bp(form == Infix::Binary ? static_cast<uint8_t>(bp + 1) : 2);
  if (!rhs) return lhs.reset();
  Rc<Expr> left = share(std::move(*lhs));
  Rc<Expr> right = share(std::move(*rhs));
  switch (form) {
    case Infix::Compose:
      lhs = Expr{ExprKind::Compose{std::move(left), std::move(right)}, span_from(lo)};
      break;
    case Infix::Pipe:
      lhs = Expr{ExprKind::Pipe{std::move(left), PipeRhs::Expr{std::move(right)}}, span_from(lo)};
      break;
    default:
      lhs = Expr{ExprKind::Binary{static_cast<BinaryOp>(binary_op), std::move(left), std::move(right)}, span_from(lo)};
      break;
  }
}

QUARN_NOINLINE void Parser::range_tail(OptExpr& lhs, syntax::Token op_token, uint32_t lo) {
  bool inclusive = op_token.kind.tag == TokenTag::DotDot;
  Rc<Expr> lo_expr = share(std::move(*lhs));
  Rc<Expr> hi_expr = lo_expr;
  if (range_end_can_start(peek())) {
    OptExpr hi = expr_bp(8);
    if (!hi) return lhs.reset();
    hi_expr = share(std::move(*hi));
  } else {
    // The start stands in for the end, so the range is whole.
    error(codes::UNEXPECTED_TOKEN, op_token.span, "expected a range endpoint after `..`, e.g. `1..5`");
  }
  OptRc<Expr> step;
  if (at_kw(Keyword::By)) {
    bump();
    OptExpr s = expr_bp(8);
    if (!s) return lhs.reset();
    step = share(std::move(*s));
  }
  lhs = Expr{ExprKind::Range{std::move(lo_expr), std::move(hi_expr), inclusive, std::move(step)}, span_from(lo)};
}

// Prefix operators: `~` is reported and skipped, the others build a node in
// `prefix_expr`; everything else is an operand of `power`.
OptExpr Parser::unary() {
  Nested level(*this);
  if (!level) return std::nullopt;
  while (!pending_ && at(TokenTag::Tilde)) {
    error(codes::RESERVED_OPERATOR, cur_span(), "reserved operator `~`: Quarn has no bitwise operations");
    bump();
  }
  if (!pending_ && (at(TokenTag::Plus) || at(TokenTag::Minus) || at(TokenTag::Bang))) return prefix_expr();
  return power();
}

QUARN_NOINLINE OptExpr Parser::prefix_expr() {
  uint32_t lo = cur_lo();
  TokenTag t = bump().kind.tag;
  UnaryOp op = t == TokenTag::Plus ? UnaryOp::Plus : t == TokenTag::Minus ? UnaryOp::Minus : UnaryOp::Not;
  OptExpr e = unary();
  if (e) e = Expr{ExprKind::Unary{op, share(std::move(*e))}, span_from(lo)};
  return e;
}

}  // namespace quarn::parser
