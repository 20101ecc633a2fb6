// The state of one parse of one file: the token cursor with its split-`>`
// memory, the diagnostics reported so far, and every grammar routine.
//
// Conventions shared by all routines:
// - A routine returns its node, or nothing after a diagnostic has been
//   reported (by itself or by a routine it called). Failure travels up to the
//   nearest statement, arm or block loop, which resynchronises.
// - A node spans from the start of its first token to the end of the last
//   token consumed, never ending before it starts (`span_from`).
// - The parser is recursive descent along the source's nesting. It runs on
//   the toolchain's large-stack thread (quarn_diag/large_stack.h), and the
//   frames on the nesting paths are kept small (a few hundred bytes per level
//   of source nesting in optimised builds). The only forward scans, to a
//   matching `)` and the explicit type-argument test, switch to tables built
//   once per file when a scan runs long, so deep or long input stays linear.
// - Depth: every path that nests with the source passes through `unary`,
//   `block`, `type_` or `pattern`, which count the levels (`Nested`), and the
//   loops that wrap a left operand again and again (operator chains, postfix
//   chains) count their wraps. Past the depth the thread's stack can walk
//   (diag::max_tree_depth) the parser reports one diagnostic and stops.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_diag/diagnostic.h"
#include "quarn_diag/span.h"
#include "quarn_parser/codes.h"
#include "quarn_syntax/ast.h"
#include "quarn_syntax/lang_version.h"
#include "quarn_syntax/token.h"

// Keeps a routine out of its callers: the routines on the paths that nest
// with the source stay small frames, and the bulky work of building nodes and
// reporting errors happens in frames that are not on the stack while the
// nesting recurses.
#define QUARN_NOINLINE [[gnu::noinline]]

namespace quarn::parser {

using syntax::Keyword;
using syntax::LangVersion;
using syntax::TokenKind;
using syntax::TokenTag;

using OptExpr = std::optional<syntax::Expr>;
using OptStmt = std::optional<syntax::Stmt>;
using OptPattern = std::optional<syntax::Pattern>;
using OptType = std::optional<syntax::Type>;
using OptIdent = std::optional<syntax::Ident>;

// Fixed message texts reported from more than one place.
namespace msg {
inline constexpr std::string_view kMutAfterLet = "`mut` comes right after `let` \u2014 write `let mut <name> = \u2026`";
inline constexpr std::string_view kNoneBinding =
    "`None` is the Option constructor (\u00a722.1) and cannot be a binding name";
inline constexpr std::string_view kExpectedStatement = "expected a statement";
inline constexpr std::string_view kExpectedSeparator = "expected a statement separator";
inline constexpr std::string_view kExpectedExpression = "expected an expression";
}  // namespace msg

bool is_opener(TokenTag t);
bool is_closer(TokenTag t);

class Parser {
 public:
  Parser(diag::FileId file, std::string_view src, std::span<const syntax::Token> tokens, LangVersion version);

  // ---- The file loop (statements.cpp).
  syntax::Program parse_program();
  diag::Diagnostics take_diagnostics() { return std::move(diagnostics_); }

  // ---- Cursor (cursor.cpp). The current token is the pending half of a
  // split `>>` when there is one, else tokens[pos].
  TokenKind peek() const { return pending_ ? TokenKind(TokenTag::Gt) : tokens_[pos_].kind; }
  TokenKind peek_at(size_t n) const { return token_at(n).kind; }
  syntax::Token token_at(size_t n) const;
  bool at(TokenKind kind) const { return peek() == kind; }
  bool at_kw(Keyword k) const { return peek() == TokenKind::kw(k); }
  bool at_tag(TokenTag tag) const { return peek().tag == tag; }
  bool at_ident_text(std::string_view word) const {
    return !pending_ && tokens_[pos_].kind.tag == TokenTag::Ident && text(tokens_[pos_].span) == word;
  }
  bool has_pending_gt() const { return pending_; }
  bool eat(TokenKind kind) {
    if (!at(kind)) return false;
    bump();
    return true;
  }
  // Consumes the current token: the pending half of a split `>>`, or
  // tokens[pos], which the cursor leaves only while it is not the last.
  syntax::Token bump() {
    if (pending_) return bump_pending();
    syntax::Token t = tokens_[pos_];
    if (pos_ + 1 < tokens_.size()) ++pos_;
    prev_end_ = t.span.hi;
    return t;
  }
  std::string_view text(diag::Span span) const;
  std::string_view text_at(size_t n) const { return text(token_at(n).span); }
  diag::Span cur_span() const { return pending_ ? pending_span_ : tokens_[pos_].span; }
  std::optional<diag::Span> unclosed_opener(TokenTag opener) const;
  uint32_t cur_lo() const { return cur_span().lo; }
  std::optional<syntax::Token> expect(TokenKind kind, std::string_view what);
  OptIdent expect_ident(std::string_view what);
  // A field or member name: from 5.2 on a keyword is accepted there too.
  OptIdent expect_field_name(std::string_view what);
  bool expect_close_angle();
  void error(diag::Code code, diag::Span span, std::string_view message);
  // Span(file, lo, max(prev_end, lo)): the span of a node that began at lo.
  diag::Span span_from(uint32_t lo) const { return diag::Span{file_, lo, prev_end_ > lo ? prev_end_ : lo}; }
  diag::Span make_span(uint32_t lo, uint32_t hi) const { return diag::Span{file_, lo, hi > lo ? hi : lo}; }
  uint32_t prev_end() const { return prev_end_; }
  LangVersion version() const { return version_; }
  bool since(LangVersion v) const { return version_ >= v; }

  // Where the cursor stands, for the loops' no-progress guards.
  struct Mark {
    size_t pos;
    bool pending;
    friend bool operator==(const Mark&, const Mark&) = default;
  };
  Mark mark() const { return Mark{pos_, pending_}; }

  syntax::Token bump_pending();

  // ---- Recovery (cursor.cpp).
  void synchronize();
  void item_boundary();
  void skip_balanced_braces();
  void recover_to_matching_rparen();
  void skip_separators() {
    while (at(TokenTag::Sep)) bump();
  }

  // Whether the token after the bracket that balances the opener at the
  // current position is `follow` (the function-type and lambda scans).
  bool balanced_group_followed_by(TokenKind follow);
  // The explicit type-argument test at the current `<` (5.4 and later).
  bool explicit_type_args_follow();
  // Whether the tokens before index `index` read as `name<names>`: the hint
  // of the parenthesised-comma error.
  static bool looks_like_explicit_type_args(std::span<const syntax::Token> tokens, size_t index);
  size_t pos() const { return pos_; }
  std::span<const syntax::Token> tokens() const { return tokens_; }

  // Saves `allow_lambda`, sets it, and restores it when the scope ends.
  class LambdaScope {
   public:
    LambdaScope(Parser& p, bool allow) : p_(p), saved_(p.allow_lambda_) { p.allow_lambda_ = allow; }
    ~LambdaScope() { p_.allow_lambda_ = saved_; }
    LambdaScope(const LambdaScope&) = delete;
    LambdaScope& operator=(const LambdaScope&) = delete;

   private:
    Parser& p_;
    bool saved_;
  };
  bool allow_lambda() const { return allow_lambda_; }

  // One level deeper for as long as it lives; false once the tree would be
  // deeper than the stack can walk (the file's one diagnostic is then out).
  class Nested {
   public:
    explicit Nested(Parser& p) : p_(p), ok_(++p.depth_ <= p.max_depth_ && !p.too_deep_) {
      if (p.depth_ > p.peak_depth_) p.peak_depth_ = p.depth_;
      if (!ok_) p.too_deep(p.cur_span());
    }
    ~Nested() { --p_.depth_; }
    Nested(const Nested&) = delete;
    Nested& operator=(const Nested&) = delete;
    explicit operator bool() const { return ok_; }

   private:
    Parser& p_;
    bool ok_;
  };
  // Whether a chain that has wrapped its first operand `wraps` times has
  // grown too deep; reports it when so.
  bool chain_too_deep(uint32_t wraps) {
    ++item_wraps_;
    if (depth_ + wraps <= max_depth_ && !too_deep_) return false;
    too_deep(cur_span());
    return true;
  }
  // Reports, once per file, a tree too deep to walk.
  void too_deep(diag::Span at);
  uint32_t max_depth() const { return max_depth_; }
  // Whether what the parser counted bounds the depth of the tree it built
  // within max_depth. A path down the tree stays within one top-level item,
  // and passes at most a few nodes per counted level of nesting
  // (kNodesPerLevel) and each wrap of a chain once; so the bound of an item is
  // its deepest count times kNodesPerLevel plus all of its wraps.
  bool depth_bounded() const { return worst_item_bound_ <= max_depth_; }
  static constexpr uint32_t kNodesPerLevel = 8;
  // Ends the counts of one top-level item.
  void close_item() {
    const uint64_t bound = uint64_t{kNodesPerLevel} * peak_depth_ + item_wraps_;
    if (bound > worst_item_bound_) worst_item_bound_ = bound;
    peak_depth_ = 0;
    item_wraps_ = 0;
  }

  // ---- Statements (statements.cpp).
  OptStmt statement();
  std::optional<syntax::Block> block();
  OptStmt let_binding();
  OptIdent binding_ident(std::string_view what);

  // ---- Declarations (declarations.cpp).
  std::optional<syntax::FunctionDecl> function_decl();
  std::optional<syntax::TypeAlias> type_alias();
  OptStmt const_binding();
  std::optional<syntax::RecordDecl> record_decl();
  std::optional<syntax::EnumDecl> enum_decl();
  std::optional<syntax::NewtypeDecl> newtype_decl();
  std::optional<syntax::ImplDecl> impl_decl();
  std::optional<syntax::ProtocolDecl> protocol_decl();
  // The head tests look at the token `at` places ahead and the two after it.
  bool is_enum_head(size_t at = 0) const;
  bool is_record_head(size_t at = 0) const;
  bool is_newtype_head(size_t at = 0) const;
  bool is_impl_head(size_t at = 0) const;
  bool is_protocol_head(size_t at = 0) const;

  // ---- Types and patterns (types.cpp, patterns.cpp).
  OptType type_();
  OptType primary_type();
  std::optional<syntax::List<syntax::Type>> type_args();
  OptPattern pattern();
  OptPattern primary_pattern();
  std::optional<syntax::List<syntax::RecordPatternField>> record_pattern_fields();
  OptPattern const_pattern();

  // ---- Expressions (expressions.cpp, primary.cpp).
  OptExpr expr_bp(uint8_t min_bp);
  OptExpr unary();
  OptExpr power();
  std::optional<syntax::List<syntax::CallArg>> call_args();
  struct ConstructFields {
    syntax::OptRc<syntax::Expr> spread;
    syntax::List<syntax::FieldInit> fields;
  };
  std::optional<ConstructFields> record_construct_fields();

  // ---- Control flow (control_flow.cpp).
  OptExpr if_expr();
  OptExpr if_let(uint32_t lo);
  OptExpr match_expr();
  OptExpr for_expr();
  OptExpr loop_expr();
  OptExpr concurrent_expr();
  std::optional<syntax::StmtKind> while_let(uint32_t lo);

  // ---- Strings and collections (strings_collections.cpp).
  std::optional<syntax::StringLit> string_literal();
  void skip_rest_of_literal();
  OptExpr array_or_comprehension();
  OptExpr set_or_comprehension();
  OptExpr map_or_comprehension();
  std::optional<syntax::List<syntax::CompClause>> comprehension_clauses();

 private:
  // The file loop's handling of `import`, `export` and `use` lines; false
  // when the line is an ordinary statement.
  bool module_head(syntax::List<syntax::Stmt>& items, bool& prologue_closed);
  void import_item(syntax::List<syntax::Stmt>& items, bool prologue_closed);
  bool selection_list(syntax::List<syntax::ImportSpec>& specs, uint32_t brace_lo);
  void report_duplicate_specs(const syntax::List<syntax::ImportSpec>& specs);
  void exported_declaration(syntax::List<syntax::Stmt>& items, bool& prologue_closed);
  OptStmt declaration_statement();
  // The declaration the keyword or head at the cursor starts: a type alias,
  // function, enum, record or newtype, and unless `exportable_only` an impl
  // or protocol. None when no declaration starts here, or after its
  // diagnostic.
  std::optional<syntax::StmtKind> declaration_kind(bool exportable_only);
  OptStmt return_statement();
  OptStmt while_statement();
  OptStmt break_or_continue();
  OptStmt defer_statement();
  OptStmt using_statement();
  OptStmt expression_statement();
  void finish_expression_statement(OptStmt& out, syntax::Expr& e, uint32_t lo);

  bool type_params(syntax::List<syntax::Ident>& out);
  bool function_type_params(syntax::List<syntax::Ident>& names, syntax::List<syntax::List<syntax::Ident>>& bounds);
  bool params(syntax::List<syntax::Param>& out, bool self_rule);
  std::optional<syntax::List<syntax::Ident>> derives_clause();

  OptType record_type();
  OptType paren_type();
  OptPattern list_pattern();
  void push_list_element(syntax::List<syntax::ListPatternElem>& elems, bool rest, OptPattern& p);
  OptPattern constructor_pattern();

  OptExpr primary();
  void postfix_and_power(OptExpr& e, uint32_t lo);
  std::optional<size_t> c_style_conditional_colon() const;
  void refuse_c_style_conditional(const syntax::Expr& condition, size_t colon);
  void infix_tail(OptExpr& lhs, uint8_t binary_op, uint8_t form, uint8_t bp, uint32_t lo);
  void range_tail(OptExpr& lhs, syntax::Token op_token, uint32_t lo);
  OptExpr prefix_expr();
  OptExpr string_expr();
  OptExpr leaf_expr(syntax::ExprKind kind);
  OptExpr paren_group();
  void report_paren_comma(size_t open_index);
  OptExpr paren_expr();
  OptExpr lambda_params_expr();
  OptExpr single_param_lambda();
  OptExpr record_literal();
  OptExpr block_expr();
  std::optional<syntax::List<syntax::FieldInit>> field_inits();
  std::optional<syntax::CaseClause> match_arm();
  std::optional<syntax::CaseArmBody> arm_body();
  bool at_assignment_operator() const;
  OptExpr else_branch();
  OptExpr concurrent_timeout();
  OptExpr bracketed_expr();  // expr_bp(1) with allow_lambda set
  OptExpr array_comprehension();
  // Appending a node to its list in a frame of its own (see QUARN_NOINLINE).
  void push_array_element(syntax::List<syntax::ArrayElement>& elems, bool spread, syntax::Expr& e);
  void push_interpolation(syntax::List<syntax::StringPart>& parts, syntax::Expr& e);
  void push_call_arg(syntax::List<syntax::CallArg>& args, bool spread, const OptIdent& name, syntax::Expr& e);
  bool explicit_type_args_walk(bool use_budget, bool& gave_up);

  std::string_view src_;
  std::span<const syntax::Token> tokens_;
  std::vector<syntax::Token> own_tokens_;  // only when the caller's list lacks a final Eof
  diag::Diagnostics diagnostics_;
  size_t pos_ = 0;
  diag::Span pending_span_{};
  bool pending_ = false;
  bool allow_lambda_ = true;
  diag::FileId file_;
  uint32_t prev_end_ = 0;
  LangVersion version_;
  uint32_t depth_ = 0;
  uint32_t max_depth_;
  uint32_t peak_depth_ = 0;
  uint64_t item_wraps_ = 0;
  uint64_t worst_item_bound_ = 0;
  bool too_deep_ = false;

  // Built on the first long scan: for each opener token, the index of the
  // token that brings the bracket depth back (every opener and closer
  // counted alike), or kNoMatch.
  std::vector<uint32_t> balance_;
  // Built on the first long walk: how far angle brackets could still close
  // (one per `>`, two per `>>`) from each token up to the next token that
  // ends the explicit type-argument test.
  std::vector<uint32_t> angle_budget_;
};

inline constexpr uint32_t kNoMatch = UINT32_MAX;

}  // namespace quarn::parser
