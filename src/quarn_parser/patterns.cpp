// Patterns: or-patterns, wildcards, bindings, typed bindings, constructors,
// list, record and nominal record patterns, and constant patterns (literals
// and ranges) read through the expression parser; and `first_binding`.
#include <utility>

#include "quarn_parser/parser.h"
#include "quarn_parser/parser_state.h"
#include "quarn_syntax/ast_queries.h"

namespace quarn::parser {

using namespace syntax;

// Reads one primary pattern, or several joined by `|`. Sub-patterns of constructors, lists and
// records come back through here, so the `Nested` guard taken first bounds how deep patterns can
// recurse; when it refuses, the empty result travels up through the callers.
OptPattern Parser::pattern() {
  Nested level(*this);
  if (!level) return std::nullopt;
  uint32_t lo = cur_lo();
  OptPattern first = primary_pattern();
  if (!first) return std::nullopt;
  // A lone pattern is returned as it is, so an `Or` holds at least two alternatives. Before V5_2
  // the `|` is left unread for the caller.
  if (!since(LangVersion::V5_2) || !at(TokenTag::Pipe)) return first;
  List<Pattern> alts;
  alts.push_back(std::move(*first));
  while (eat(TokenTag::Pipe)) {
    OptPattern alt = primary_pattern();
    if (!alt) return std::nullopt;
    alts.push_back(std::move(*alt));
  }
  // Before V5_4 alternatives may not bind: `Some(x) | None` is reported at `x`. One report is
  // enough for the whole pattern, and the `Or` is still returned so that parsing goes on.
  if (!since(LangVersion::V5_4)) {
    for (const Pattern& alt : alts) {
      if (OptIdent bound = first_binding(alt)) {
        error(codes::OR_PATTERN_BINDING, bound->span, "an or-pattern alternative must not bind names (`_` is allowed)");
        break;
      }
    }
  }
  return Pattern{PatternKind::Or{std::move(alts)}, span_from(lo)};
}

OptPattern Parser::primary_pattern() {
  uint32_t lo = cur_lo();
  if (pending_) return const_pattern();
  switch (peek().tag) {
    case TokenTag::StringStart:
      return const_pattern();
    case TokenTag::Ident: {
      // The token after a name settles what the name is: an operator or range sign makes it the
      // start of a constant, as in `n..10`, `(` a constructor, `:` a typed binding.
      switch (peek_at(1).tag) {
        case TokenTag::Plus:
        case TokenTag::Minus:
        case TokenTag::Star:
        case TokenTag::Slash:
        case TokenTag::Percent:
        case TokenTag::StarStar:
        case TokenTag::DotDot:
        case TokenTag::DotDotLt:
          return const_pattern();
        case TokenTag::LParen:
          return constructor_pattern();
        case TokenTag::LBrace:
          // Below V5_4 the brace is not part of the pattern: the name alone becomes a binding and
          // `{` stays unread.
          if (since(LangVersion::V5_4)) {
            OptIdent name = expect_ident("a record name");
            auto fields = record_pattern_fields();
            if (!name || !fields) return std::nullopt;
            return Pattern{PatternKind::NominalRecord{*name, std::move(*fields)}, span_from(lo)};
          }
          break;
        case TokenTag::Colon: {
          OptIdent name = binding_ident("a binding name");
          if (!name) return std::nullopt;
          bump();  // :
          OptType ty = type_();
          if (!ty) return std::nullopt;
          return Pattern{PatternKind::Typed{*name, std::move(*ty)}, span_from(lo)};
        }
        default:
          break;
      }
      OptIdent name = expect_ident("a binding name");
      if (!name) return std::nullopt;
      // A bare `None` tests for a constructor without arguments. Read as a binding it would match
      // every value and introduce a name.
      if (text(name->span) == "None") return Pattern{PatternKind::Constructor{*name, {}}, span_from(lo)};
      return Pattern{PatternKind::Binding{*name}, span_from(lo)};
    }
    case TokenTag::Underscore:
      bump();
      return Pattern{PatternKind::Wildcard{}, span_from(lo)};
    case TokenTag::LBracket:
      return list_pattern();
    case TokenTag::LBrace: {
      auto fields = record_pattern_fields();
      if (!fields) return std::nullopt;
      return Pattern{PatternKind::Record{std::move(*fields)}, span_from(lo)};
    }
    default:
      return const_pattern();
  }
}

// Entered when primary_pattern() has seen a name followed by `(`, which is why the parenthesis is
// consumed without a check. A trailing comma is accepted, and `Some()` gives an empty argument
// list.
QUARN_NOINLINE OptPattern Parser::constructor_pattern() {
  uint32_t lo = cur_lo();
  OptIdent name = expect_ident("a constructor name");
  if (!name) return std::nullopt;
  bump();  // (
  List<Pattern> args;
  while (!at(TokenTag::RParen) && !at(TokenTag::Eof)) {
    OptPattern arg = pattern();
    if (!arg) return std::nullopt;
    args.push_back(std::move(*arg));
    if (!eat(TokenTag::Comma)) break;
  }
  if (!expect(TokenTag::RParen, "`)`")) return std::nullopt;
  return Pattern{PatternKind::Constructor{*name, std::move(args)}, span_from(lo)};
}

QUARN_NOINLINE OptPattern Parser::list_pattern() {
  uint32_t lo = cur_lo();
  bump();  // [
  List<ListPatternElem> elems;
  bool seen_rest = false;
  while (!at(TokenTag::RBracket) && !at(TokenTag::Eof)) {
    uint32_t elem_lo = cur_lo();
    bool rest = eat(TokenTag::DotDot);
    OptPattern p;
    // A `..` directly before `,` or `]` has no sub-pattern, so `p` stays empty; otherwise a
    // pattern must follow. `[x, ..]` ends in an empty rest, `[x, ..ys]` in a rest holding `ys`.
    if (!rest || !(at(TokenTag::RBracket) || at(TokenTag::Comma))) {
      p = pattern();
      if (!p) return std::nullopt;
    }
    // Where a second rest would split the list is not decidable from the
    // pattern, so the list keeps its first rest only.
    if (rest && seen_rest)
      error(codes::UNEXPECTED_TOKEN, span_from(elem_lo),
            "a list pattern takes at most one rest `..`; bind the rest to a name and test it in a guard "
            "(`case [x, ..rest] if …`)");
    else
      push_list_element(elems, rest, p);
    // Updated after the test above, so the first rest passes it. In `[..a, x, ..b]` the `..b` is
    // still parsed, to get past it, then reported and dropped, leaving two elements.
    seen_rest = seen_rest || rest;
    if (!eat(TokenTag::Comma)) break;
  }
  if (!expect(TokenTag::RBracket, "`]`")) return std::nullopt;
  return Pattern{PatternKind::List{std::move(elems)}, span_from(lo)};
}

// Moves the sub-pattern out of `p`. An element that is not a rest needs `p` filled, which
// list_pattern() ensures by returning early when pattern() fails.
QUARN_NOINLINE void Parser::push_list_element(List<ListPatternElem>& elems, bool rest, OptPattern& p) {
  if (rest)
    elems.push_back(ListPatternElem::Rest{std::move(p)});
  else
    elems.push_back(ListPatternElem::Pattern{std::move(*p)});
}

// Shared by structural and nominal record patterns. A field without `:` keeps an empty
// sub-pattern, so `{ x, y: 0 }` gives `x` alone and `y` with a literal.
QUARN_NOINLINE std::optional<List<RecordPatternField>> Parser::record_pattern_fields() {
  uint32_t lo = cur_lo();
  bump();  // {
  List<RecordPatternField> fields;
  while (!at(TokenTag::RBrace) && !at(TokenTag::Eof)) {
    uint32_t field_lo = cur_lo();
    OptIdent name;
    // A keyword can name a field only when `:` follows, as in `{ type: t }`; without the colon the
    // field name has to be an identifier.
    if (since(LangVersion::V5_2) && at_tag(TokenTag::Kw) && peek_at(1).tag == TokenTag::Colon)
      name = Ident{bump().span};
    else
      name = expect_ident("a field name");
    if (!name) return std::nullopt;
    OptPattern sub;
    if (eat(TokenTag::Colon)) {
      sub = pattern();
      if (!sub) return std::nullopt;
    } else if (text(name->span) == "None") {
      error(codes::RESERVED_BINDING_NAME, name->span, msg::kNoneBinding);
    }
    fields.push_back(RecordPatternField{*name, std::move(sub), span_from(field_lo)});
    if (!eat(TokenTag::Comma)) break;
  }
  if (!expect(TokenTag::RBrace, "`}`")) return std::nullopt;
  // Reported once the closing brace is read, so the span covers both braces. The empty list is
  // still returned and the caller builds its pattern from it.
  if (fields.empty()) error(codes::UNEXPECTED_TOKEN, span_from(lo), "a record pattern requires at least one field");
  return fields;
}

// Constant patterns are read with lambdas off: in `case 0..<n => x` the end
// is `n` and the `=>` belongs to the arm, and `case () => x` matches unit. A
// lambda is never a constant, so nothing valid is lost.
QUARN_NOINLINE OptPattern Parser::const_pattern() {
  uint32_t lo = cur_lo();
  LambdaScope no_lambda(*this, false);
  OptExpr e = expr_bp(8);
  if (!e) return std::nullopt;
  // The ends of a range are taken as read, so names may stand there: `n..10` is inclusive,
  // `0..<10` is not. The literal check below applies only to a constant without a range sign.
  if (at(TokenTag::DotDot) || at(TokenTag::DotDotLt)) {
    bool inclusive = bump().kind.tag == TokenTag::DotDot;
    OptExpr hi = expr_bp(8);
    if (!hi) return std::nullopt;
    return Pattern{PatternKind::Range{share(std::move(*e)), share(std::move(*hi)), inclusive}, span_from(lo)};
  }
  switch (e->kind.tag()) {
    case ExprKind::Tag::Int:
    case ExprKind::Tag::Float:
    case ExprKind::Tag::Bool:
    case ExprKind::Tag::Null:
    case ExprKind::Tag::Unit:
    case ExprKind::Tag::String:
      return Pattern{PatternKind::Literal{share(std::move(*e))}, span_from(lo)};
    default:
      error(codes::UNEXPECTED_TOKEN, e->span, "expected a pattern");
      return std::nullopt;
  }
}

// ---------------------------------------------------------------- first_binding

std::optional<Ident> first_binding(const Pattern& pattern) {
  // Keeps the first name that `pattern_bindings` visits and ignores later ones; the result is
  // empty when the pattern binds nothing.
  std::optional<Ident> first;
  pattern_bindings(pattern, [&first](const Ident& name) {
    if (!first) first = name;
  });
  return first;
}

}  // namespace quarn::parser
