// Literals with inner structure: strings and tagged templates with their
// interpolations, arrays, the contextual `set { ... }` and `map { ... }`
// literals, and the comprehensions over all three.
#include <array>
#include <utility>

#include "quarn_parser/parser_state.h"

namespace quarn::parser {

using namespace syntax;

namespace {

// The template-tag registry, compared byte for byte.
constexpr std::array<std::string_view, 4> kTemplateTags = {"p", "r", "sh", "sql"};

bool is_registered_tag(std::string_view tag) {
  for (std::string_view t : kTemplateTags)
    if (t == tag) return true;
  return false;
}

}  // namespace

// Consumes one whole literal from its start token through its end token. An empty result means the
// literal was abandoned and its remaining tokens skipped, so the caller resumes after it. An
// unknown tag does not abandon the literal.
QUARN_NOINLINE std::optional<StringLit> Parser::string_literal() {
  syntax::Token start = bump();
  std::optional<diag::Span> tag;
  if (start.kind.tagged()) {
    uint32_t delimiter = start.kind.multiline() ? 3 : 1;
    // A tagged start token covers the tag and the opening delimiter, so the tag is what remains
    // once the delimiter is cut from the end. A token at 10..14 with a one-byte delimiter gives
    // the tag 10..13. The comparison keeps the unsigned subtraction from wrapping; a token shorter
    // than its delimiter yields an empty tag at its start.
    uint32_t hi = start.span.hi >= start.span.lo + delimiter ? start.span.hi - delimiter : start.span.lo;
    tag = diag::Span{file_, start.span.lo, hi};
    std::string_view tag_text = text(*tag);
    // An unregistered tag is reported and parsing goes on with the tag kept in the result, so the
    // contents are still checked and the caller still gets a literal.
    if (!is_registered_tag(tag_text)) {
      std::string message = "unknown template tag `";
      message += tag_text;
      // The tag names are spelled out by hand in this text, so a change to kTemplateTags has to be
      // repeated here.
      message += "`; the v5.1 registry is `p`, `r`, `sh`, `sql`";
      error(codes::UNKNOWN_TEMPLATE_TAG, *tag, message);
    }
  }
  List<StringPart> parts;
  for (;;) {
    switch (peek().tag) {
      case TokenTag::StringText:
        parts.push_back(StringPart::Text{bump().span});
        continue;
      case TokenTag::InterpolationStart: {
        bump();
        OptExpr e = bracketed_expr();
        // The short circuit skips the check for the closing brace when the expression has already
        // failed, which avoids a second report for the same place.
        if (!e || !expect(TokenTag::InterpolationEnd, "`}`")) {
          skip_rest_of_literal();
          return std::nullopt;
        }
        push_interpolation(parts, *e);
        continue;
      }
      case TokenTag::StringEnd:
        bump();
        return StringLit{tag, start.kind.multiline(), std::move(parts), span_from(start.span.lo)};
      default:
        break;
    }
    // Only a token that cannot continue a literal gets here: the handled cases either loop again
    // with `continue` or return.
    error(codes::UNEXPECTED_TOKEN, cur_span(), "expected string content");
    skip_rest_of_literal();
    return std::nullopt;
  }
}

// A literal that failed is dropped whole: its remaining tokens, up to and
// including its end, are skipped without further reports. Left in place they
// would reach the statement loop as stray closers, each reported twice more.
// The lexer closes every literal it opens, so the end is always there; only
// literals nested in interpolations are counted.
void Parser::skip_rest_of_literal() {
  // Starts at 1 because string_literal has already consumed the start token of the literal being
  // dropped. Meeting a nested literal raises the count to 2, its end lowers it to 1, and the outer
  // end brings it to 0 and stops the loop.
  size_t depth = 1;
  while (!at(TokenTag::Eof)) {
    // The tag is copied before bump() because the token must be consumed whichever kind it is,
    // including the final end token.
    TokenTag t = peek().tag;
    bump();
    if (t == TokenTag::StringStart) {
      ++depth;
    } else if (t == TokenTag::StringEnd && --depth == 0) {
      return;
    }
  }
}

// Moves the expression out of `e`, so the caller must not read it afterwards.
QUARN_NOINLINE void Parser::push_interpolation(List<StringPart>& parts, Expr& e) {
  parts.push_back(StringPart::Interpolation{std::move(e)});
}

// Reads `for` and `if` clauses in source order, in whatever mix they come, and also consumes the
// `=>`, leaving the caller at the body. `for x in xs if x > 0 => x` gives a For clause, then an If
// clause. It does not insist on a leading `for`; the callers establish that by lookahead before
// they call.
QUARN_NOINLINE std::optional<List<CompClause>> Parser::comprehension_clauses() {
  List<CompClause> clauses;
  for (;;) {
    if (eat(TokenKind::kw(Keyword::For))) {
      OptPattern pat = pattern();
      if (!pat || !expect(TokenKind::kw(Keyword::In), "`in`")) return std::nullopt;
      // The scope covers the iterated expression alone. The pattern is parsed before it opens, and
      // the body is parsed by the caller after this function has returned.
      LambdaScope scope(*this, false);
      OptExpr iter = expr_bp(1);
      if (!iter) return std::nullopt;
      clauses.push_back(CompClause::For{std::move(*pat), share(std::move(*iter))});
    } else if (eat(TokenKind::kw(Keyword::If))) {
      LambdaScope scope(*this, false);
      OptExpr cond = expr_bp(1);
      if (!cond) return std::nullopt;
      clauses.push_back(CompClause::If{share(std::move(*cond))});
    } else {
      // Whatever is neither `for` nor `if` must be the arrow, so an unexpected token between
      // clauses is reported here as a missing `=>`.
      if (!expect(TokenTag::FatArrow, "`=>` to introduce the comprehension body")) return std::nullopt;
      return clauses;
    }
  }
}

QUARN_NOINLINE OptExpr Parser::array_or_comprehension() {
  // Looks past the `[` without consuming it, since array_comprehension consumes the bracket
  // itself. Before 5.4 a `for` here is not diverted and is parsed as an ordinary element.
  if (since(LangVersion::V5_4) && peek_at(1) == TokenKind::kw(Keyword::For)) return array_comprehension();
  uint32_t lo = cur_lo();
  bump();  // [
  List<ArrayElement> elems;
  // Testing for `]` at the top of each round admits both `[]` and a trailing comma as in `[1,
  // 2,]`. In `[1 2]` the missing comma leaves the loop and the closing check below reports it.
  // Stopping at the end of input lets that same check report an unclosed array.
  while (!at(TokenTag::RBracket) && !at(TokenTag::Eof)) {
    bool spread = eat(TokenTag::Ellipsis);
    OptExpr e = bracketed_expr();
    if (!e) return std::nullopt;
    push_array_element(elems, spread, *e);
    if (!eat(TokenTag::Comma)) break;
  }
  if (!expect(TokenTag::RBracket, "`]`")) return std::nullopt;
  return Expr{ExprKind::Array{std::move(elems)}, span_from(lo)};
}

// Both branches move from `e`; the flag only selects the kind of element that wraps it.
QUARN_NOINLINE void Parser::push_array_element(List<ArrayElement>& elems, bool spread, Expr& e) {
  if (spread)
    elems.push_back(ArrayElement::Spread{std::move(e)});
  else
    elems.push_back(ArrayElement::Expr{std::move(e)});
}

// Expects the cursor on a `[` that is followed by `for`. The body is a single expression with no
// comma after it.
QUARN_NOINLINE OptExpr Parser::array_comprehension() {
  uint32_t lo = cur_lo();
  bump();  // [
  auto clauses = comprehension_clauses();
  if (!clauses) return std::nullopt;
  OptExpr body = bracketed_expr();
  if (!body || !expect(TokenTag::RBracket, "`]`")) return std::nullopt;
  return Expr{ExprKind::Comprehension{CompKind::Array, std::move(*clauses), CompBody::Elem{share(std::move(*body))}},
              span_from(lo)};
}

QUARN_NOINLINE OptExpr Parser::set_or_comprehension() {
  uint32_t lo = cur_lo();
  // The offset counts from the current token: `set` is 0, `{` is 1 and `for` is 2. The lookahead
  // therefore has to happen before bump() moves the cursor. If token 1 is not a brace, the next
  // check fails and the flag goes unused.
  bool comprehension = peek_at(2) == TokenKind::kw(Keyword::For);
  bump();  // set
  if (!expect(TokenTag::LBrace, "`{`")) return std::nullopt;
  if (comprehension) {
    auto clauses = comprehension_clauses();
    if (!clauses) return std::nullopt;
    OptExpr body = bracketed_expr();
    if (!body || !expect(TokenTag::RBrace, "`}`")) return std::nullopt;
    return Expr{ExprKind::Comprehension{CompKind::Set, std::move(*clauses), CompBody::Elem{share(std::move(*body))}},
                span_from(lo)};
  }
  // Elements are kept in source order, repeated ones included, and `set {}` yields an empty list.
  List<Expr> elems;
  while (!at(TokenTag::RBrace) && !at(TokenTag::Eof)) {
    OptExpr e = bracketed_expr();
    if (!e) return std::nullopt;
    elems.push_back(std::move(*e));
    if (!eat(TokenTag::Comma)) break;
  }
  if (!expect(TokenTag::RBrace, "`}`")) return std::nullopt;
  return Expr{ExprKind::SetLiteral{std::move(elems)}, span_from(lo)};
}

QUARN_NOINLINE OptExpr Parser::map_or_comprehension() {
  uint32_t lo = cur_lo();
  // Uses the same offsets as in set_or_comprehension, so this too must come before the `map` word
  // is consumed.
  bool comprehension = peek_at(2) == TokenKind::kw(Keyword::For);
  bump();  // map
  if (!expect(TokenTag::LBrace, "`{`")) return std::nullopt;
  if (comprehension) {
    auto clauses = comprehension_clauses();
    if (!clauses) return std::nullopt;
    OptExpr key = bracketed_expr();
    if (!key || !expect(TokenTag::Colon, "`:` (a map comprehension body is `key: value`)")) return std::nullopt;
    OptExpr value = bracketed_expr();
    if (!value || !expect(TokenTag::RBrace, "`}`")) return std::nullopt;
    return Expr{ExprKind::Comprehension{CompKind::Map, std::move(*clauses),
                                        CompBody::Entry{share(std::move(*key)), share(std::move(*value))}},
                span_from(lo)};
  }
  // No keys are compared here: `map { a: 1, a: 2 }` produces two entries in source order.
  List<MapEntry> entries;
  while (!at(TokenTag::RBrace) && !at(TokenTag::Eof)) {
    OptExpr key = bracketed_expr();
    if (!key || !expect(TokenTag::Colon, "`:`")) return std::nullopt;
    OptExpr value = bracketed_expr();
    if (!value) return std::nullopt;
    entries.push_back(MapEntry{std::move(*key), std::move(*value)});
    if (!eat(TokenTag::Comma)) break;
  }
  if (!expect(TokenTag::RBrace, "`}`")) return std::nullopt;
  return Expr{ExprKind::MapLiteral{std::move(entries)}, span_from(lo)};
}

}  // namespace quarn::parser
