// The operand level of expressions: literals, names, placeholders, lambdas,
// parentheses, unit, blocks and record literals; then the postfix chain
// (calls, indexing, construction and update braces, member and optional
// access, `?`, explicit type arguments) and the `**` exponent.
#include <utility>

#include "quarn_diag/str_cat.h"
#include "quarn_parser/parser_state.h"

namespace quarn::parser {

using namespace syntax;

// The operand is built in the return slot; the postfix chain and the
// exponent extend it in place.
OptExpr Parser::power() {
  // Taken before the operand is read, so that each node wrapped around it later starts where the
  // operand starts: in `a.b(c)` both the member access and the call begin at `a`.
  uint32_t lo = cur_lo();
  OptExpr e = primary();
  if (e && !pending_) postfix_and_power(e, lo);
  return e;
}

// Reads a whole expression between delimiters with lambdas switched on again. A closing token
// bounds the expression, so a `=>` inside cannot be confused with the arrow of a match arm, even
// when the surrounding constant pattern is read with lambdas off.
OptExpr Parser::bracketed_expr() {
  LambdaScope scope(*this, true);
  return expr_bp(1);
}

// Chooses the form from the current token (and the next one or two) and
// hands over: the frames of the forms that nest are kept out of this one.
OptExpr Parser::primary() {
  // With `pending_` set no operand can start here, so the error is raised before the current token
  // is used to choose a form.
  if (pending_) {
    error(codes::UNEXPECTED_TOKEN, cur_span(), msg::kExpectedExpression);
    return std::nullopt;
  }
  TokenKind k = peek();
  switch (k.tag) {
    case TokenTag::StringStart:
      return string_expr();
    case TokenTag::Kw:
      switch (k.keyword()) {
        case Keyword::If: return if_expr();
        case Keyword::Match: return match_expr();
        case Keyword::For: return for_expr();
        case Keyword::Concurrent: return concurrent_expr();
        case Keyword::True: return leaf_expr(ExprKind::Bool{true});
        case Keyword::False: return leaf_expr(ExprKind::Bool{false});
        case Keyword::Null: return leaf_expr(ExprKind::Null{});
        default: break;
      }
      break;
    case TokenTag::Ident: {
      TokenKind next = peek_at(1);
      // Tested before the contextual words below, so `set => set` is a lambda whose parameter is
      // named `set`. With lambdas off the name is read alone and the `=>` is left for the caller.
      if (allow_lambda_ && next.tag == TokenTag::FatArrow) return single_param_lambda();
      if (since(LangVersion::V5_4)) {
        if (next.tag == TokenTag::LBrace || next.tag == TokenTag::Label) {
          std::string_view word = text_at(0);
          // `loop`, `set` and `map` are ordinary identifiers unless a brace follows. `loop` also
          // allows a label in between, hence the look at the third token; `set` or `map` before a
          // label remains a plain name.
          if (word == "loop" && (next.tag == TokenTag::LBrace || peek_at(2).tag == TokenTag::LBrace))
            return loop_expr();
          if (next.tag == TokenTag::LBrace && word == "set") return set_or_comprehension();
          if (next.tag == TokenTag::LBrace && word == "map") return map_or_comprehension();
        }
      }
      return leaf_expr(ExprKind::Ident{});
    }
    case TokenTag::Underscore:
      return leaf_expr(ExprKind::Placeholder{});
    case TokenTag::Int:
      return leaf_expr(ExprKind::Int{});
    case TokenTag::Float:
      return leaf_expr(ExprKind::Float{});
    case TokenTag::Duration:
      // A duration token gets a message of its own in place of the general one for a missing
      // expression. It is not consumed here.
      error(codes::UNEXPECTED_TOKEN, cur_span(), "a duration literal is valid only in `concurrent(timeout: ...)`");
      return std::nullopt;
    case TokenTag::LParen:
      return paren_expr();
    case TokenTag::LBracket:
      return array_or_comprehension();
    case TokenTag::LBrace: {
      TokenKind next = peek_at(1);
      // `{` opens a record literal only when a field name and `:` come next. So `{ x: 1 }` is a
      // record, while `{ x }` and `{}` are blocks. Keywords count as field names from V5_2.
      bool name = next.tag == TokenTag::Ident || (since(LangVersion::V5_2) && next.tag == TokenTag::Kw);
      if (name && peek_at(2).tag == TokenTag::Colon) return record_literal();
      return block_expr();
    }
    default:
      break;
  }
  // Reached by keywords that start no expression as well as by other unexpected tokens. Nothing is
  // consumed, so the callers' recovery starts at the offending token.
  error(codes::UNEXPECTED_TOKEN, cur_span(), msg::kExpectedExpression);
  return std::nullopt;
}

// A one-token expression: consumes the token.
QUARN_NOINLINE OptExpr Parser::leaf_expr(ExprKind kind) {
  uint32_t lo = cur_lo();
  bump();
  return Expr{std::move(kind), span_from(lo)};
}

QUARN_NOINLINE OptExpr Parser::string_expr() {
  auto lit = string_literal();
  if (!lit) return std::nullopt;
  // Copied before the literal is moved into the node on the next line.
  diag::Span span = lit->span;
  return Expr{ExprKind::String{std::move(*lit)}, span};
}

QUARN_NOINLINE OptExpr Parser::block_expr() {
  uint32_t lo = cur_lo();
  auto b = block();
  if (!b) return std::nullopt;
  return Expr{ExprKind::Block{share(std::move(*b))}, span_from(lo)};
}

// Reads `x => body`. The parameter has no type and its span is that of the name; the body is a
// full expression, read with lambdas still allowed, so `x => y => x` nests to the right.
QUARN_NOINLINE OptExpr Parser::single_param_lambda() {
  uint32_t lo = cur_lo();
  OptIdent name = expect_ident("a parameter name");
  if (!name || !expect(TokenTag::FatArrow, "`=>`")) return std::nullopt;
  OptExpr body = expr_bp(1);
  if (!body) return std::nullopt;
  List<LambdaParam> params_;
  params_.push_back(LambdaParam{*name, std::nullopt, name->span});
  return Expr{ExprKind::Lambda{std::move(params_), share(std::move(*body))}, span_from(lo)};
}

// Entered once the lookahead in paren_expr() has found `=>` behind the matching parenthesis. The
// list may be empty or end in a comma, and each parameter may carry its own type: `(a: Int, b) =>
// a`.
QUARN_NOINLINE OptExpr Parser::lambda_params_expr() {
  uint32_t lo = cur_lo();
  bump();  // (
  List<LambdaParam> params_;
  while (!at(TokenTag::RParen) && !at(TokenTag::Eof)) {
    uint32_t param_lo = cur_lo();
    OptIdent name = expect_ident("a parameter name");
    if (!name) return std::nullopt;
    OptType ty;
    if (eat(TokenTag::Colon)) {
      ty = type_();
      if (!ty) return std::nullopt;
    }
    params_.push_back(LambdaParam{*name, std::move(ty), span_from(param_lo)});
    if (!eat(TokenTag::Comma)) break;
  }
  if (!expect(TokenTag::RParen, "`)`") || !expect(TokenTag::FatArrow, "`=>`")) return std::nullopt;
  OptExpr body = expr_bp(1);
  if (!body) return std::nullopt;
  return Expr{ExprKind::Lambda{std::move(params_), share(std::move(*body))}, span_from(lo)};
}

QUARN_NOINLINE OptExpr Parser::paren_expr() {
  // The lambda test has to come before the unit test: `() => 1` also starts with `()`, and read as
  // unit it would leave the arrow behind. With lambdas off, the same `()` is unit and the `=>`
  // belongs to whoever asked for the expression.
  if (allow_lambda_ && balanced_group_followed_by(TokenTag::FatArrow)) return lambda_params_expr();
  if (peek_at(1).tag == TokenTag::RParen) {
    uint32_t lo = cur_lo();
    bump();
    bump();
    return Expr{ExprKind::Unit{}, span_from(lo)};
  }
  return paren_group();
}

// `( expr )`, kept as a node of its own.
QUARN_NOINLINE OptExpr Parser::paren_group() {
  uint32_t lo = cur_lo();
  // Remembered before the parenthesis is consumed, because the type-argument hint looks at the
  // tokens around the opening one.
  size_t open_index = pos_;
  bump();  // (
  OptExpr e = bracketed_expr();
  if (!e) return e;
  // A comma does not discard the expression: `(a, b)` is reported and then continues as `(a)`, so
  // the surrounding code is still parsed. A missing `)` without a comma does fail the whole group.
  if (at(TokenTag::Comma)) {
    report_paren_comma(open_index);
  } else if (!expect(TokenTag::RParen, "`)`")) {
    e.reset();
    return e;
  }
  e = Expr{ExprKind::Paren{share(std::move(*e))}, span_from(lo)};
  return e;
}

// `(a, b)`: reported at the comma, with a hint when the text before the
// parenthesis reads as explicit type arguments, and skipped to the `)`.
QUARN_NOINLINE void Parser::report_paren_comma(size_t open_index) {
  diag::Diagnostic d = diag::Diagnostic::error(
      codes::UNEXPECTED_TOKEN, "parentheses group a single expression; `(a, b)` comma lists are not Quarn syntax",
      diag::Label{cur_span(), {}});
  if (looks_like_explicit_type_args(tokens_, open_index))
    d = std::move(d).with_note("Quarn infers type arguments \u2014 drop the explicit `<\u2026>`, e.g. `Array.of(\u2026)`");
  diagnostics_.push_back(std::move(d));
  recover_to_matching_rparen();
}

// Reads `name: value` pairs up to the closing brace but leaves that brace to the caller. Both an
// empty list and a trailing comma are accepted.
QUARN_NOINLINE std::optional<List<FieldInit>> Parser::field_inits() {
  List<FieldInit> fields;
  while (!at(TokenTag::RBrace) && !at(TokenTag::Eof)) {
    uint32_t lo = cur_lo();
    OptIdent name = expect_field_name("a field name");
    if (!name || !expect(TokenTag::Colon, "`:`")) return std::nullopt;
    OptExpr value = bracketed_expr();
    if (!value) return std::nullopt;
    fields.push_back(FieldInit{*name, std::move(*value), span_from(lo)});
    if (!eat(TokenTag::Comma)) break;
  }
  return fields;
}

// primary() comes here only after seeing `{`, a name and `:`, so the brace is consumed unchecked
// and the literal has at least one field.
QUARN_NOINLINE OptExpr Parser::record_literal() {
  uint32_t lo = cur_lo();
  bump();  // {
  auto fields = field_inits();
  if (!fields || !expect(TokenTag::RBrace, "`}`")) return std::nullopt;
  return Expr{ExprKind::RecordLiteral{std::move(*fields)}, span_from(lo)};
}

// Reads the braces that follow an expression, with an optional `...base` in front: `{...u, age:
// 3}` gives the spread `u` and one field. The spread is kept apart from the fields, so its
// position need not be stored.
QUARN_NOINLINE std::optional<Parser::ConstructFields> Parser::record_construct_fields() {
  if (!expect(TokenTag::LBrace, "`{`")) return std::nullopt;
  ConstructFields out;
  if (at(TokenTag::Ellipsis)) {
    bump();
    OptExpr spread = bracketed_expr();
    if (!spread) return std::nullopt;
    out.spread = share(std::move(*spread));
    // After the spread either the brace closes or a comma must follow; `{...u age: 3}` fails here.
    // The comma may also be the last token before `}`.
    if (!at(TokenTag::RBrace) && !expect(TokenTag::Comma, "`,` or `}`")) return std::nullopt;
  }
  while (!at(TokenTag::RBrace) && !at(TokenTag::Eof)) {
    // A spread found once the fields have begun, or a second one, ends the construction with an
    // error instead of being skipped.
    if (at(TokenTag::Ellipsis)) {
      error(codes::UNEXPECTED_TOKEN, cur_span(), "a record spread `...` must be the FIRST element and appear at most once");
      return std::nullopt;
    }
    uint32_t lo = cur_lo();
    OptIdent name = expect_field_name("a field name");
    if (!name || !expect(TokenTag::Colon, "`:`")) return std::nullopt;
    OptExpr value = bracketed_expr();
    if (!value) return std::nullopt;
    out.fields.push_back(FieldInit{*name, std::move(*value), span_from(lo)});
    if (!eat(TokenTag::Comma)) break;
  }
  if (!expect(TokenTag::RBrace, "`}`")) return std::nullopt;
  return out;
}

// Reads the parenthesised arguments in source order; `f()` gives an empty list and a trailing
// comma is allowed. Each value is read with lambdas on, so `f(x => x)` works even where the call
// itself stands in a constant pattern.
QUARN_NOINLINE std::optional<List<CallArg>> Parser::call_args() {
  if (!expect(TokenTag::LParen, "`(`")) return std::nullopt;
  List<CallArg> args;
  while (!at(TokenTag::RParen) && !at(TokenTag::Eof)) {
    bool spread = eat(TokenTag::Ellipsis);
    OptIdent name;
    // A name is taken as a label only when `:` follows directly: `f(size: 3)` is named, `f(size)`
    // positional. After `...` the test is skipped, so a spread argument cannot be named.
    if (!spread && at(TokenTag::Ident) && peek_at(1).tag == TokenTag::Colon) {
      name = expect_ident("an argument name");
      bump();  // :
    }
    OptExpr e = bracketed_expr();
    if (!e) return std::nullopt;
    push_call_arg(args, spread, name, *e);
    if (!eat(TokenTag::Comma)) break;
  }
  if (!expect(TokenTag::RParen, "`)`")) return std::nullopt;
  return args;
}

// Moves the value out of `e`, so the caller must not read it afterwards. Spread is tested first;
// `name` is empty for spread and positional arguments alike.
QUARN_NOINLINE void Parser::push_call_arg(List<CallArg>& args, bool spread, const OptIdent& name, Expr& e) {
  if (spread)
    args.push_back(CallArg::Spread{std::move(e)});
  else if (name)
    args.push_back(CallArg::Named{*name, std::move(e)});
  else
    args.push_back(CallArg::Positional{std::move(e)});
}

namespace {

// How far ahead a `? :` is looked for: a conditional written that way is
// short, and the bound keeps a line of many `?` linear.
constexpr size_t kConditionalLookahead = 64;

// Opening brackets are left out because `(`, `[` and `{` after a `?` can continue the postfix
// chain, as in `f()?(x)`. Being listed is not proof of a conditional: for `f()? - 1` the scan for
// a `:` still has to succeed.
bool begins_operand(TokenTag t) {
  return t == TokenTag::Ident || t == TokenTag::Kw || t == TokenTag::Int || t == TokenTag::Float ||
         t == TokenTag::Duration || t == TokenTag::StringStart || t == TokenTag::Minus || t == TokenTag::Bang;
}

}  // namespace

// With the cursor on a `?` after a value: the position of the `:` when the
// `?` opens a C-style `a ? b : c`, which the language writes as an `if`.
// A `?` taking a `Result` apart is never followed by an operand.
std::optional<size_t> Parser::c_style_conditional_colon() const {
  // The result is an offset from the cursor, not an index into the tokens. With the cursor on the
  // `?` of `a ? b : c`, `b` is at 1 and the result is 2.
  if (!begins_operand(peek_at(1).tag)) return std::nullopt;
  size_t depth = 0;
  for (size_t n = 1; n < kConditionalLookahead; ++n) {
    const TokenTag t = peek_at(n).tag;
    // Only a `:` outside nested brackets counts, so `a ? f(x, y) : c` skips the comma in the call
    // and returns 7. Outside brackets a comma, separator, arrow or second `?` ends the search
    // without a match.
    if (is_opener(t)) {
      ++depth;
    } else if (is_closer(t)) {
      // This closer belongs to a group opened before the `?`, as in `(a ? b)`, so the expression
      // ends here without a `:`.
      if (depth == 0) return std::nullopt;
      --depth;
    } else if (depth == 0 && t == TokenTag::Colon) {
      return n;
    } else if (t == TokenTag::Eof || (depth == 0 && (t == TokenTag::Sep || t == TokenTag::Comma ||
                                                      t == TokenTag::FatArrow || t == TokenTag::Question))) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Reports `a ? b : c` with the `if` to write instead, and steps over it to
// the end of its statement. The condition is what stands before the `?` in
// its expression (`n > 0` of `n > 0 ? a : b`), not only the last operand.
void Parser::refuse_c_style_conditional(const Expr& operand, size_t colon) {
  const diag::Span question = cur_span();
  uint32_t condition_lo = operand.span.lo;
  size_t depth = 0;
  // Walks back from the token before the `?`, moving `condition_lo` to each token accepted. Going
  // backwards, closers raise the depth and openers lower it; an opener at depth 0 is the group
  // around the whole conditional, and the walk stops after it.
  for (size_t i = pos_; i > 0 && pos_ - i < kConditionalLookahead; --i) {
    const syntax::Token& t = tokens_[i - 1];
    const TokenTag tag = t.kind.tag;
    if (is_closer(tag)) {
      ++depth;
    } else if (is_opener(tag)) {
      if (depth == 0) break;
      --depth;
    } else if (depth == 0) {
      // `true`, `false` and `null` are operands and stay in the condition. Other keywords end it:
      // in `return ok ? a : b` the condition is `ok`.
      const bool value_word = tag == TokenTag::Kw && (t.kind == TokenKind::kw(Keyword::True) ||
                                                      t.kind == TokenKind::kw(Keyword::False) ||
                                                      t.kind == TokenKind::kw(Keyword::Null));
      if ((tag == TokenTag::Kw && !value_word) || tag == TokenTag::Sep || tag == TokenTag::Comma ||
          tag == TokenTag::Colon || tag == TokenTag::FatArrow || tag == TokenTag::ThinArrow ||
          tag == TokenTag::Semicolon || tag == TokenTag::Eq || tag == TokenTag::PlusEq ||
          tag == TokenTag::MinusEq || tag == TokenTag::StarEq || tag == TokenTag::SlashEq ||
          tag == TokenTag::PercentEq || tag == TokenTag::QuestionQuestionEq)
        break;
    }
    condition_lo = t.span.lo;
  }
  const diag::Span condition = make_span(condition_lo, operand.span.hi);
  const diag::Span then_part = make_span(token_at(1).span.lo, token_at(colon - 1).span.hi);
  // Finds the end of the else part as an offset from the cursor. For `a ? b : c` followed by a
  // separator, `colon` is 2, `end` starts at 3 on `c` and stops at 4.
  size_t end = colon + 1;
  for (size_t depth = 0; end < colon + kConditionalLookahead; ++end) {
    const TokenTag t = peek_at(end).tag;
    if (is_opener(t)) ++depth;
    else if (is_closer(t) && depth-- == 0) break;
    else if (t == TokenTag::Eof || (depth == 0 && (t == TokenTag::Sep || t == TokenTag::Comma))) break;
  }
  const diag::Span else_part = make_span(token_at(colon + 1).span.lo, token_at(end - 1).span.hi);
  error(codes::UNEXPECTED_TOKEN, question,
        diag::str_cat({"there is no `? :` operator (a `?` after a value takes a `Result` apart): choose with an `if` "
                       "expression, `if ",
                       text(condition), " { ", text(then_part), " } else { ", text(else_part), " }`"}));
  // Consumes everything from the `?` up to the token that ended the else part, which stays unread
  // so that the enclosing list or statement still finds its comma, separator or closer.
  for (size_t n = 0; n < end; ++n) bump();
}

// The postfix chain after a primary, then an optional `**` exponent; the
// expression in `slot` is extended in place, or emptied when a part fails.
QUARN_NOINLINE void Parser::postfix_and_power(OptExpr& slot, uint32_t lo) {
  // `e` refers into `slot`. Each step builds a new node from the moved old value and then assigns
  // it back to `e`, so the tree grows outwards. After `slot.reset()` the reference is dead, which
  // is why each reset returns at once.
  Expr& e = *slot;
  bool more = true;
  // Every pass adds at most one node around the last, so a long chain such as `a.b.c.d` becomes a
  // deep tree although it is read by a loop. `wraps` counts the passes to let the depth limit
  // apply here too.
  for (uint32_t wraps = 1; more && !pending_; ++wraps) {
    if (chain_too_deep(wraps)) return slot.reset();
    switch (peek().tag) {
      case TokenTag::LParen: {
        auto args = call_args();
        if (!args) return slot.reset();
        e = Expr{ExprKind::Call{share(std::move(e)), std::move(*args), {}}, span_from(lo)};
        break;
      }
      case TokenTag::LBracket: {
        bump();
        OptExpr index = bracketed_expr();
        if (!index || !expect(TokenTag::RBracket, "`]`")) return slot.reset();
        e = Expr{ExprKind::Index{share(std::move(e)), share(std::move(*index))}, span_from(lo)};
        break;
      }
      case TokenTag::LBrace: {
        TokenKind next = peek_at(1);
        bool name = next.tag == TokenTag::Ident || (since(LangVersion::V5_2) && next.tag == TokenTag::Kw);
        // From V5_4 a bare identifier may be the name of a nominal record, which permits `User {}`
        // and `User {...u}`. After another kind of expression only `{ name:` is taken, as a
        // structural update.
        bool plain_name = since(LangVersion::V5_4) && e.kind.is<ExprKind::Ident>();
        if (plain_name && next.tag == TokenTag::RBrace) {
          // `User {}`: an empty nominal construction.
          bump();
          bump();
          e = Expr{ExprKind::RecordUpdate{share(std::move(e)), std::nullopt, {}}, span_from(lo)};
        } else if ((name && peek_at(2).tag == TokenTag::Colon) || (plain_name && next.tag == TokenTag::Ellipsis)) {
          // Structural update, nominal construction, or nominal spread update.
          auto fields = record_construct_fields();
          if (!fields) return slot.reset();
          e = Expr{ExprKind::RecordUpdate{share(std::move(e)), std::move(fields->spread), std::move(fields->fields)},
                   span_from(lo)};
        } else {
          // The brace belongs to something else, such as the body in `while go() { step() }`, and
          // is left unread.
          more = false;
        }
        break;
      }
      case TokenTag::Dot:
      case TokenTag::QuestionDot: {
        // Both access forms read the same name; the consumed token alone decides between `Member`
        // and `OptionalAccess`.
        bool optional = bump().kind.tag == TokenTag::QuestionDot;
        OptIdent name = expect_field_name("a member name");
        if (!name) return slot.reset();
        if (optional)
          e = Expr{ExprKind::OptionalAccess{share(std::move(e)), *name}, span_from(lo)};
        else
          e = Expr{ExprKind::Member{share(std::move(e)), *name}, span_from(lo)};
        break;
      }
      case TokenTag::Question:
        // Checked while the cursor is still on the `?`, since the lookahead counts from there.
        // After the report the operand stands in for the whole conditional and the chain ends.
        if (std::optional<size_t> colon = c_style_conditional_colon()) {
          refuse_c_style_conditional(e, *colon);
          more = false;
          break;
        }
        bump();
        e = Expr{ExprKind::Try{share(std::move(e))}, span_from(lo)};
        break;
      case TokenTag::Lt: {
        // `<` opens type arguments only from V5_4, after a name or member access, and when the
        // lookahead agrees. Otherwise it stays unread, so that `a < b` can be a comparison. The
        // type arguments must be followed by a call.
        if (!since(LangVersion::V5_4) || !(e.kind.is<ExprKind::Ident>() || e.kind.is<ExprKind::Member>()) ||
            !explicit_type_args_follow()) {
          more = false;
          break;
        }
        auto type_args_ = type_args();
        if (!type_args_) return slot.reset();
        auto args = call_args();
        if (!args) return slot.reset();
        e = Expr{ExprKind::Call{share(std::move(e)), std::move(*args), std::move(*type_args_)}, span_from(lo)};
        break;
      }
      default:
        more = false;
        break;
    }
  }
  // The base is the whole chain read so far, so `a.b ** c` raises `a.b`. This is done at most once
  // per call; the exponent is whatever `unary()` reads.
  if (!pending_ && at(TokenTag::StarStar)) {
    bump();
    OptExpr exponent = unary();
    if (!exponent) return slot.reset();
    e = Expr{ExprKind::Binary{BinaryOp::Pow, share(std::move(e)), share(std::move(*exponent))}, span_from(lo)};
  }
}

}  // namespace quarn::parser
