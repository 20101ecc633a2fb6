// Type syntax: unions, named and qualified types with their arguments,
// literal types, record types, function types, unit and parenthesised types.
#include <utility>

#include "quarn_parser/parser_state.h"

namespace quarn::parser {

using namespace syntax;

// Parses a full type, including unions. Type arguments, record fields, function parameters, return
// types and parenthesised types all recurse through this function, so the nesting guard at its top
// covers each of them.
OptType Parser::type_() {
  Nested level(*this);
  if (!level) return std::nullopt;
  uint32_t lo = cur_lo();
  OptType first = primary_type();
  if (!first) return std::nullopt;
  // A lone type is returned as it is, with its own span, rather than as a union of one.
  if (!at(TokenTag::Pipe)) return first;
  List<Type> members;
  members.push_back(std::move(*first));
  // Members join one flat list, so `A | B | C` is a union of three. In `A | (B | C)` the
  // parenthesised part comes back as one member that is itself a union.
  while (eat(TokenTag::Pipe)) {
    OptType member = primary_type();
    if (!member) return std::nullopt;
    members.push_back(std::move(*member));
  }
  return Type{TypeKind::Union{std::move(members)}, span_from(lo)};
}

// Parses one union member, with no `|` handling of its own. An empty result tells the caller to
// give up on the enclosing type as well.
OptType Parser::primary_type() {
  uint32_t lo = cur_lo();
  if (pending_) {
    error(codes::UNEXPECTED_TOKEN, cur_span(), "expected a type");
    return std::nullopt;
  }
  TokenKind k = peek();
  switch (k.tag) {
    case TokenTag::StringStart: {
      auto lit = string_literal();
      if (!lit) return std::nullopt;
      // Stops at the first interpolation so that a literal with several is reported once. The
      // error does not fail the parse; a literal type is still returned.
      for (const StringPart& part : lit->parts) {
        if (part.is<StringPart::Interpolation>()) {
          error(codes::UNEXPECTED_TOKEN, lit->span, "a literal type cannot contain interpolation");
          break;
        }
      }
      // The node holds no value. String, number, `true`, `false` and `null` types differ only by
      // the source text their span covers.
      return Type{TypeKind::Literal{}, span_from(lo)};
    }
    case TokenTag::Int:
    case TokenTag::Float:
      bump();
      return Type{TypeKind::Literal{}, span_from(lo)};
    case TokenTag::Kw:
      if (k.keyword() == Keyword::True || k.keyword() == Keyword::False || k.keyword() == Keyword::Null) {
        bump();
        return Type{TypeKind::Literal{}, span_from(lo)};
      }
      // Other keywords leave the switch and reach the shared error at the end.
      break;
    case TokenTag::Ident: {
      Ident name{bump().span};
      // Takes a single dot: after `a.B`, a further `.C` is left for the caller. Before 5.2 the dot
      // is not consumed, and the name alone becomes a Named type.
      if (since(LangVersion::V5_2) && at(TokenTag::Dot)) {
        bump();
        OptIdent member = expect_ident("an exported type name");
        if (!member) return std::nullopt;
        List<Type> args;
        if (at(TokenTag::Lt)) {
          auto a = type_args();
          if (!a) return std::nullopt;
          args = std::move(*a);
        }
        return Type{TypeKind::Qualified{name, *member, std::move(args)}, span_from(lo)};
      }
      List<Type> args;
      if (at(TokenTag::Lt)) {
        auto a = type_args();
        if (!a) return std::nullopt;
        args = std::move(*a);
      }
      return Type{TypeKind::Named{name, std::move(args)}, span_from(lo)};
    }
    case TokenTag::LBrace:
      return record_type();
    case TokenTag::LParen:
      return paren_type();
    default:
      break;
  }
  error(codes::UNEXPECTED_TOKEN, cur_span(), "expected a type");
  return std::nullopt;
}

// The list needs at least one type, and a comma must be followed by another. Both `<>` and `<A,>`
// fail because type_() then finds `>` where a type should start.
std::optional<List<Type>> Parser::type_args() {
  bump();  // <
  List<Type> args;
  do {
    OptType t = type_();
    if (!t) return std::nullopt;
    args.push_back(std::move(*t));
  } while (eat(TokenTag::Comma));
  // Each call closes only its own list, so `A<B<C>>` passes through here twice, inner list first.
  if (!expect_close_angle()) return std::nullopt;
  return args;
}

OptType Parser::record_type() {
  uint32_t lo = cur_lo();
  bump();  // {
  List<FieldType> fields;
  while (!at(TokenTag::RBrace) && !at(TokenTag::Eof)) {
    uint32_t field_lo = cur_lo();
    OptIdent name = expect_field_name("a field name");
    if (!name || !expect(TokenTag::Colon, "`:`")) return std::nullopt;
    OptType ty = type_();
    if (!ty) return std::nullopt;
    fields.push_back(FieldType{*name, std::move(*ty), span_from(field_lo)});
    if (!eat(TokenTag::Comma)) break;
  }
  if (!expect(TokenTag::RBrace, "`}`")) return std::nullopt;
  // An empty record is reported but still returned, so parsing continues around it. The check
  // waits until the closing brace has been consumed, which lets the report cover the braces too.
  if (fields.empty()) error(codes::UNEXPECTED_TOKEN, span_from(lo), "a record type requires at least one field");
  return Type{TypeKind::Record{std::move(fields)}, span_from(lo)};
}

OptType Parser::paren_type() {
  uint32_t lo = cur_lo();
  // The choice is made by lookahead, before the `(` is consumed. `(A) -> B` is a function type,
  // `(A)` is just A, `() -> A` is a function without parameters and `()` is unit.
  if (balanced_group_followed_by(TokenTag::ThinArrow)) {
    bump();  // (
    List<FunctionTypeParam> params_;
    while (!at(TokenTag::RParen) && !at(TokenTag::Eof)) {
      bool variadic = eat(TokenTag::Ellipsis);
      OptType ty = type_();
      if (!ty) return std::nullopt;
      params_.push_back(FunctionTypeParam{std::move(*ty), variadic});
      if (!eat(TokenTag::Comma)) break;
    }
    if (!expect(TokenTag::RParen, "`)`") || !expect(TokenTag::ThinArrow, "`->`")) return std::nullopt;
    // The return type is a full type, so `(A) -> B | C` is a function returning the union of B and
    // C, and `(A) -> (B) -> C` returns a function.
    OptType ret = type_();
    if (!ret) return std::nullopt;
    return Type{TypeKind::Function{std::move(params_), Box<Type>(std::move(*ret))}, span_from(lo)};
  }
  bump();  // (
  if (eat(TokenTag::RParen)) return Type{TypeKind::Unit{}, span_from(lo)};
  OptType inner = type_();
  if (!inner || !expect(TokenTag::RParen, "`)`")) return std::nullopt;
  // Parentheses leave no node of their own; the inner type's span is widened to take them in.
  inner->span = span_from(lo);
  return inner;
}

}  // namespace quarn::parser
