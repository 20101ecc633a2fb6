// Control-flow expressions: `if` (and `if let`, rewritten into a `match`),
// `match` with its arms, `for`, `loop`, `concurrent` with its options, arms
// and `else`, and the `while let` statement, rewritten into a `while true`
// loop around a `match`.
#include <utility>

#include "quarn_diag/str_cat.h"
#include "quarn_parser/parser_state.h"

namespace quarn::parser {

using namespace syntax;

namespace {

// The span is copied out first because the block is moved into shared storage on the next line.
// The resulting expression covers exactly the block's own text.
Expr block_as_expr(Block block) {
  diag::Span span = block.span;
  return Expr{ExprKind::Block{share(std::move(block))}, span};
}

}  // namespace

// The branch after `else`: a whole nested `if` (possibly an `if let`), or a
// block.
QUARN_NOINLINE OptExpr Parser::else_branch() {
  // The `if` is only peeked at, since `if_expr` consumes it itself. A chain such as `if a {} else
  // if b {} else {}` therefore nests: the second `if` becomes the whole `else_` part of the first.
  if (at_kw(Keyword::If)) return if_expr();
  auto b = block();
  if (!b) return std::nullopt;
  return block_as_expr(std::move(*b));
}

// The caller must already have seen `if`, because the first token is consumed unchecked. An empty
// result means that a part failed to parse.
QUARN_NOINLINE OptExpr Parser::if_expr() {
  uint32_t lo = cur_lo();
  bump();  // if
  // Before v5.4 `let` gets no special treatment here and is read as the start of the condition.
  // `lo` is handed on so that the rewritten node still starts at `if`.
  if (since(LangVersion::V5_4) && at_kw(Keyword::Let)) return if_let(lo);
  // Each part is shared as soon as it is read, so that only small links stay
  // in this frame while the next part, which may nest deeply, is read.
  OptRc<Expr> cond, else_;
  OptRc<Block> then_block;
  if (OptExpr c = expr_bp(1))
    cond = share(std::move(*c));
  else
    return std::nullopt;
  if (auto b = block())
    then_block = share(std::move(*b));
  else
    return std::nullopt;
  if (eat(TokenKind::kw(Keyword::Else))) {
    if (OptExpr e = else_branch())
      else_ = share(std::move(*e));
    else
      return std::nullopt;
  }
  // `cond` and `then_block` are both set at this point, since a failed read of either has returned
  // above. An empty `else_` records that no `else` was written.
  return Expr{ExprKind::If{*cond, *then_block, std::move(else_)}, span_from(lo)};
}

// Rewrites `if let P = v { a } else { b }` as `match v { case P => { a } case _ => { b } }`. The
// pattern case must come first, as the wildcard matches whatever it is given.
QUARN_NOINLINE OptExpr Parser::if_let(uint32_t lo) {
  bump();  // let
  OptPattern pat = pattern();
  if (!pat || !expect(TokenTag::Eq, "`=`")) return std::nullopt;
  OptExpr value = expr_bp(1);
  if (!value) return std::nullopt;
  auto then_block = block();
  if (!then_block) return std::nullopt;
  diag::Span after_then = cur_span();
  OptExpr otherwise;
  if (eat(TokenKind::kw(Keyword::Else))) {
    otherwise = else_branch();
    if (!otherwise) return std::nullopt;
  } else {
    // A missing `else` still needs a wildcard arm, or a value that does not fit the pattern would
    // have no case. The arm yields unit.
    otherwise.emplace(Expr{ExprKind::Unit{}, after_then});
  }
  // Measured after the `else` branch, so the match and both made-up cases all span the full `if
  // let`.
  diag::Span whole = span_from(lo);
  List<CaseClause> cases;
  cases.push_back(
      CaseClause{std::move(*pat), std::nullopt, CaseArmBody::Expr{block_as_expr(std::move(*then_block))}, whole});
  cases.push_back(
      CaseClause{Pattern{PatternKind::Wildcard{}, whole}, std::nullopt, CaseArmBody::Expr{std::move(*otherwise)}, whole});
  return Expr{ExprKind::Match{share(std::move(*value)), std::move(cases)}, whole};
}

QUARN_NOINLINE std::optional<CaseArmBody> Parser::arm_body() {
  // From v5.2 an arm may return directly. In older versions `return` falls through to the
  // expression parser.
  if (since(LangVersion::V5_2) && at_kw(Keyword::Return)) {
    uint32_t lo = cur_lo();
    bump();
    OptExpr value;
    // A `}`, a separator or the end of input directly after `return` means a bare return, which
    // leaves `value` empty.
    if (!at(TokenTag::RBrace) && !at(TokenTag::Sep) && !at(TokenTag::Eof)) {
      value = expr_bp(1);
      if (!value) return std::nullopt;
    }
    return CaseArmBody::Return{std::move(value), span_from(lo)};
  }
  OptExpr e = expr_bp(1);
  if (!e) return std::nullopt;
  if (at_assignment_operator()) {
    // `case None => n += 1`: the assignment is read whole, to be shown in
    // the braces it needs.
    OptStmt assignment;
    // If the assignment itself fails to parse, `assignment` stays empty and no advice is added.
    // Either way the arm is given up, and `match_expr` then resynchronizes.
    finish_expression_statement(assignment, *e, e->span.lo);
    if (assignment)
      error(codes::UNEXPECTED_TOKEN, assignment->span,
            diag::str_cat({"an assignment is a statement, and a `case` arm's body after `=>` is an expression: put "
                           "the statement in braces (`=> { ",
                           text(assignment->span), " }`)"}));
    return std::nullopt;
  }
  return CaseArmBody::Expr{std::move(*e)};
}

// While the second half of a split `>>` is pending, the current token is that `>`, so no
// assignment operator can be at the cursor.
bool Parser::at_assignment_operator() const {
  if (has_pending_gt()) return false;
  switch (peek().tag) {
    case TokenTag::Eq:
    case TokenTag::PlusEq:
    case TokenTag::MinusEq:
    case TokenTag::StarEq:
    case TokenTag::SlashEq:
    case TokenTag::PercentEq:
    case TokenTag::QuestionQuestionEq: return true;
    default: return false;
  }
}

// Reads one arm up to the end of its body. The separator after it is left for `match_expr` to
// check.
QUARN_NOINLINE std::optional<CaseClause> Parser::match_arm() {
  uint32_t lo = cur_lo();
  if (!expect(TokenKind::kw(Keyword::Case), "`case`")) return std::nullopt;
  OptPattern pat = pattern();
  if (!pat) return std::nullopt;
  OptExpr guard;
  if (eat(TokenKind::kw(Keyword::If))) {
    // The scope object lives only while the guard is read. It is gone before the `=>` and the arm
    // body are parsed.
    LambdaScope scope(*this, false);
    guard = expr_bp(1);
    if (!guard) return std::nullopt;
  }
  if (!expect(TokenTag::FatArrow, "`=>`")) return std::nullopt;
  auto body = arm_body();
  if (!body) return std::nullopt;
  return CaseClause{std::move(*pat), std::move(guard), std::move(*body), span_from(lo)};
}

QUARN_NOINLINE OptExpr Parser::match_expr() {
  uint32_t lo = cur_lo();
  bump();  // match
  OptExpr scrutinee = expr_bp(1);
  if (!scrutinee) return std::nullopt;
  uint32_t brace_lo = cur_lo();
  if (!expect(TokenTag::LBrace, "`{`")) return std::nullopt;
  skip_separators();
  List<CaseClause> cases;
  for (;;) {
    Mark start = mark();
    if (at(TokenTag::RBrace) || at(TokenTag::Eof)) {
      // At the end of input this `expect` must fail, which reports the missing `}` and ends the
      // loop.
      if (!expect(TokenTag::RBrace, "`}`")) return std::nullopt;
      // The node is still built without cases. Arms that failed to parse are not in `cases`, so a
      // match whose single arm was broken gets this message as well.
      if (cases.empty())
        error(codes::UNEXPECTED_TOKEN, span_from(brace_lo), "`match` requires at least one `case`");
      break;
    }
    if (auto arm = match_arm()) {
      cases.push_back(std::move(*arm));
      item_boundary();
    } else {
      synchronize();
    }
    // `synchronize` does not move when it stands on a closer. In `match x { ) }` the arm fails at
    // `)` and the cursor stays there, so without this forced step the loop would not end.
    if (mark() == start && !at(TokenTag::RBrace) && !at(TokenTag::Eof)) {
      error(codes::UNEXPECTED_TOKEN, cur_span(), "expected `case`");
      bump();
    }
    skip_separators();
  }
  return Expr{ExprKind::Match{share(std::move(*scrutinee)), std::move(cases)}, span_from(lo)};
}

QUARN_NOINLINE OptExpr Parser::for_expr() {
  uint32_t lo = cur_lo();
  bump();  // for
  OptPattern pat = pattern();
  if (!pat || !expect(TokenKind::kw(Keyword::In), "`in`")) return std::nullopt;
  OptExpr iter = expr_bp(1);
  if (!iter) return std::nullopt;
  auto body = block();
  if (!body) return std::nullopt;
  return Expr{ExprKind::For{std::move(*pat), share(std::move(*iter)), share(std::move(*body))}, span_from(lo)};
}

QUARN_NOINLINE OptExpr Parser::loop_expr() {
  uint32_t lo = cur_lo();
  bump();  // loop
  OptIdent label;
  if (at(TokenTag::Label)) {
    diag::Span s = bump().span;
    // The label's name leaves out the first character of its token: a token at 10..16 gives an
    // identifier at 11..16.
    label = Ident{make_span(s.lo + 1, s.hi)};
  }
  auto body = block();
  if (!body) return std::nullopt;
  return Expr{ExprKind::Loop{label, share(std::move(*body))}, span_from(lo)};
}

// Rewrites `while let P = v { body }` as `while true { match v { case P => { body } case _ => {
// break } } }`. Since `v` sits inside the loop, it is evaluated anew on each round.
QUARN_NOINLINE std::optional<StmtKind> Parser::while_let(uint32_t lo) {
  bump();  // let
  OptPattern pat = pattern();
  if (!pat || !expect(TokenTag::Eq, "`=`")) return std::nullopt;
  OptExpr value = expr_bp(1);
  if (!value) return std::nullopt;
  auto body = block();
  if (!body) return std::nullopt;
  diag::Span whole = span_from(lo);

  List<Stmt> break_stmts;
  break_stmts.push_back(Stmt{StmtKind::Break{std::nullopt, std::nullopt}, whole});
  // An arm holds an expression and `break` is a statement here, so it is wrapped in a block of its
  // own.
  Expr breaking = Expr{ExprKind::Block{share(Block{std::move(break_stmts), OptRc<Expr>{}, whole})}, whole};
  List<CaseClause> cases;
  cases.push_back(CaseClause{std::move(*pat), std::nullopt, CaseArmBody::Expr{block_as_expr(std::move(*body))}, whole});
  cases.push_back(
      CaseClause{Pattern{PatternKind::Wildcard{}, whole}, std::nullopt, CaseArmBody::Expr{std::move(breaking)}, whole});
  Rc<Expr> match = Rc<Expr>::make(ExprKind::Match{share(std::move(*value)), std::move(cases)}, whole);
  // The match is the block's trailing expression, and the statement list stays empty.
  Rc<Block> loop_body = share(Block{List<Stmt>{}, OptRc<Expr>(std::move(match)), whole});
  return StmtKind::While{Expr{ExprKind::Bool{true}, whole}, std::move(loop_body)};
}

// `(timeout: <duration>)`: the name, the colon and the duration are each
// reported on their own and read as if right, so the block still parses.
QUARN_NOINLINE OptExpr Parser::concurrent_timeout() {
  bump();  // (
  OptIdent name = expect_ident("`timeout`");
  if (!name) return std::nullopt;
  if (text(name->span) != "timeout")
    error(codes::CONCURRENT_FORM, name->span, "`concurrent` takes only a `timeout:` argument");
  // On a missing colon the cursor stays put, so the duration in `(timeout 3s)` is still read.
  if (!at(TokenTag::Colon))
    error(codes::UNEXPECTED_TOKEN, cur_span(), "expected `:` after `timeout`");
  else
    bump();
  OptExpr timeout;
  if (at_tag(TokenTag::Duration)) {
    syntax::Token t = bump();
    timeout.emplace(Expr{ExprKind::Duration{t.kind.duration_unit()}, t.span});
  } else {
    error(codes::UNEXPECTED_TOKEN, cur_span(), "expected a duration literal, e.g. `3s`");
    uint32_t start = cur_lo();
    uint32_t end = start;
    // Skips the bad value up to the closer that ends the argument list. In `(timeout: f(1) + 2)`
    // the inner `(` raises the depth to 1, its `)` lowers it to 0, and the walk stops at the outer
    // `)`.
    if (!is_closer(peek().tag) && !at(TokenTag::Eof)) {
      size_t depth = 0;
      for (;;) {
        TokenTag t = peek().tag;
        if (t == TokenTag::Eof || (is_closer(t) && depth == 0)) break;
        if (is_opener(t)) ++depth;
        if (is_closer(t)) --depth;
        bump();
      }
      end = prev_end_;
    }
    // The placeholder duration spans the skipped tokens, or is empty at `start` when nothing was
    // skipped. It lets the caller treat the timeout as present.
    timeout.emplace(Expr{ExprKind::Duration{DurationUnit::S}, make_span(start, end)});
  }
  if (!expect(TokenTag::RParen, "`)`")) return std::nullopt;
  return timeout;
}

QUARN_NOINLINE OptExpr Parser::concurrent_expr() {
  uint32_t lo = cur_lo();
  bump();  // concurrent
  OptRc<Expr> timeout;
  if (at(TokenTag::LParen)) {
    OptExpr t = concurrent_timeout();
    if (!t) return std::nullopt;
    timeout = share(std::move(*t));
  }
  if (!expect(TokenTag::LBrace, "`{`")) return std::nullopt;
  skip_separators();
  List<ConcurrentArm> arms;
  OptRc<Block> else_block;
  for (;;) {
    Mark start = mark();
    if (at(TokenTag::RBrace) || at(TokenTag::Eof)) {
      if (!expect(TokenTag::RBrace, "`}`")) return std::nullopt;
      if (arms.empty()) error(codes::UNEXPECTED_TOKEN, span_from(lo), "`concurrent` requires at least one arm");
      if (at_kw(Keyword::Else)) {
        // A misplaced `else` is reported but still parsed and kept, so its tokens do not cause
        // further errors.
        if (!timeout)
          error(codes::CONCURRENT_FORM, cur_span(), "`else` requires the `concurrent(timeout: ...)` form");
        bump();
        auto b = block();
        if (!b) return std::nullopt;
        else_block = share(std::move(*b));
      } else if (timeout) {
        error(codes::CONCURRENT_FORM, span_from(lo), "the `concurrent(timeout: ...)` form requires an `else` block");
      }
      break;
    }
    uint32_t arm_lo = cur_lo();
    OptIdent name = expect_ident("an arm name");
    OptExpr value;
    // A missing name or colon leaves `value` empty, so these failures and a bad expression share
    // the recovery below.
    if (name && expect(TokenTag::Colon, "`:`")) value = expr_bp(1);
    if (value) {
      arms.push_back(ConcurrentArm{*name, std::move(*value), span_from(arm_lo)});
      item_boundary();
    } else {
      synchronize();
    }
    // Guards against standing still, as in `match_expr`: a stray `)` stops `synchronize` at once
    // and has to be stepped over here.
    if (mark() == start && !at(TokenTag::RBrace) && !at(TokenTag::Eof)) {
      error(codes::UNEXPECTED_TOKEN, cur_span(), "expected a concurrent arm");
      bump();
    }
    skip_separators();
  }
  return Expr{ExprKind::Concurrent{std::move(timeout), std::move(arms), std::move(else_block)}, span_from(lo)};
}

}  // namespace quarn::parser
