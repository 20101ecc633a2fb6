// The statement layer: the file loop with the import prologue and exported
// declarations, every statement form, blocks with their tail expression, and
// `let`.
#include <algorithm>
#include <unordered_map>
#include <utility>

#include "quarn_parser/parser_state.h"

namespace quarn::parser {

namespace {

// Below this many separators the list's regrowth stays small.
constexpr size_t kReservedItemsFrom = 1024;

}  // namespace

using namespace syntax;

// Reads items until the end of input. Each round offers an identifier to module_head() first and
// falls back to statement(); a failed statement is followed by recovery and the loop goes on, so
// one file can yield many errors and still a program made of the items that were read.
syntax::Program Parser::parse_program() {
  skip_separators();
  List<Stmt> items;
  // Every item ends at a separator, so a long module's list is given room
  // for as many items as there are separators at once, rather than being
  // copied into a fresh block at each doubling; a block that large is mapped
  // lazily, so room never used is never touched.
  size_t separators = 0;
  // Adds the comparison result, 0 or 1, for each token. With 1024 separators room is made for 1025
  // items, the last needing no separator after it; with 1023 nothing is reserved.
  for (const syntax::Token& t : tokens_) separators += t.kind.tag == TokenTag::Sep;
  if (separators >= kReservedItemsFrom) items.reserve(separators + 1);
  // Set by the first item that is not an import, and never cleared. Imports leave it alone, and so
  // does a statement that failed to parse.
  bool prologue_closed = false;
  for (;;) {
    close_item();
    Mark start = mark();
    if (at(TokenTag::Eof)) break;
    bool handled = false;
    // True means that the item was dealt with, including its errors and recovery. False means that
    // statement() must read from the current token, which may already lie behind a skipped
    // `export`.
    if (since(LangVersion::V5_2) && !pending_ && at(TokenTag::Ident)) handled = module_head(items, prologue_closed);
    if (!handled) {
      OptStmt s = statement();
      // Tested before the ordinary failure case: once `too_deep_` is set there is no recovery, and
      // the items gathered so far are returned.
      if (!s && too_deep_) break;  // the rest of the file is not read
      if (!s) {
        synchronize();
      } else {
        items.push_back(std::move(*s));
        prologue_closed = true;
        item_boundary();
      }
    }
    // Guarantees progress. If the round ended on the token it started with, that token is reported
    // and dropped; without this the loop would meet it again forever.
    if (mark() == start && !at(TokenTag::Eof)) {
      error(codes::UNEXPECTED_TOKEN, cur_span(), msg::kExpectedStatement);
      bump();
    }
    skip_separators();
  }
  // Spans hold 32-bit offsets, so a longer source is clamped instead of wrapping round to a small
  // number. The program's span starts at 0 and thus includes leading separators.
  uint32_t len = src_.size() > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(src_.size());
  return Program{std::move(items), diag::Span{file_, 0, len}};
}

// ---------------------------------------------------------------- module heads

bool Parser::module_head(List<Stmt>& items, bool& prologue_closed) {
  // `use`, `import` and `export` are plain identifiers to the lexer, so each is taken as a module
  // form only when the next token fits. `use = 1` or `import(x)` falls through as an ordinary
  // statement.
  std::string_view word = text_at(0);
  TokenKind next = peek_at(1);
  if (word == "use" && next.tag == TokenTag::Ident) {
    error(codes::RESERVED_MODULE_FORM, cur_span(), "`use` is reserved and unused in v5.2; did you mean `import`?");
    synchronize();
    return true;
  }
  if (word == "import") {
    if (next.tag == TokenTag::Ident) {
      import_item(items, prologue_closed);
      return true;
    }
    if (next.tag == TokenTag::StringStart) {
      error(codes::RESERVED_MODULE_FORM, cur_span(),
            "string and template module paths are reserved and unused in v5.2; module paths are dotted identifiers");
      synchronize();
      return true;
    }
    return false;
  }
  if (word != "export") return false;
  // The head tests get offset 1 because the cursor is still on `export`. exported_declaration()
  // consumes that word itself, so that its span can include it.
  if (next == TokenKind::kw(Keyword::Let) || next == TokenKind::kw(Keyword::Const) ||
      next == TokenKind::kw(Keyword::Type) || next == TokenKind::kw(Keyword::Function) || is_enum_head(1) ||
      is_record_head(1) || is_newtype_head(1)) {
    exported_declaration(items, prologue_closed);
    return true;
  }
  // `export` before a protocol or an impl: said plainly, then the
  // declaration is read as if `export` were not there, so that nothing
  // after it is misread.
  if (is_protocol_head(1) || is_impl_head(1)) {
    error(codes::REJECTED_MODULE_FORM, cur_span(),
          is_protocol_head(1)
              ? "user protocols are module-local; `export protocol` is not supported: declare the protocol without "
                "`export`"
              : "an `impl` block is not exported itself; declare it without `export` and put `export` on each "
                "method inside it that other modules call");
    bump();  // export
    return false;
  }
  if (next.tag == TokenTag::Ident && text_at(1) == "import") {
    error(codes::REJECTED_MODULE_FORM, cur_span(), "re-export syntax does not exist in v5.2 (`export import ...` is rejected)");
    synchronize();
    return true;
  }
  // After the report the `export` word is dropped and the braces are skipped as one balanced
  // group, so the names inside are not read as statements.
  if (next.tag == TokenTag::LBrace) {
    error(codes::REJECTED_MODULE_FORM, cur_span(),
          "export lists are not v5.2 syntax; put `export` on each public declaration");
    bump();
    skip_balanced_braces();
    synchronize();
    return true;
  }
  return false;
}

// Reads `import a.b`, with an optional `as` alias or `{ … }` selection. An import that cannot be
// read is given up by recovering and adds nothing to `items`.
void Parser::import_item(List<Stmt>& items, bool prologue_closed) {
  uint32_t lo = cur_lo();
  bump();  // import
  List<Ident> segments;
  OptIdent seg = expect_ident("a module path segment");
  if (!seg) return synchronize();
  segments.push_back(*seg);
  while (at(TokenTag::Dot)) {
    bump();
    seg = expect_ident("a module path segment");
    if (!seg) return synchronize();
    segments.push_back(*seg);
  }
  // Computed before `segments` is moved into the path. For `import a.b.c` it runs from the start
  // of `a` to the end of `c`.
  diag::Span path_span{file_, segments.front().span.lo, segments.back().span.hi};
  ModulePath path{std::move(segments), path_span};

  std::optional<ImportKind> kind;
  if (at_ident_text("as")) {
    bump();
    OptIdent alias = expect_ident("an import alias");
    if (!alias) return synchronize();
    // An alias followed by a selection is reported, the selection is skipped, and the import is
    // kept as a namespace import under its alias.
    if (at(TokenTag::LBrace)) {
      error(codes::REJECTED_MODULE_FORM, cur_span(),
            "a namespace alias and a selection list do not compose (`import m as ns { x }` is not v5.2 syntax)");
      skip_balanced_braces();
    }
    kind.emplace(ImportKind::Namespace{alias});
  } else if (at(TokenTag::LBrace)) {
    uint32_t brace_lo = cur_lo();
    bump();
    List<ImportSpec> specs;
    if (!selection_list(specs, brace_lo)) return synchronize();
    kind.emplace(ImportKind::Selected{std::move(specs)});
  } else {
    kind.emplace(ImportKind::Namespace{std::nullopt});
  }

  diag::Span span = span_from(lo);
  // A late import is reported but still added: in `import a`, `let x = 1`, `import b` the program
  // keeps both imports and the error covers the second.
  if (prologue_closed)
    error(codes::IMPORT_PROLOGUE, span, "imports form a prologue: every `import` precedes all other top-level items");
  items.push_back(Stmt{StmtKind::Import{ImportItem{std::move(path), std::move(*kind), span}}, span});
  item_boundary();
}

// Reads the specs after the `{`, which the caller has consumed; `brace_lo` lets an empty list be
// reported from that brace on. False means that the list could not be read. An empty or repeating
// list is reported but returns true, so the import is kept.
bool Parser::selection_list(List<ImportSpec>& specs, uint32_t brace_lo) {
  for (;;) {
    // Tested at the start of every spec, so that a keyword gets the message about import names and
    // not the general one for a missing identifier.
    if (at_tag(TokenTag::Kw)) {
      error(codes::IMPORT_LIST_FORM, cur_span(), "an import name is an identifier; keywords cannot be selected");
      return false;
    }
    if (at(TokenTag::RBrace) || at(TokenTag::Eof)) break;
    OptIdent name = expect_ident("an import name");
    if (!name) return false;
    OptIdent alias;
    if (at_ident_text("as")) {
      bump();
      alias = expect_ident("an import alias");
      if (!alias) return false;
    }
    specs.push_back(ImportSpec{*name, alias, span_from(name->span.lo)});
    if (!eat(TokenTag::Comma)) break;
  }
  if (!expect(TokenTag::RBrace, "`}`")) return false;
  if (specs.empty())
    error(codes::IMPORT_LIST_FORM, span_from(brace_lo), "a selection list selects at least one exported name");
  report_duplicate_specs(specs);
  return true;
}

// Duplicates are reported pair by pair, the earlier spec of the pair first,
// as the nested loop i < j would find them; but each later spec gets at most
// one report, for the first earlier spec it clashes with, so that a list
// repeating one name n times reports n - 1 problems rather than n(n-1)/2.
void Parser::report_duplicate_specs(const List<ImportSpec>& specs) {
  if (specs.size() < 2) return;
  struct Clash {
    uint32_t i, j;
    bool same_name;
  };
  std::vector<Clash> clashes;
  // Each map gives the earliest index at which an exported or local name occurred. `emplace`
  // leaves an existing entry untouched, so later repeats are compared with the first occurrence.
  std::unordered_map<std::string_view, uint32_t> first_name, first_local;
  for (uint32_t j = 0; j < specs.size(); ++j) {
    const ImportSpec& s = specs[j];
    std::string_view name = text(s.name.span);
    // Without an alias the exported name is also the local one. In `{ a, b as a, a as c }` the
    // second spec clashes with the first by local name, the third with the first by exported name.
    std::string_view local = text(s.alias ? s.alias->span : s.name.span);
    auto n = first_name.find(name);
    auto l = first_local.find(local);
    // UINT32_MAX stands for no clash and is larger than a real index, so the comparison below
    // picks the clash that exists when there is just one.
    uint32_t by_name = n == first_name.end() ? UINT32_MAX : n->second;
    uint32_t by_local = l == first_local.end() ? UINT32_MAX : l->second;
    if (by_name != UINT32_MAX || by_local != UINT32_MAX) {
      // The pair with the smaller i comes first; for that pair the
      // exported-name test takes precedence over the local-name test.
      if (by_name <= by_local)
        clashes.push_back(Clash{by_name, j, true});
      else
        clashes.push_back(Clash{by_local, j, text(specs[by_local].name.span) == name});
    }
    first_name.emplace(name, j);
    first_local.emplace(local, j);
  }
  // Clashes were found in order of `j`; sorting by `i` alone with a stable sort keeps that order
  // within one `i`. For `{ a, b, b, a }` the pairs (1,2) and (0,3) are found, and the repeated `a`
  // is reported first.
  std::stable_sort(clashes.begin(), clashes.end(), [](const Clash& a, const Clash& b) { return a.i < b.i; });
  for (const Clash& c : clashes) {
    const ImportSpec& later = specs[c.j];
    if (c.same_name)
      error(codes::IMPORT_LIST_FORM, later.name.span, "this exported name is already selected in this list");
    else
      error(codes::IMPORT_LIST_FORM, later.alias ? later.alias->span : later.name.span,
            "this local name is already bound by this list");
  }
}

// Wraps a declaration in an `Export` node with two spans: the inner statement starts at the
// declaration, the outer at `export`. module_head() has already checked that a declaration
// follows.
void Parser::exported_declaration(List<Stmt>& items, bool& prologue_closed) {
  uint32_t lo = cur_lo();
  bump();  // export
  uint32_t decl_lo = cur_lo();
  std::optional<StmtKind> kind;
  TokenKind k = peek();
  if (k == TokenKind::kw(Keyword::Let)) {
    OptStmt s = let_binding();
    if (s) {
      // `export let x = 1` and `export let x: Int = 1` pass, the second as a typed pattern. Other
      // patterns, such as `[a, b]`, are reported, yet the statement is still exported.
      const Pattern& p = s->kind.get<StmtKind::Let>().pattern;
      if (!p.kind.is<PatternKind::Binding>() && !p.kind.is<PatternKind::Typed>())
        error(codes::EXPORT_BINDING_FORM, p.span,
              "an exported `let` binds exactly one identifier; destructure privately, then export the identifier");
      kind.emplace(std::move(s->kind));
    }
  } else if (k == TokenKind::kw(Keyword::Const)) {
    if (OptStmt s = const_binding()) kind.emplace(std::move(s->kind));
  } else {
    kind = declaration_kind(true);
  }
  // Empty when the declaration failed to parse. The prologue is then not marked as closed, so
  // imports after it draw no extra error.
  if (!kind) return synchronize();
  Rc<Stmt> inner = Rc<Stmt>::make(std::move(*kind), span_from(decl_lo));
  items.push_back(Stmt{StmtKind::Export{std::move(inner)}, span_from(lo)});
  prologue_closed = true;
  item_boundary();
}

// ---------------------------------------------------------------- statements

// Chooses the statement form from the current token; each form is read by a
// routine of its own so that this frame, which every nested block passes
// through, stays small.
OptStmt Parser::statement() {
  TokenKind k = peek();
  if (k.tag == TokenTag::Kw) {
    switch (k.keyword()) {
      case Keyword::Let:
        return let_binding();
      // `mut` has its place after `let`, so a statement starting with it gets that hint. Nothing
      // is consumed; the caller's recovery moves on.
      case Keyword::Mut:
        error(codes::UNEXPECTED_TOKEN, cur_span(), msg::kMutAfterLet);
        return std::nullopt;
      case Keyword::Const:
        return const_binding();
      case Keyword::Type:
      case Keyword::Function:
        return declaration_statement();
      case Keyword::Return:
        return return_statement();
      case Keyword::While:
        return while_statement();
      case Keyword::Break:
      case Keyword::Continue:
        return break_or_continue();
      case Keyword::Defer:
        return defer_statement();
      default:
        return expression_statement();
    }
  }
  if (k.tag == TokenTag::Ident && !pending_) {
    // Three tokens are needed to recognise the form, `using name =`, so that `using` stays usable
    // as a name in `using(x)` or `using = 1`.
    if (since(LangVersion::V5_4) && at_ident_text("using") && peek_at(1).tag == TokenTag::Ident &&
        peek_at(2).tag == TokenTag::Eq)
      return using_statement();
    if (is_enum_head() || is_record_head() || is_newtype_head() || is_impl_head() || is_protocol_head())
      return declaration_statement();
  }
  return expression_statement();
}

// Declarations as statements: `type`, `function` and the contextual heads,
// which the caller has recognised.
QUARN_NOINLINE OptStmt Parser::declaration_statement() {
  uint32_t lo = cur_lo();
  std::optional<StmtKind> kind = declaration_kind(false);
  if (!kind) return std::nullopt;
  return Stmt{std::move(*kind), span_from(lo)};
}

// Reads whichever declaration starts here. An empty result covers both a declaration that failed
// to parse and a token that starts none. With `exportable_only` set the search stops before `impl`
// and `protocol`, which cannot be exported.
std::optional<StmtKind> Parser::declaration_kind(bool exportable_only) {
  std::optional<StmtKind> kind;
  if (at_kw(Keyword::Type)) {
    if (auto d = type_alias()) kind.emplace(StmtKind::TypeAlias{std::move(*d)});
  } else if (at_kw(Keyword::Function)) {
    if (auto d = function_decl()) kind.emplace(StmtKind::Function{std::move(*d)});
  } else if (is_enum_head()) {
    if (auto d = enum_decl()) kind.emplace(StmtKind::Enum{std::move(*d)});
  } else if (is_record_head()) {
    if (auto d = record_decl()) kind.emplace(StmtKind::Record{std::move(*d)});
  } else if (is_newtype_head()) {
    if (auto d = newtype_decl()) kind.emplace(StmtKind::Newtype{std::move(*d)});
  } else if (exportable_only) {
    return std::nullopt;
  } else if (is_impl_head()) {
    if (auto d = impl_decl()) kind.emplace(StmtKind::Impl{std::move(*d)});
  } else if (is_protocol_head()) {
    if (auto d = protocol_decl()) kind.emplace(StmtKind::Protocol{std::move(*d)});
  }
  return kind;
}

QUARN_NOINLINE OptStmt Parser::return_statement() {
  uint32_t lo = cur_lo();
  bump();
  // A `return` directly before `}`, a separator or the end of input has no value; before any other
  // token a value must parse or the statement fails.
  if (at(TokenTag::RBrace) || at(TokenTag::Sep) || at(TokenTag::Eof))
    return Stmt{StmtKind::Return{std::nullopt}, span_from(lo)};
  OptExpr value = expr_bp(1);
  if (!value) return std::nullopt;
  return Stmt{StmtKind::Return{std::move(value)}, span_from(lo)};
}

QUARN_NOINLINE OptStmt Parser::while_statement() {
  uint32_t lo = cur_lo();
  bump();
  std::optional<StmtKind> kind;
  // `while let` is read by a routine of its own, which gets `lo` because `while` is already
  // consumed. Both forms meet again below, where the statement span is made.
  if (since(LangVersion::V5_4) && at_kw(Keyword::Let)) {
    kind = while_let(lo);
  } else {
    OptExpr cond = expr_bp(1);
    if (!cond) return std::nullopt;
    auto body = block();
    if (!body) return std::nullopt;
    kind.emplace(StmtKind::While{std::move(*cond), share(std::move(*body))});
  }
  if (!kind) return std::nullopt;
  return Stmt{std::move(*kind), span_from(lo)};
}

QUARN_NOINLINE OptStmt Parser::break_or_continue() {
  uint32_t lo = cur_lo();
  bool is_break = bump().kind == TokenKind::kw(Keyword::Break);
  OptIdent label;
  if (at(TokenTag::Label)) {
    diag::Span s = bump().span;
    // Leaves out the first character of the label token, so the identifier is the name alone: a
    // token spanning 10 to 16 gives a name spanning 11 to 16.
    label = Ident{make_span(s.lo + 1, s.hi)};
  }
  if (!is_break) return Stmt{StmtKind::Continue{label}, span_from(lo)};
  OptExpr value;
  // Only `break` can carry a value, and only from V5_4; before that, what follows is left unread.
  // The label is read first, so in `break` with both the value comes last.
  if (since(LangVersion::V5_4) && !at(TokenTag::RBrace) && !at(TokenTag::Sep) && !at(TokenTag::Eof)) {
    value = expr_bp(1);
    if (!value) return std::nullopt;
  }
  return Stmt{StmtKind::Break{label, std::move(value)}, span_from(lo)};
}

QUARN_NOINLINE OptStmt Parser::defer_statement() {
  uint32_t lo = cur_lo();
  bump();
  OptExpr e = expr_bp(1);
  if (!e) return std::nullopt;
  // Checked on the parsed expression, not on the tokens, so any expression that ends up as a call
  // passes, such as `defer file.close()`. Other bodies are reported but the statement is kept.
  if (!e->kind.is<ExprKind::Block>() && !e->kind.is<ExprKind::Call>())
    error(codes::INVALID_DEFER_BODY, e->span, "`defer` takes a block or a call");
  return Stmt{StmtKind::Defer{std::move(*e)}, span_from(lo)};
}

// The resource is visible as a name for one block, which must follow the value: `using f = open()
// { … }`. A missing name, value or block fails the whole statement.
QUARN_NOINLINE OptStmt Parser::using_statement() {
  uint32_t lo = cur_lo();
  bump();  // using
  OptIdent name = binding_ident("a resource binding name");
  if (!name || !expect(TokenTag::Eq, "`=`")) return std::nullopt;
  OptExpr value = expr_bp(1);
  if (!value) return std::nullopt;
  auto body = block();
  if (!body) return std::nullopt;
  return Stmt{StmtKind::Using{*name, std::move(*value), share(std::move(*body))}, span_from(lo)};
}

// An expression statement, or an assignment when an assignment operator
// follows the expression.
QUARN_NOINLINE OptStmt Parser::expression_statement() {
  uint32_t lo = cur_lo();
  OptStmt s;
  OptExpr e = expr_bp(1);
  if (e) finish_expression_statement(s, *e, lo);
  return s;
}

// Fills `out` with either statement and moves from `e`. `out` stays empty only when the value
// after an assignment operator fails to parse, and the caller then sees a failed statement.
QUARN_NOINLINE void Parser::finish_expression_statement(OptStmt& out, Expr& e, uint32_t lo) {
  std::optional<AssignOp> op;
  if (!pending_) {
    switch (peek().tag) {
      case TokenTag::Eq: op = AssignOp::Assign; break;
      case TokenTag::PlusEq: op = AssignOp::Add; break;
      case TokenTag::MinusEq: op = AssignOp::Sub; break;
      case TokenTag::StarEq: op = AssignOp::Mul; break;
      case TokenTag::SlashEq: op = AssignOp::Div; break;
      case TokenTag::PercentEq: op = AssignOp::Rem; break;
      case TokenTag::QuestionQuestionEq: op = AssignOp::Coalesce; break;
      default: break;
    }
  }
  if (!op) {
    out.emplace(Stmt{StmtKind::Expr{std::move(e)}, span_from(lo)});
    return;
  }
  bump();
  // The target is judged after it has been read as an ordinary expression. `f() = 1` is reported
  // at `f()`, and the value is still parsed so that the cursor ends up behind the whole
  // assignment.
  if (!e.kind.is<ExprKind::Ident>() && !e.kind.is<ExprKind::Member>() && !e.kind.is<ExprKind::Index>())
    error(codes::INVALID_ASSIGNMENT_TARGET, e.span,
          "assignment target must be an identifier, member access, or index access");
  OptExpr value = expr_bp(1);
  if (!value) return;
  out.emplace(Stmt{StmtKind::Assign{std::move(e), *op, std::move(*value)}, span_from(lo)});
}

QUARN_NOINLINE OptStmt Parser::let_binding() {
  uint32_t lo = cur_lo();
  bump();  // let
  bool mutable_ = false;
  OptPattern pat;
  // After `mut` only a single name is accepted, not a pattern, so `let mut [a, b] = v` fails at
  // the bracket.
  if (at_kw(Keyword::Mut)) {
    bump();
    OptIdent name = binding_ident("a binding name");
    if (!name) return std::nullopt;
    mutable_ = true;
    pat.emplace(Pattern{PatternKind::Binding{*name}, name->span});
  } else {
    pat = pattern();
    if (!pat) return std::nullopt;
  }
  OptType ty;
  // In `let x: Int = 1` the pattern reader has already taken the type into a `Typed` pattern, so
  // `ty` stays empty. A type arrives here after `let mut x` or after patterns such as `[a, b]`.
  if (at(TokenTag::Colon)) {
    bump();
    ty = type_();
    if (!ty) return std::nullopt;
  }
  // Catches `let x mut = 1`, which would otherwise fail with a bare complaint about a missing `=`.
  if (!mutable_ && at_kw(Keyword::Mut)) {
    error(codes::UNEXPECTED_TOKEN, cur_span(), msg::kMutAfterLet);
    return std::nullopt;
  }
  if (!expect(TokenTag::Eq, "`=`")) return std::nullopt;
  OptExpr value = expr_bp(1);
  if (!value) return std::nullopt;
  return Stmt{StmtKind::Let{mutable_, std::move(*pat), std::move(ty), std::move(*value)}, span_from(lo)};
}

// Reports `None` as a name but still returns it, so the statement or pattern around it is parsed
// to its end. In a pattern a bare `None` means the constructor, so a variable of that name could
// not be told apart from it.
OptIdent Parser::binding_ident(std::string_view what) {
  OptIdent name = expect_ident(what);
  if (name && text(name->span) == "None") error(codes::RESERVED_BINDING_NAME, name->span, msg::kNoneBinding);
  return name;
}

// Reads `{ … }` into statements and an optional tail expression. The `Nested` guard bounds
// recursion through nested blocks, and a block that fails inside is repaired at the level of its
// statements where possible, so one bad statement does not lose the rest.
std::optional<Block> Parser::block() {
  Nested level(*this);
  if (!level) return std::nullopt;
  uint32_t lo = cur_lo();
  if (!expect(TokenTag::LBrace, "`{`")) return std::nullopt;
  List<Stmt> stmts;
  OptRc<Expr> tail;
  {
    // The braces delimit their content, so lambdas are allowed inside even if the block stands
    // where they are off. The inner scope ends before the closing brace is read.
    LambdaScope scope(*this, true);
    skip_separators();
    while (!at(TokenTag::RBrace) && !at(TokenTag::Eof)) {
      Mark start = mark();
      OptStmt s = statement();
      // Leaves without recovery or a check for `}`. Each enclosing block sees the same flag and
      // does likewise, until parse_program() stops reading.
      if (!s && too_deep_) return std::nullopt;
      if (!s) {
        synchronize();
      } else if (at(TokenTag::RBrace)) {
        // An expression becomes the tail only when `}` is the very next token. Other statements in
        // that place are stored normally, so `{ let x = 1 }` has no tail.
        if (s->kind.is<StmtKind::Expr>())
          tail = share(std::move(s->kind.get<StmtKind::Expr>().value));
        else
          stmts.push_back(std::move(*s));
        break;
      } else {
        stmts.push_back(std::move(*s));
        item_boundary();
      }
      // The same progress rule as at the top level, except that `}` is left alone, since it ends
      // this block.
      if (mark() == start && !at(TokenTag::RBrace) && !at(TokenTag::Eof)) {
        error(codes::UNEXPECTED_TOKEN, cur_span(), msg::kExpectedStatement);
        bump();
      }
      skip_separators();
    }
  }
  if (!expect(TokenTag::RBrace, "`}`")) return std::nullopt;
  return Block{std::move(stmts), std::move(tail), span_from(lo)};
}

}  // namespace quarn::parser
