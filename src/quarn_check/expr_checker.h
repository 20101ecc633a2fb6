// The per-module state of statement and expression checking: the module's
// `Former` (and through it the module's one diagnostic list), the scope
// stacks of bindings, the return and loop stacks, the one-shot
// `value_wanted` flag and the optional typed logs.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quarn_check/former.h"
#include "quarn_check/signatures.h"
#include "quarn_check/type.h"
#include "quarn_check/unify.h"
#include "quarn_check/unit.h"
#include "quarn_syntax/ast.h"

namespace quarn::check {

// Callable metadata of one name, per scope.
struct FnMeta {
  uint32_t vars = 0;
  uint32_t required = 0;
  std::optional<std::vector<std::string>> names;
  std::vector<bool> defaulted;
  // The protocol names bounding each type parameter.
  std::vector<std::vector<std::string>> bounds;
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
  // The same, borrowed: valid until the scopes change.
  const FnMeta* fn_meta_ref(std::string_view name) const;

  void enable_typed_logs() { typed_ = true; }
  void record_typed_node(TypedNodeKind kind, diag::Span span, Type t);
  void record_typed_local(std::string_view name, diag::Span span, Type t);

  // Marks a construct this build cannot check yet; the first one is kept.
  void unsupported(std::string_view construct);

  Former former;
  std::set<std::string, std::less<>> namespaces;
  std::optional<std::string> first_unsupported;
  std::vector<TypedLocal> typed_locals;
  std::vector<TypedNode> typed_nodes;

 private:
  struct Binding {
    Type ty;
    bool mutable_ = false;
  };
  struct Scope {
    std::unordered_map<std::string, Binding> names;
    std::set<std::string, std::less<>> pending;
    std::unordered_map<std::string, FnMeta> fn_metas;
    // A name bound from a bare identifier (let g = f): the scope the target
    // was found in and the target's name.
    std::unordered_map<std::string, std::pair<size_t, std::string>> value_aliases;
  };
  struct LoopFrame {
    bool takes_values = false;
  };

  Type infer_inner(const syntax::Expr& e, std::optional<Type> expected = std::nullopt);
  Type infer_ident(const syntax::Expr& e, std::optional<Type> expected, bool value_wanted);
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

  // ---- calls (calls.cpp, apply.cpp, call_bounds.cpp)
  // The signature of one call, whatever its callee.
  struct CallSignature {
    // A builtin's shared scheme, or one built for this call.
    const Scheme* shared = nullptr;
    std::unique_ptr<Scheme> owned;
    const Scheme& scheme() const { return shared ? *shared : *owned; }
    std::vector<std::vector<std::string>> bounds;
    bool iter_first = false;
    bool is_print = false;
  };
  struct ApplyOutcome {
    Slots bindings;
    Type result;
  };
  struct CallSite {
    const syntax::Expr& callee;
    std::span<const syntax::CallArg> args;
    std::span<const syntax::Type> type_args;
    std::optional<Type> expected;
    diag::Span span;
    bool value_wanted = false;
    std::optional<Type> piped;
  };
  Type infer_call(const syntax::ExprKind::Call& call, const syntax::Expr& e, std::optional<Type> expected,
                  bool value_wanted);
  Type call_ident(const CallSite& site);
  Type call_member(const CallSite& site, const syntax::ExprKind::Member& m);
  Type call_local(const CallSite& site, std::string_view name);
  Type call_interim(const CallSite& site);
  Type no_signature_call(const CallSite& site);
  void infer_call_args(std::span<const syntax::CallArg> args);
  Type apply_signature(const CallSignature& sig, const CallSite& site);
  ApplyOutcome apply_scheme_result(const Scheme& scheme, bool iter_first, const CallSite& site, bool is_print);
  void seed_iterable_elem(Slots& bindings, Type elem, diag::Span span);
  void seed_from_iterable(Slots& bindings, Type iterable, diag::Span span, bool& unknown);
  void form_type_args(std::span<const syntax::Type> type_args, Slots& bindings);
  void local_signature(CallSignature& sig, Type fn, std::string_view name);
  void report_not_callable(Type t, diag::Span span);
  void report_unbound_callee(std::string_view name, diag::Span span);
  std::optional<Type> iter_elem(Type t) const;
  void report_type_args(size_t count, diag::Span span);
  void mark_recursion(std::string_view name);
  void propagate_fn_meta(const syntax::Expr& value, const std::string& name);
  Type instantiate_value(const Scheme& scheme, std::optional<Type> expected, diag::Span span, bool value_wanted);
  bool call_bounds_hold(const std::vector<std::vector<std::string>>& bounds, const Slots& bindings,
                        diag::Span span);
  std::string unbound_callee_hint(std::string_view name) const;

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
  // Set while a body whose result is inferred is checked: a type not known
  // yet may stay an inference variable there.
  bool deferred_inference_ = false;
  // Set when a call reaches a function whose result is still being inferred.
  bool recursion_seen_ = false;
  uint32_t next_var_ = 0;
  // Spans of callees reported unbound, so that the forward-reference pass
  // does not report the same use again.
  std::set<std::pair<uint32_t, uint32_t>> unbound_callees_;
  bool typed_ = false;
  uint32_t next_rigid_ = 0;
  struct NodeKey {
    uint8_t kind;
    uint32_t file, lo, hi;
    bool operator==(const NodeKey&) const = default;
  };
  struct NodeKeyHash {
    size_t operator()(const NodeKey& k) const {
      return ((size_t{k.kind} * 1000003u ^ k.file) * 1000003u ^ k.lo) * 1000003u ^ k.hi;
    }
  };
  std::unordered_map<NodeKey, size_t, NodeKeyHash> node_index_;
};

}  // namespace quarn::check
