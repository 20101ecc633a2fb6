// Declarations: functions with their type parameters and protocol bounds,
// type aliases, constants, records, enums, newtypes, impls and protocols,
// and the contextual head tests that decide when a word such as `record`
// starts one.
#include <utility>

#include "quarn_parser/parser_state.h"

namespace quarn::parser {

using namespace syntax;

// ---------------------------------------------------------------- head tests

namespace {

// The declaration words tested below arrive as plain identifiers, not keyword tokens, so each head
// test also compares the text.
bool is_ident(const syntax::Token& t) { return t.kind.tag == TokenTag::Ident; }

}  // namespace

// Looks at three tokens starting `at` places ahead and consumes nothing, so `enum` remains usable
// as an ordinary name when the rest does not fit. Near the end of input `token_at` repeats the
// last token, so the test fails there instead of reading past the list.
bool Parser::is_enum_head(size_t at) const {
  if (pending_ || !since(LangVersion::V5_3)) return false;
  Token word = token_at(at), name = token_at(at + 1), follow = token_at(at + 2);
  if (!is_ident(word) || text(word.span) != "enum" || !is_ident(name)) return false;
  if (follow.kind.tag == TokenTag::LBrace) return true;
  // In v5.3 `enum Name {` is the one accepted form. Type parameters and `derives` start counting
  // as part of a head with v5.4, in step with what `enum_decl` reads.
  if (!since(LangVersion::V5_4)) return false;
  return follow.kind.tag == TokenTag::Lt || (is_ident(follow) && text(follow.span) == "derives");
}

// `record Point {`, `record Box<` and `record Point derives` count as heads. Something like
// `record x = 1` does not and is left to the other statement rules.
bool Parser::is_record_head(size_t at) const {
  if (pending_ || !since(LangVersion::V5_4)) return false;
  Token word = token_at(at), name = token_at(at + 1), follow = token_at(at + 2);
  if (!is_ident(word) || text(word.span) != "record" || !is_ident(name)) return false;
  return follow.kind.tag == TokenTag::LBrace || follow.kind.tag == TokenTag::Lt ||
         (is_ident(follow) && text(follow.span) == "derives");
}

// A newtype has no braces, so its name must be followed by `=` or by the `<` of its type
// parameters.
bool Parser::is_newtype_head(size_t at) const {
  if (pending_ || !since(LangVersion::V5_4)) return false;
  Token word = token_at(at), name = token_at(at + 1), follow = token_at(at + 2);
  if (!is_ident(word) || text(word.span) != "newtype" || !is_ident(name)) return false;
  return follow.kind.tag == TokenTag::Eq || follow.kind.tag == TokenTag::Lt;
}

// The `<` form announces the conforming type, as in `impl Show<User> {`, which `impl_decl` reads
// as a single name.
bool Parser::is_impl_head(size_t at) const {
  if (pending_ || !since(LangVersion::V5_4)) return false;
  Token word = token_at(at), name = token_at(at + 1), follow = token_at(at + 2);
  if (!is_ident(word) || text(word.span) != "impl" || !is_ident(name)) return false;
  return follow.kind.tag == TokenTag::LBrace || follow.kind.tag == TokenTag::Lt;
}

// `derives` is not accepted after the name, which matches `protocol_decl`: it reads no such
// clause.
bool Parser::is_protocol_head(size_t at) const {
  if (pending_ || !since(LangVersion::V5_4)) return false;
  Token word = token_at(at), name = token_at(at + 1), follow = token_at(at + 2);
  if (!is_ident(word) || text(word.span) != "protocol" || !is_ident(name)) return false;
  return follow.kind.tag == TokenTag::LBrace || follow.kind.tag == TokenTag::Lt;
}

// ---------------------------------------------------------------- type parameters

bool Parser::type_params(List<Ident>& out) {
  // No list at all is a success and leaves `out` as it was. False means an error was met, and
  // `out` may then hold the names read so far, so callers drop the whole declaration.
  if (!at(TokenTag::Lt)) return true;
  bump();
  for (;;) {
    // A name is required after `<` and after each comma, so both `<>` and `<A,>` are errors.
    OptIdent name = expect_ident("a type parameter");
    if (!name) return false;
    out.push_back(*name);
    // A `:` after a name also ends up here and is reported as a missing `>`. Bounds are read by
    // `function_type_params` alone.
    if (!eat(TokenTag::Comma)) return expect_close_angle();
  }
}

// Fills two lists in step: `bounds[i]` belongs to `names[i]`, with an empty entry for an unbounded
// parameter. `<T: A + B, U>` gives the names T, U and the bounds [A, B], []. Code that adds to one
// list must add to the other.
bool Parser::function_type_params(List<Ident>& names, List<List<Ident>>& bounds) {
  if (!at(TokenTag::Lt)) return true;
  bump();
  for (;;) {
    OptIdent name = expect_ident("a type parameter");
    if (!name) return false;
    List<Ident> bound;
    if (at(TokenTag::Colon)) {
      // An older version gets the error, but the bound is still read and stored, so the rest of
      // the signature parses normally.
      if (!since(LangVersion::V5_4)) error(codes::UNEXPECTED_TOKEN, cur_span(), "generic protocol bounds need v5.4");
      bump();
      do {
        OptIdent protocol = expect_ident("a protocol bound");
        if (!protocol) return false;
        bound.push_back(*protocol);
      } while (eat(TokenTag::Plus));
    }
    // Both pushes wait until the bounds are complete, so a failure partway through does not leave
    // the lists with different lengths.
    names.push_back(*name);
    bounds.push_back(std::move(bound));
    if (!eat(TokenTag::Comma)) return expect_close_angle();
  }
}

// ---------------------------------------------------------------- functions

bool Parser::params(List<Param>& out, bool self_rule) {
  // Stops at `)` without consuming it, as the callers expect it themselves. Testing for it before
  // each parameter accepts an empty list and a trailing comma, as in `(a: Int,)`.
  while (!at(TokenTag::RParen) && !at(TokenTag::Eof)) {
    uint32_t lo = cur_lo();
    bool variadic = eat(TokenTag::Ellipsis);
    OptIdent name = expect_ident("a parameter name");
    if (!name) return false;
    OptType ty;
    // A bare `self` is allowed only as the first parameter, without `...` and without a colon. Its
    // type is then a named type spelled `self`, placed on the same word. With `self: T`, or with
    // `self_rule` off, the ordinary rule applies and a type must be written.
    if (self_rule && out.empty() && !variadic && text(name->span) == "self" && !at(TokenTag::Colon)) {
      ty.emplace(Type{TypeKind::Named{*name, {}}, name->span});
    } else {
      if (!expect(TokenTag::Colon, "`:`")) return false;
      ty = type_();
      if (!ty) return false;
    }
    OptExpr default_;
    if (eat(TokenTag::Eq)) {
      default_ = expr_bp(1);
      if (!default_) return false;
    }
    out.push_back(Param{*name, std::move(*ty), std::move(default_), variadic, span_from(lo)});
    // Without a comma the list is over. Whatever follows is judged by the caller's check for `)`.
    if (!eat(TokenTag::Comma)) break;
  }
  return true;
}

// Serves `impl` methods too, and passes the `self` rule on in every case. A body is required,
// which is why `protocol_decl` reads its signatures by itself.
std::optional<FunctionDecl> Parser::function_decl() {
  bump();  // function
  OptIdent name = expect_ident("a function name");
  if (!name) return std::nullopt;
  List<Ident> type_params_;
  List<List<Ident>> bounds;
  if (!function_type_params(type_params_, bounds)) return std::nullopt;
  if (!expect(TokenTag::LParen, "`(`")) return std::nullopt;
  List<Param> params_;
  if (!params(params_, true) || !expect(TokenTag::RParen, "`)`")) return std::nullopt;
  // Stays empty when no `->` is written, so a later stage can tell an omitted return type from a
  // stated one.
  OptType ret;
  if (eat(TokenTag::ThinArrow)) {
    ret = type_();
    if (!ret) return std::nullopt;
  }
  auto body = block();
  if (!body) return std::nullopt;
  return FunctionDecl{*name, std::move(type_params_), std::move(bounds), std::move(params_), std::move(ret),
                      share(std::move(*body))};
}

std::optional<TypeAlias> Parser::type_alias() {
  bump();  // type
  OptIdent name = expect_ident("a type name");
  if (!name) return std::nullopt;
  List<Ident> tparams;
  // The two checks run in order, and the first failure skips the second, so a broken parameter
  // list does not also report a missing `=`.
  if (!type_params(tparams) || !expect(TokenTag::Eq, "`=`")) return std::nullopt;
  OptType ty = type_();
  if (!ty) return std::nullopt;
  return TypeAlias{*name, std::move(tparams), std::move(*ty)};
}

// Returns a finished statement with its span, whereas the other declaration routines return the
// bare declaration. The type is optional and the value is not.
OptStmt Parser::const_binding() {
  uint32_t lo = cur_lo();
  bump();  // const
  OptIdent name = expect_ident("a constant name");
  if (!name) return std::nullopt;
  OptType ty;
  if (eat(TokenTag::Colon)) {
    ty = type_();
    if (!ty) return std::nullopt;
  }
  if (!expect(TokenTag::Eq, "`=`")) return std::nullopt;
  OptExpr value = expr_bp(1);
  if (!value) return std::nullopt;
  return Stmt{StmtKind::Const{*name, std::move(ty), std::move(*value)}, span_from(lo)};
}

// Has the same shape as a type alias but yields its own node, which keeps the two apart for later
// stages.
std::optional<NewtypeDecl> Parser::newtype_decl() {
  bump();  // newtype
  OptIdent name = expect_ident("a newtype name");
  if (!name) return std::nullopt;
  List<Ident> tparams;
  if (!type_params(tparams) || !expect(TokenTag::Eq, "`=`")) return std::nullopt;
  OptType base = type_();
  if (!base) return std::nullopt;
  return NewtypeDecl{*name, std::move(tparams), std::move(*base)};
}

// ---------------------------------------------------------------- records and enums

std::optional<List<Ident>> Parser::derives_clause() {
  List<Ident> names;
  // An absent clause gives an empty list, while an empty optional means the clause was malformed.
  // Callers must test the optional, not the list. Before v5.4 the word is not consumed, so the
  // caller's check for `{` reports it.
  if (!since(LangVersion::V5_4) || !at_ident_text("derives")) return names;
  bump();
  // At least one name must follow `derives`, and another after each comma, so `derives Eq, {` is
  // an error.
  do {
    OptIdent name = expect_ident("a protocol name to derive");
    if (!name) return std::nullopt;
    names.push_back(*name);
  } while (eat(TokenTag::Comma));
  return names;
}

std::optional<RecordDecl> Parser::record_decl() {
  bump();  // record
  OptIdent name = expect_ident("a record name");
  if (!name) return std::nullopt;
  List<Ident> tparams;
  if (!type_params(tparams)) return std::nullopt;
  std::string_view word = text(name->span);
  // The name is checked once the type parameters are read, and parsing carries on after the error,
  // so the record is still declared and its fields are checked.
  if (word == "map" || word == "set") {
    std::string message = "`";
    message += word;
    message += "` is reserved for the `";
    message += word;
    message += " { \u2026 }` collection literal (\u00a76) and cannot be a record name";
    error(codes::RESERVED_BINDING_NAME, name->span, message);
  }
  auto derives = derives_clause();
  if (!derives || !expect(TokenTag::LBrace, "`{`")) return std::nullopt;
  List<RecordFieldDecl> fields;
  // Fields are parted by commas, with a trailing one allowed. Separator tokens are not skipped
  // here, unlike in `impl` and `protocol` bodies. One bad field gives up the whole record.
  while (!at(TokenTag::RBrace) && !at(TokenTag::Eof)) {
    uint32_t lo = cur_lo();
    OptIdent field = expect_ident("a field name");
    if (!field || !expect(TokenTag::Colon, "`:`")) return std::nullopt;
    OptType ty = type_();
    if (!ty) return std::nullopt;
    OptExpr default_;
    if (eat(TokenTag::Eq)) {
      default_ = expr_bp(1);
      if (!default_) return std::nullopt;
    }
    fields.push_back(RecordFieldDecl{*field, std::move(*ty), std::move(default_), span_from(lo)});
    if (!eat(TokenTag::Comma)) break;
  }
  if (!expect(TokenTag::RBrace, "`}`")) return std::nullopt;
  return RecordDecl{*name, std::move(tparams), std::move(fields), std::move(*derives)};
}

std::optional<EnumDecl> Parser::enum_decl() {
  bump();  // enum
  OptIdent name = expect_ident("an enum name");
  if (!name) return std::nullopt;
  List<Ident> tparams;
  // In v5.3 a `<` is not read as type parameters and fails at the check for `{` below.
  if (since(LangVersion::V5_4) && !type_params(tparams)) return std::nullopt;
  auto derives = derives_clause();
  if (!derives || !expect(TokenTag::LBrace, "`{`")) return std::nullopt;
  List<EnumVariant> variants;
  while (!at(TokenTag::RBrace) && !at(TokenTag::Eof)) {
    OptIdent variant = expect_ident("a variant name");
    if (!variant) return std::nullopt;
    // Empty for a plain variant such as `None`. `Some(T)` holds a list of one type. The loop reads
    // a type before it looks for a comma, so a payload that is present has at least one entry.
    std::optional<List<Type>> payload;
    if (eat(TokenTag::LParen)) {
      payload.emplace();
      do {
        OptType ty = type_();
        if (!ty) return std::nullopt;
        payload->push_back(std::move(*ty));
      } while (eat(TokenTag::Comma));
      if (!expect(TokenTag::RParen, "`)`")) return std::nullopt;
    }
    // The variant's span covers its name alone, not the payload, so messages about it point at the
    // name.
    variants.push_back(EnumVariant{*variant, std::move(payload), variant->span});
    if (!eat(TokenTag::Comma)) break;
  }
  if (!expect(TokenTag::RBrace, "`}`")) return std::nullopt;
  return EnumDecl{*name, std::move(tparams), std::move(variants), std::move(*derives)};
}

// ---------------------------------------------------------------- impls and protocols

std::optional<ImplDecl> Parser::impl_decl() {
  bump();  // impl
  OptIdent name = expect_ident("a type name");
  if (!name) return std::nullopt;
  OptIdent target;
  // `impl Show<User> {` gives the name `Show` and the target `User`; `impl User {` leaves the
  // target empty. The target is a plain identifier, so a nested form such as `Show<List<Int>>` is
  // refused.
  if (eat(TokenTag::Lt)) {
    target = expect_ident("a conforming type name");
    if (!target || !expect_close_angle()) return std::nullopt;
  }
  if (!expect(TokenTag::LBrace, "`{`")) return std::nullopt;
  skip_separators();
  List<ImplMethod> methods;
  while (!at(TokenTag::RBrace) && !at(TokenTag::Eof)) {
    // Taken before `export` is looked for, so the method's span includes that word.
    uint32_t lo = cur_lo();
    bool exported = false;
    if (at_ident_text("export")) {
      bump();
      exported = true;
    }
    // Anything but a function abandons the whole `impl`; there is no resynchronizing here as there
    // is between the arms of a `match`. Each round therefore either consumes a method or returns.
    if (!at_kw(Keyword::Function)) {
      error(codes::UNEXPECTED_TOKEN, cur_span(), "an impl body contains only `function` methods");
      return std::nullopt;
    }
    auto decl = function_decl();
    if (!decl) return std::nullopt;
    methods.push_back(ImplMethod{exported, std::move(*decl), span_from(lo)});
    // Skips separators without demanding one, so the next method may follow a closing `}`
    // directly.
    skip_separators();
  }
  if (!expect(TokenTag::RBrace, "`}`")) return std::nullopt;
  return ImplDecl{*name, target, std::move(methods)};
}

std::optional<ProtocolDecl> Parser::protocol_decl() {
  bump();  // protocol
  OptIdent name = expect_ident("a protocol name");
  if (!name) return std::nullopt;
  List<Ident> tparams;
  if (!type_params(tparams) || !expect(TokenTag::LBrace, "`{`")) return std::nullopt;
  skip_separators();
  List<FunctionDecl> methods;
  while (!at(TokenTag::RBrace) && !at(TokenTag::Eof)) {
    // A signature that is given a body is caught here too: its `{` is neither `function` nor `}`,
    // so the next round reports it.
    if (!at_kw(Keyword::Function)) {
      error(codes::UNEXPECTED_TOKEN, cur_span(), "a protocol body contains only `function` signatures");
      return std::nullopt;
    }
    bump();
    OptIdent fname = expect_ident("a function name");
    if (!fname) return std::nullopt;
    List<Ident> ftparams;
    List<List<Ident>> bounds;
    if (!function_type_params(ftparams, bounds) || !expect(TokenTag::LParen, "`(`")) return std::nullopt;
    List<Param> fparams;
    // With the `self` rule off, each parameter of a signature needs a written type, `self`
    // included.
    if (!params(fparams, false) || !expect(TokenTag::RParen, "`)`")) return std::nullopt;
    OptType ret;
    if (eat(TokenTag::ThinArrow)) {
      ret = type_();
      if (!ret) return std::nullopt;
    }
    // A signature has no body; the empty one stands at the token after it.
    Rc<Block> body = Rc<Block>::make(List<Stmt>{}, OptRc<Expr>{}, cur_span());
    // Signatures share the node type of full functions, which requires a body, hence the empty
    // block. Code that walks these methods must not take that block for a written one.
    methods.push_back(FunctionDecl{*fname, std::move(ftparams), std::move(bounds), std::move(fparams), std::move(ret),
                                   std::move(body)});
    skip_separators();
  }
  if (!expect(TokenTag::RBrace, "`}`")) return std::nullopt;
  return ProtocolDecl{*name, std::move(tparams), std::move(methods)};
}

}  // namespace quarn::parser
