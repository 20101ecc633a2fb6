// The per-module state of statement and expression checking: the module's
// `Former` (and through it the module's one diagnostic list), the scope
// stacks of bindings, the return and loop stacks, the one-shot
// `value_wanted` flag and the optional typed logs.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quarn_check/former.h"
#include "quarn_check/node_log.h"
#include "quarn_check/type.h"
#include "quarn_check/unit.h"
#include "quarn_syntax/ast.h"

namespace quarn::check {

// Callable metadata of one name, per scope.
struct FnMeta {
  uint32_t vars = 0;
  uint32_t required = 0;
  std::optional<std::vector<std::string>> names;
  std::vector<bool> defaulted;
};

// The module's top-level runtime names, for the forward-reference check.
class TopLevel {
 public:
  enum class Kind : uint8_t { Constant, Function, Variable };
  static TopLevel build(std::span<const syntax::Stmt> items, std::string_view source);
  bool is_forward_runtime_name(std::string_view name) const;
  // The first use in `e` of a function or variable declared at or after
  // item `index`, if any.
  std::optional<diag::Span> first_forward_use(size_t index, const syntax::Expr& e, std::string_view source) const;
  std::optional<diag::Span> first_forward_use(size_t index, const syntax::Block& b, std::string_view source) const;

 private:
  std::map<std::string, std::pair<size_t, Kind>, std::less<>> names_;
};

class ExprChecker {
 public:
  explicit ExprChecker(Former former);

  void check_items(std::span<const syntax::Stmt> items);
  void bind_import(const std::string& local, const ExportedValue& value);

  Type infer(const syntax::Expr& e);
  Type check_expr(const syntax::Expr& e, Type expected);
  void check_stmt(const syntax::Stmt& s);
  Type check_block_bare(const syntax::Block& b, bool value_wanted);
  void check_function(const syntax::FunctionDecl& f);

  // The binding a name resolves to, innermost scope first.
  const Type* lookup(std::string_view name) const;
  std::optional<FnMeta> fn_meta_of(std::string_view name) const;

  void enable_typed_logs() { typed_ = true; }
  void record_typed_node(TypedNodeKind kind, diag::Span span, Type t);
  void record_typed_local(std::string_view name, diag::Span span, Type t);

  // Marks a construct this build cannot check yet; the first one is kept.
  void unsupported(std::string_view construct);

  Former former;
  std::set<std::string, std::less<>> namespaces;
  std::optional<std::string> first_unsupported;
  std::vector<TypedLocal> typed_locals;
  NodeLog typed_nodes;

 private:
  struct Binding {
    Type ty;
    bool mutable_ = false;
  };
  struct Scope {
    std::unordered_map<std::string, Binding> names;
    std::set<std::string, std::less<>> pending;
    std::unordered_map<std::string, FnMeta> fn_metas;
  };
  struct LoopFrame {
    bool takes_values = false;
  };

  Type infer_inner(const syntax::Expr& e);
  Type infer_ident(const syntax::Expr& e);
  Type infer_string(const syntax::StringLit& s);
  Type infer_unary(const syntax::ExprKind::Unary& u, const syntax::Expr& e);
  Type infer_binary(const syntax::ExprKind::Binary& b, const syntax::Expr& e);
  Type binary_type(syntax::BinaryOp op, Type l, Type r, diag::Span span);
  std::optional<int64_t> const_fold(const syntax::Expr& e);
  void expect(Type actual, Type expected, diag::Span span);
  void check_let(const syntax::StmtKind::Let& let);
  void check_const(const syntax::StmtKind::Const& c);
  void check_assign(const syntax::StmtKind::Assign& a, diag::Span span);
  void check_return(const std::optional<syntax::Expr>& value, diag::Span span);
  void check_loop_jump(std::string_view keyword, const std::optional<syntax::Ident>& label, diag::Span span);
  void hoist_functions(std::span<const syntax::Stmt> stmts);
  void push_scope() { scopes_.emplace_back(); }
  void pop_scope() { scopes_.pop_back(); }
  void bind(const std::string& name, Type t, bool mutable_ = false);
  void bind_decl(const std::string& name, Type t, bool mutable_, diag::Span span);
  Scope* scope_binding(std::string_view name);
  std::string owner_of(diag::Span span) const;
  std::string text(diag::Span span) const { return std::string(former.text(span)); }

  std::vector<Scope> scopes_;
  std::vector<TypeEnv> type_envs_;
  std::vector<std::optional<Type>> return_types_;
  std::vector<std::vector<Type>> collected_returns_;
  std::vector<LoopFrame> loops_;
  // Parameter names of each body being checked, innermost last: a top-level
  // declaration of the body must not take one of them.
  std::vector<std::pair<size_t, std::set<std::string, std::less<>>>> body_params_;
  std::optional<TopLevel> top_level_;
  bool value_wanted_ = false;
  bool typed_ = false;
  uint32_t next_rigid_ = 0;
};

}  // namespace quarn::check
