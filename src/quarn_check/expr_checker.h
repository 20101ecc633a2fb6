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
#include <utility>
#include <vector>

#include "quarn_check/bounds.h"
#include "quarn_check/call_gates.h"
#include "quarn_check/coverage.h"
#include "quarn_check/demands.h"
#include "quarn_check/former.h"
#include "quarn_check/gates.h"
#include "quarn_check/name_table.h"
#include "quarn_check/node_log.h"
#include "quarn_check/signatures.h"
#include "quarn_check/type.h"
#include "quarn_check/unify.h"
#include "quarn_check/unit.h"
#include "quarn_diag/suggest.h"
#include "quarn_syntax/ast.h"

namespace quarn::check {

class ImportNames;

// Callable metadata of one name, per scope.
struct FnMeta {
  uint32_t vars = 0;
  uint32_t required = 0;
  std::optional<std::vector<std::string>> names;
  std::vector<bool> defaulted;
  // Per type parameter, the protocols bounding it, in declaration order.
  std::vector<std::vector<std::string>> bounds;
  // The type parameters' names as written, when the declaration is known.
  std::vector<std::string> type_params;
  // Whether a call through the name has bound an argument by name, or
  // left a defaulted parameter out: a `let mut` may then take only a
  // function that allows the same.
  bool named_call = false;
  bool defaults_used = false;
  // Where the checker keeps what the body asks of the types its type
  // parameters stand for (demands.h): settled once the module is checked
  // for a function of the module, copied from the surface for an import.
  uint32_t demand_slot = kNoDemandSlot;
};

// Fills a function's scheme with what its declaration tells (parameter
// names, defaults, type parameters and their bounds), from an `FnMeta` or
// an exported value, which carry the same fields.
template <class Meta>
void describe_callable(Scheme& s, std::vector<std::vector<std::string>>& bounds, const Meta& meta) {
  s.names_known = meta.names.has_value();
  if (meta.names) s.names = *meta.names;
  s.defaults = meta.defaulted;
  s.required = meta.required;
  s.vars = meta.vars;
  bounds = meta.bounds;
}

// The module's top-level runtime names, for the forward-reference check
// (top_level.cpp), with what that check needs once the module's items are
// checked. Names are views into the module's source, which outlives the
// table.
class TopLevel {
 public:
  enum class Kind : uint8_t { Constant, Function, Variable };
  // Interns the top-level names in `names`, which must outlive the table.
  static TopLevel build(std::span<const syntax::Stmt> items, std::string_view source, NameTable& names);
  TopLevel(TopLevel&&) noexcept;
  TopLevel& operator=(TopLevel&&) noexcept;
  ~TopLevel();
  bool is_forward_runtime_name(std::string_view name) const;

  struct Declared {
    size_t item = 0;
    Kind kind = Kind::Constant;
  };
  // The last top-level declaration of a name, if any.
  std::optional<Declared> find(std::string_view name) const;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  explicit TopLevel(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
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
  Type check_block_with(const syntax::Block& b, std::optional<Type> expected);
  // The resolver's records of a function's name and first parameter (the
  // others follow it), kept on the names the typed form logs.
  struct FunctionRecords {
    uint32_t name = resolve::kNoFact;
    uint32_t first_parameter = resolve::kNoFact;
  };
  void check_function(const syntax::FunctionDecl& f, FunctionRecords records);
  // The methods of the `impl` block of statement `node`; a receiver method
  // gets the result its body settles when none is written.
  void check_impl(const syntax::ImplDecl& impl, syntax::NodeId node = syntax::kNoNode);
  // A method taking a bare `self` of the receiver type: the inferred result
  // when none is written.
  std::optional<Type> check_method(Type receiver, const syntax::FunctionDecl& f,
                                   uint32_t first_parameter = resolve::kNoFact);

  // The resolver's node bindings and function entries of the module being
  // checked (see resolve::NodeBinding): empty without the resolver.
  std::span<const resolve::NodeBinding> resolved_bindings;
  std::span<const uint32_t> resolved_functions;
  // The record node `node` keeps for the names it declares, or kNoFact.
  uint32_t declared_by(syntax::NodeId node) const {
    return node < resolved_bindings.size() ? resolved_bindings[node].declaration : resolve::kNoFact;
  }
  // The records of function statement `node`.
  FunctionRecords function_records(syntax::NodeId node) const;
  // The first parameter's record of method `index` of the impl of
  // statement `node`.
  uint32_t method_first_parameter(syntax::NodeId node, size_t index) const;

  // The binding a name resolves to, innermost scope first.
  const Type* lookup(std::string_view name) const;
  std::optional<FnMeta> fn_meta_of(std::string_view name) const;
  // What a callable's body asks of its type arguments (demands.h), settled
  // once the module's items are checked.
  std::vector<uint8_t> demands_of(const FnMeta& meta) const {
    if (meta.demand_slot == kNoDemandSlot) return {};
    auto first = demand_bits_.begin() + meta.demand_slot;
    return std::vector<uint8_t>(first, first + meta.vars);
  }
  // The same, borrowed: valid until the scopes change.
  const FnMeta* fn_meta_ref(std::string_view name) const;
  FnMeta* fn_meta_ref(std::string_view name) {
    return const_cast<FnMeta*>(std::as_const(*this).fn_meta_ref(name));
  }

  void enable_typed_logs() { typed_ = true; }
  void record_typed_node(TypedNodeKind kind, syntax::NodeId node, diag::Span span, Type t);
  // A declared function's or method's name, with its record (or kNoFact).
  void record_typed_declaration(diag::Span span, Type t, uint32_t declaration);
  void record_typed_local(std::string_view name, diag::Span span, Type t, uint32_t declaration);

  // ---- patterns (patterns.cpp): check a pattern against the scrutinee
  // type, declare its names in the innermost scope, and say what it covers.
  // The first form logs the whole pattern; arms, `for` loops and clauses
  // log it themselves.
  Coverage bind_match_pattern_at(const syntax::Pattern& p, Type scrutinee);
  Coverage bind_match_pattern_at_inner(const syntax::Pattern& p, Type scrutinee, bool arm_level);
  // QRN5021 at `span` when the coverage of a match's guard-free arms leaves
  // cases of the scrutinee type out and they can be listed.
  void report_missing_cases(const Coverage& covered, Type scrutinee, diag::Span span);
  // Whether a destructuring pattern that covers `covered` may fail to match
  // a value of type `t`. A `let` says so only of a type fully known; a `for`
  // (`element`) also of a partly open one, where the pattern's shape alone
  // decides.
  bool pattern_refutable(const syntax::Pattern& p, Type t, const Coverage& covered, bool element) const;
  bool tests_option_or_result(const syntax::Pattern& p) const;
  // A fresh rigid type standing for a part of a rigid value.
  Type project(std::string_view name);

  // ---- loops and comprehensions (loops.cpp)
  Type check_for(const syntax::ExprKind::For& f, bool statement_form);
  std::optional<Type> iter_elem(Type t);
  // The index of the loop a `break` or `continue` targets, or none after
  // reporting.
  std::optional<size_t> resolve_loop_target(const std::optional<syntax::Ident>& label, diag::Span span,
                                            std::string_view keyword);
  Type check_comprehension(const syntax::ExprKind::Comprehension& c, std::optional<Type> expected, bool report,
                           diag::Span span);

  // ---- constant rules (const_rules.cpp)
  std::optional<int64_t> const_int(const syntax::Expr& e) const;
  void check_static_dup_map_keys(std::span<const syntax::MapEntry> entries);
  void gate_collection_key(Type t, diag::Span span);
  // Parameter defaults and `const` initializers: a constant shape, folded.
  void check_function_default_const_expr(const syntax::Expr& e);
  // The default of parameter `p` (of type `t`) among the function's
  // `params`: checked against `t`, then against what the engines evaluate.
  void check_parameter_default(const syntax::Param& p, Type t, std::span<const syntax::Param> params);
  // The names a top-level `const` initializer reads.
  void check_module_const_names(const syntax::Expr& e);

  // ---- mutation roots (mutation.cpp)
  void check_mutator_access(const syntax::Expr& receiver, Type receiver_type, diag::Span member);
  void check_mutation_root(const syntax::Expr& receiver);
  Type infer_assign_target(const syntax::StmtKind::Assign& a);

  // ---- protocol bounds (bounds.cpp). `bounds` per type parameter, the
  // solution per type parameter; true when nothing was reported.
  // The way around a missed bound or an order a type parameter lacks, as
  // the tail of their refusals (empty when there is none to name).
  std::string builtin_bound_advice(Type t, std::string_view protocol) const;
  std::string param_order_advice(Type l, Type r) const;
  bool check_protocol_bounds(std::span<const std::vector<std::string>> bounds,
                             std::span<const std::optional<Type>> solution, diag::Span span);
  BoundAnswer type_satisfies_protocol_bound(Type t, std::string_view protocol) const;
  // A generic function (or builtin) used as a value, not called: its
  // quantified variables 0..vars-1 are fixed from the function type
  // expected there. What the expected type leaves open becomes `?`; what it
  // contradicts, and every variable when nothing is expected, becomes an
  // opaque type named after the type parameter, so that the value cannot
  // be called with a value of some type it was never checked against.
  struct GenericValue {
    Type declared;
    uint32_t vars = 0;
    std::span<const std::vector<std::string>> bounds;
    std::span<const std::string> names;
    std::string_view function;
    // What the function's body asks of its type arguments (demands.h).
    uint32_t demand_slot = kNoDemandSlot;
    const std::vector<uint8_t>* demands = nullptr;
  };
  Type instantiate_generic_value(const GenericValue& g, std::optional<Type> expected, diag::Span span);
  // The generic value a name or member expression denotes: none when it
  // is not one, or when it is the whole value of a `let` that keeps the
  // function generic under a new name (`let f = id`).
  // `declared` is the type the name or member has as it stands.
  std::optional<Type> generic_name_value(const syntax::Expr& e, Type declared, std::optional<Type> expected);
  // Whether `e` names a generic function without calling it.
  bool names_generic_value(const syntax::Expr& e) const;

  Former former;
  std::set<std::string, std::less<>> namespaces;
  // The export surface of each namespace import, by local name; borrowed
  // from the unit driver for the module's check.
  std::map<std::string, const ModuleExports*, std::less<>> namespace_surfaces;
  // The module path of each namespace import, by local name.
  std::map<std::string, std::string, std::less<>> namespace_paths;
  // The names imported types take here (import_names.h); null when the
  // checker runs without a unit.
  std::shared_ptr<ImportNames> import_names;
  std::vector<TypedLocal> typed_locals;
  NodeLog typed_nodes;
  // Ids of the rigid projections made so far.
  std::vector<uint32_t> projections;

 private:
  struct Binding {
    Type ty;
    bool mutable_ = false;
    bool constant = false;  // declared by `const`
  };
  // One name declared in one scope. Declarations sit on one stack, each
  // scope's contiguous; `shadowed` is the declaration of the same name it
  // hides (kNoDecl when none), restored when its scope ends. `lambda`
  // indexes `let_lambdas_` when the name is a `let` of a lambda with
  // untyped parameters (kNoLambda otherwise).
  static constexpr uint32_t kNoDecl = UINT32_MAX;
  static constexpr uint32_t kNoLambda = UINT32_MAX;
  struct Declared {
    Binding binding;
    uint32_t name = 0;
    uint32_t scope = 0;
    uint32_t shadowed = kNoDecl;
    uint32_t lambda = kNoLambda;
  };
  enum class Capture : uint8_t { Deferred = 1, Closure = 2, InnerClosure = 3 };
  // When one `defer` or function was checked, on the clock of captured
  // reads: from `opened` to `closed` (UINT32_MAX while it is), and the span
  // of the frame of the same scope it was written in, if any.
  struct CaptureSpan {
    uint32_t opened = 0;
    uint32_t closed = UINT32_MAX;
    uint32_t enclosing = UINT32_MAX;
    Capture kind = Capture::Closure;
  };
  struct Scope {
    // The index in `declared_` of the scope's first declaration.
    uint32_t first = 0;
    // All by name id: the functions whose result is still being inferred,
    // the callable metadata of names, and a name bound from a bare
    // identifier (let g = f): the scope the target was found in and the
    // target's name id.
    IdMap<bool> pending;
    IdMap<FnMeta> fn_metas;
    IdMap<std::pair<size_t, uint32_t>> value_aliases;
    // The times the `defer`s and functions written in this scope were
    // checked (captured.cpp): a later declaration here may not take a name
    // one of them read from further out.
    std::vector<CaptureSpan> capture_spans;
    // The clock of captured reads when the scope opened: reads before it
    // were made outside it.
    uint32_t opened = 0;
    // The block's functions not yet declared that hide a binding from
    // further out, by name id (captured.cpp).
    IdMap<uint8_t> hoisted;
  };
  struct LoopFrame {
    std::vector<Type> break_types;
    std::optional<std::string> label;
    std::optional<Type> expected;
    // How the construct is named when a bare `break` or `continue` is refused.
    const char* description = nullptr;
    bool yields_value = false;
    bool accepts_bare = true;
  };
  Coverage bind_constructor_pattern(const syntax::PatternKind::Constructor& c, const syntax::Pattern& p, Type s);
  Coverage bind_list_pattern(std::span<const syntax::ListPatternElem> elems, const syntax::Pattern& p, Type s);
  Coverage bind_record_pattern(std::span<const syntax::RecordPatternField> fields, const syntax::Pattern& p, Type s);
  Coverage bind_nominal_record_pattern(const syntax::PatternKind::NominalRecord& r, const syntax::Pattern& p, Type s);
  Coverage bind_or_pattern(std::span<const syntax::Pattern> alts, Type s, bool arm_level);
  Coverage bind_sub_pattern(const syntax::Pattern& p, Type s);
  void bind_for_pattern(const syntax::Pattern& p, const syntax::Expr& iter);

  Type check_block(const syntax::Block& b, bool value_wanted, std::optional<Type> expected,
                   std::optional<Type> lambda_result = std::nullopt);
  struct BoundParams {
    std::vector<Type> params;
    std::optional<Type> rest;
    std::vector<std::string_view> names;  // views of the module's source
  };
  // `first_parameter` is the record of `f`'s first parameter (not `first`'s).
  BoundParams check_params(const syntax::FunctionDecl& f, size_t first, const TypeEnv& env, BoundParams out,
                           uint32_t first_parameter);
  struct BodyOutcome {
    std::vector<Type> returns;
    bool recursive = false;
  };
  BodyOutcome check_body(const syntax::Block& body, std::optional<Type> declared,
                         std::vector<std::string_view> params);
  Type returned_type(std::vector<Type> returns, diag::Span name);
  Type infer_inner(const syntax::Expr& e, std::optional<Type> expected = std::nullopt);
  Type infer_ident(const syntax::Expr& e, std::optional<Type> expected, bool value_wanted);
  Type infer_string(const syntax::StringLit& s);
  Type infer_unary(const syntax::ExprKind::Unary& u, const syntax::Expr& e);
  Type infer_binary(const syntax::ExprKind::Binary& b, const syntax::Expr& e);
  Type binary_type(syntax::BinaryOp op, Type l, Type r, diag::Span span);
  std::optional<int64_t> const_fold(const syntax::Expr& e);
  void expect(Type actual, Type expected, diag::Span span);
  // The same against an expected type whose inference variables are still
  // open: what is known of it must fit, as no binding could make it fit
  // later.
  void expect_open(Type actual, Type open, diag::Span span);
  void check_let(const syntax::StmtKind::Let& let);
  void check_record_defaults(const syntax::RecordDecl& rec);
  void check_const(const syntax::StmtKind::Const& c, syntax::NodeId node);
  void check_assign(const syntax::StmtKind::Assign& a, diag::Span span);
  void check_return(const std::optional<syntax::Expr>& value, diag::Span span);
  void check_loop_jump(std::string_view keyword, const std::optional<syntax::Ident>& label, diag::Span span);
  void hoist_functions(std::span<const syntax::Stmt> stmts);
  // The forward-reference check of a statement list (top_level.cpp), run
  // once the list is checked: a block's, or the module's with its table.
  void check_init_order(std::span<const syntax::Stmt> items, TopLevel* module = nullptr);
  void push_scope();
  void pop_scope();
  void bind(std::string_view name, Type t, bool mutable_ = false);
  void bind_id(uint32_t id, Type t, bool mutable_);
  void bind_decl(const std::string& name, Type t, bool mutable_, diag::Span span);
  // The id of a name, interned on first sight; the second form answers
  // kNoDecl for a name never declared.
  uint32_t name_id(std::string_view name);
  uint32_t known_name_id(std::string_view name) const;
  // The innermost declaration of a name; the one of an id seen from scope
  // `scope` (declared there or further out). Null when there is none.
  const Declared* innermost(std::string_view name) const;
  Declared* visible_from(uint32_t id, size_t scope);
  // The declarations of scope `i`, as indexes into `declared_`.
  std::pair<uint32_t, uint32_t> scope_range(size_t i) const;
  const Binding* binding_of(std::string_view name) const;
  const FnMeta* fn_meta_at(const Declared& d) const;
  FnMeta* fn_meta_at(const Declared& d) { return const_cast<FnMeta*>(std::as_const(*this).fn_meta_at(d)); }
  std::string owner_of(diag::Span span) const;
  std::string text(diag::Span span) const { return std::string(former.text(span)); }

  // ---- collection and record literals (literals.cpp)
  Type fresh_var();
  // The element type a spread contributes: none when the operand cannot be
  // spread, an empty one when its element type is undetermined.
  std::optional<std::optional<Type>> spread_elem(Type t);
  std::optional<Type> spread_operand(const syntax::Expr& operand);
  // Reports an empty collection literal whose expected type holds no
  // collection of its kind (`let n: int = []`); whether it did (the literal
  // is then typed `?`, so the comparison after it reports nothing more).
  bool empty_literal_misfits(std::optional<Type> expected, CtorKind kind, std::string_view found, diag::Span span);
  Type infer_array(std::span<const syntax::ArrayElement> elems, std::optional<Type> expected, bool value_wanted,
                   diag::Span span);
  Type check_array(std::span<const syntax::ArrayElement> elems, Type expected, const syntax::Expr& e);
  Type infer_set(std::span<const syntax::Expr> elems, std::optional<Type> expected, bool value_wanted,
                 diag::Span span);
  Type infer_map(std::span<const syntax::MapEntry> entries, std::optional<Type> expected, bool value_wanted,
                 diag::Span span);
  Type record_literal_type(std::span<const syntax::FieldInit> fields, std::optional<Type> target);
  Type open_record_literal_type(std::span<const syntax::FieldInit> fields, Type target);
  std::optional<Type> pick_record_member(std::span<const syntax::FieldInit> fields, Type u);
  Type check_record_literal(std::span<const syntax::FieldInit> fields, Type expected, const syntax::Expr& e);
  Type infer_record_update(const syntax::ExprKind::RecordUpdate& u, const syntax::Expr& e,
                           std::optional<Type> expected);
  Type nominal_construct(const std::string& name, const syntax::ExprKind::RecordUpdate& u,
                         std::optional<Type> expected, diag::Span span);

  // ---- member, index and optional access (members_access.cpp)
  Type infer_member(const syntax::ExprKind::Member& m, const syntax::Expr& e, std::optional<Type> expected);
  Type member_type(Type receiver, diag::Span member, diag::Span span);
  Type static_member_value(std::string_view ns, const syntax::Ident& member, const Scheme& s,
                           std::optional<Type> expected);
  bool report_no_static_member(std::string_view ns, diag::Span member);
  std::optional<Type> project_member(Type receiver, std::string_view member);
  // `alternatives`, when given, receives the member's type in each
  // alternative.
  Type union_member(Type u, std::string_view member, diag::Span span, std::vector<Type>* alternatives = nullptr);
  Type infer_index(const syntax::ExprKind::Index& x, const syntax::Expr& e);
  Type check_binder_body(const syntax::Block& body);
  Type infer_optional_access(const syntax::ExprKind::OptionalAccess& a, const syntax::Expr& e);
  Type optional_member(Type object, const syntax::ExprKind::OptionalAccess& a, diag::Span span);
  // The type `a` gives when the member (or the call's result) is `member`;
  // `call` is how the message writes the call's arguments.
  Type optional_result(Type object, Type member, const syntax::ExprKind::OptionalAccess& a, std::string_view call,
                       diag::Span span, bool reported);

  // ---- control flow and lambdas (control_flow.cpp)
  Type infer_if(const syntax::ExprKind::If& i, const syntax::Expr& e, std::optional<Type> expected,
                bool value_wanted);
  Type infer_loop(const syntax::ExprKind::Loop& l, const syntax::Expr& e, std::optional<Type> expected,
                  bool value_wanted);
  void check_break(const std::optional<syntax::Ident>& label, const std::optional<syntax::Expr>& value,
                   diag::Span span);
  Type infer_try(const syntax::Expr& operand, const syntax::Expr& e);
  // Exits out of a `concurrent` arm or a `defer` (control_flow.cpp).
  enum class Exit : uint8_t { Return, Try, Break, Continue };
  // Reports an exit that would leave the innermost such construct of the
  // current body; `loop` is the index of a `break`'s or `continue`'s target.
  bool exit_leaves_construct(Exit exit, std::optional<size_t> loop, diag::Span span);
  void check_defer(const syntax::Expr& deferred);
  // The `?` exits of the inferred body at `depth` of `return_types_` join
  // its `returns` when they are all `Result`s; otherwise the first `?` is
  // reported. `owner` names the body in the message.
  void settle_try_exits(size_t depth, std::vector<Type>& returns, std::string_view owner);
  Type infer_range(const syntax::ExprKind::Range& r);
  Type lambda_body_type(const syntax::Expr& body, std::optional<Type> expected_result = std::nullopt);
  Type nested_lambda_type(const syntax::Expr& body, std::optional<Type> expected_result);
  Type lambda_type(const syntax::ExprKind::Lambda& l, std::span<const Type> given, syntax::NodeId node,
                   std::optional<Type> expected_result = std::nullopt);
  Type check_lambda(const syntax::ExprKind::Lambda& l, Type expected, const syntax::Expr& e);
  std::span<const Type> expected_parameters(const syntax::ExprKind::Lambda& l, Type expected, diag::Span span);
  static bool miscounts(const syntax::ExprKind::Lambda& l, Type expected);
  Type infer_compose(const syntax::ExprKind::Compose& c, std::optional<Type> expected);
  Type infer_concurrent(const syntax::ExprKind::Concurrent& c, std::optional<Type> expected);

  // ---- match expressions (match.cpp)
  Type check_match(const syntax::ExprKind::Match& m, std::optional<Type> expected, diag::Span span,
                   bool value_wanted);

  // ---- calls (calls.cpp, apply.cpp, call_bounds.cpp)
  // The signature of one call, whatever its callee.
  struct CallSignature {
    // A builtin's shared scheme, or one built for this call.
    const Scheme* shared = nullptr;
    std::unique_ptr<Scheme> owned;
    const Scheme& scheme() const { return shared ? *shared : *owned; }
    std::vector<std::vector<std::string>> bounds;
    // What the callee's body asks of its type arguments: its slot, or the
    // demands of a namespace member's surface.
    uint32_t demand_slot = kNoDemandSlot;
    const std::vector<uint8_t>* demands = nullptr;
    bool iter_first = false;
    bool is_print = false;
    // The check run once the signature is applied (call_gates.cpp).
    CallGate gate;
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
                  bool value_wanted, std::optional<Type> piped = std::nullopt);
  Type call_ident(const CallSite& site);
  Type call_member(const CallSite& site, const syntax::ExprKind::Member& m);
  // `decl` indexes the callee's declaration in `declared_`.
  Type call_local(const CallSite& site, uint32_t decl);
  Type no_signature_call(const CallSite& site);
  void infer_call_args(std::span<const syntax::CallArg> args);
  Type apply_signature(const CallSignature& sig, const CallSite& site);
  ApplyOutcome apply_scheme_result(const Scheme& scheme, bool iter_first, const CallSite& site, bool is_print);
  void seed_iterable_elem(Slots& bindings, Type elem, diag::Span span);
  void seed_from_iterable(Slots& bindings, Type iterable, diag::Span span, bool& unknown);
  void form_type_args(std::span<const syntax::Type> type_args, Slots& bindings);
  void local_signature(CallSignature& sig, Type fn, const FnMeta* meta);
  void report_not_callable(Type t, diag::Span span);
  void report_unbound_callee(std::string_view name, diag::Span span);
  void report_unbound_name(const std::string& name, diag::Span span);
  std::optional<Type> iter_elem(Type t) const;
  void report_type_args(size_t count, diag::Span span);
  void mark_recursion(uint32_t name);
  std::optional<FnMeta> held_callable_meta(const syntax::Expr& value);
  void reassign_callable(const std::string& name, const syntax::Expr& value);
  void propagate_fn_meta(const syntax::Expr& value, const std::string& name, Type ty);
  Type instantiate_value(const Scheme& scheme, std::optional<Type> expected, diag::Span span, bool value_wanted);

  // ---- construction and namespace members (construction.cpp)
  // `called` is false for a variant named without a call (`Color.Red`).
  Type enum_construct(std::string_view name, diag::Span variant, std::span<const syntax::CallArg> args,
                      diag::Span span, std::optional<Type> expected, bool called = true);
  // The type arguments of a generic declaration's construction found from
  // its values: per type parameter the argument fixed so far, what the
  // values are checked against meanwhile, and whether the expected type
  // leaves it to an enclosing application.
  struct ConstructionArgs {
    Slots fixed;
    std::vector<Type> now;
    std::vector<uint8_t> callers;
    size_t diagnostics = 0;
  };
  ConstructionArgs construction_args(size_t params, std::optional<Type> expected);
  // Checks one value against its member type (of the declaration's
  // template) and fixes what it shows.
  Type construct_part(ConstructionArgs& c, Type member, const syntax::Expr& value);
  // The instance built, or `?` when a type argument stays open (reported
  // unless an error came first), `shown` naming the construction and
  // `fixers` what could have fixed it.
  Type constructed_instance(const ConstructionArgs& c, Type named, std::string_view shown, std::string_view fixers,
                            diag::Span span);
  bool namespace_only_nominal(std::string_view name, diag::Span at);
  void report_constructor_value(std::string_view what, std::string_view constructor, size_t arity, diag::Span at);
  bool constructor_value(std::string_view name, diag::Span at);
  Type newtype_construct(const CallSite& site, std::string_view name);
  Type namespace_member(std::string_view ns, diag::Span member);
  // The type of a member of the module bound as `ns`, in this module's names.
  Type imported_type(std::string_view ns, Type t, const ModuleExports& surface);
  Type call_namespace_member(const CallSite& site, std::string_view ns, diag::Span member);
  std::string unbound_callee_hint(std::string_view name) const;

  // ---- method calls on values and on rigid receivers (method_calls.cpp)
  Type call_method(const CallSite& site, const syntax::ExprKind::Member& m);
  Type apply_scheme(const Scheme& scheme, const CallSite& site);
  Type optional_call(const CallSite& site, const syntax::ExprKind::OptionalAccess& a);
  bool report_hidden_method(Type r, std::string_view name, diag::Span at);
  bool report_method_value(Type r, std::string_view name, diag::Span at);
  std::optional<Type> project_call(Type receiver, std::string_view method, const CallSite& site, diag::Span at);
  // `object`: the receiver expression whose root a mutator needs mutable.
  std::optional<Type> union_call(Type u, std::string_view method, const CallSite& site, diag::Span at,
                                 const syntax::Expr* object);
  // QRN5006: the alternative `alternative` of the union `u` lacks `name`.
  void report_missing_alternative(Type u, Type alternative, std::string_view name, diag::Span at);
  void drop_repeated_diagnostics(size_t since, size_t from);

  // ---- calls of lambdas with untyped parameters (lambda_calls.cpp). Such
  // a parameter takes any argument while the lambda's body is checked, so a
  // direct call of the `let` that binds it (or a pipe into it) checks the
  // body again with the call's argument types, in the scope the lambda was
  // made in. Nothing of that check is kept but its first error, reported at
  // the call.
  // A call's refusal (its primary span set at each call), and the fault in
  // the body it comes from, which a call of the lambda in another such body
  // tells in turn.
  struct LambdaFault {
    diag::Diagnostic report;
    std::string cause;
  };
  struct LetLambda {
    const syntax::ExprKind::Lambda* lambda = nullptr;
    // `declared_.size()` and `type_envs_.size()` when the lambda was checked:
    // a name its body reads again must resolve below the first.
    uint32_t env_end = 0;
    uint32_t type_env = 0;
    // The parameter types it has been checked with, and what each gave.
    struct Settled {
      std::vector<Type> params;
      std::optional<LambdaFault> fault;
    };
    std::vector<Settled> settled;
  };
  std::vector<LetLambda> let_lambdas_;
  // The diagnostics such refusals are, by index, with their causes.
  std::vector<std::pair<size_t, std::string>> lambda_fault_causes_;
  // Where the application being started keeps each parameter's argument
  // type, if anywhere (only the outermost application of a call does).
  std::vector<Type>* arg_types_out_ = nullptr;
  // Set for the next application only: a key gate waits on its result, so
  // a result left unjudged because an argument is known only in part gives
  // the gate, in `gate_shape_`, the shape the members of the arguments'
  // unions make it.
  bool gate_shape_wanted_ = false;
  std::optional<Type> gate_shape_;
  // While a body is checked again: the declarations it may not see (made
  // after the lambda), and whether a lookup met one.
  std::pair<uint32_t, uint32_t> recheck_window_{0, 0};
  mutable bool recheck_escaped_ = false;
  uint32_t recheck_depth_ = 0;
  // After `check_let` bound `id` to `value`, checked with `env_end`
  // declarations in scope and `diagnostics_before` diagnostics before it.
  void note_let_lambda(const syntax::Expr& value, uint32_t env_end, size_t diagnostics_before, uint32_t id);
  // The lambda record of a callee's declaration, or kNoLambda.
  uint32_t lambda_of(uint32_t decl) const {
    const Declared& d = declared_[decl];
    return d.binding.mutable_ ? kNoLambda : d.lambda;
  }
  // A call of lambda record `index` (of type `fn`) with argument types
  // `args` (`?` where unknown), named `name`, at `call`.
  void check_lambda_call(uint32_t index, Type fn, std::span<const Type> args, diag::Span call,
                         std::string_view name);
  // The first error of the lambda's body checked with `params`, if any;
  // none, and `escaped` set, when the body reads a name declared after the
  // lambda.
  std::optional<LambdaFault> recheck_lambda_body(const LetLambda& rec, std::span<const Type> params, bool* escaped);
  LambdaFault lambda_fault(uint32_t index, std::string_view name, std::span<const Type> params,
                           std::span<const size_t> untyped, LambdaFault found);
  // The call of a lambda record, for a pipe whose stage is the bare name.
  void check_piped_lambda(const syntax::Expr& stage, Type fn, Type piped, diag::Span call);

  // ---- pipes (pipes.cpp)
  Type infer_pipe(const syntax::ExprKind::Pipe& p, const syntax::Expr& e, std::optional<Type> expected);
  Type pipe_apply(Type piped, Type stage, diag::Span span);
  // ---- builtin call gates (call_gates.cpp) and protocol calls (protocol_calls.cpp)
  void run_call_gate(const CallGate& gate, const Slots& bindings, Type result, const CallSite& site);
  void json_encode_gate(const CallGate& gate, const Slots& bindings, const CallSite& site);
  void json_decode_gate(const CallGate& gate, const CallSite& site);
  Type protocol_call(std::string_view protocol, diag::Span method, std::span<const syntax::CallArg> args,
                     diag::Span span);

  std::vector<Scope> scopes_;
  std::vector<Declared> declared_;
  // Every name met, with its innermost declaration (kNoDecl when out of
  // scope), so that a lookup is one probe whatever the nesting depth.
  NameTable names_;
  uint32_t& innermost_of(uint32_t id) { return names_.innermost(id); }
  uint32_t innermost_of(uint32_t id) const { return names_.innermost(id); }
  std::string_view name_text(uint32_t id) const { return names_.text(id); }
  // The names of `declared_` for did-you-mean searches, brought up to date
  // when one is asked for: the index holds the names of the entries
  // `suggest_ids_` lists, of which the first `suggest_valid_` are still the
  // first entries of `declared_` (a scope's end lowers it). A miss thus
  // costs the declarations made since the last one, not all of them.
  const diag::SuggestionIndex& names_in_scope() const;
  mutable diag::SuggestionIndex suggest_index_;
  mutable std::vector<uint32_t> suggest_ids_;
  mutable size_t suggest_valid_ = 0;
  // Schemes of finished local calls, kept for their capacity.
  std::vector<std::unique_ptr<Scheme>> spare_schemes_;
  // Per record construction under way, innermost last, whether each field
  // of the record has been given yet.
  std::vector<uint8_t> given_fields_;
  // The last builtin receiver method read as a value (`d.round`), with
  // what its signature tells a call of it, for the binding it may go to.
  std::optional<std::pair<const syntax::Expr*, FnMeta>> held_method_;
  // Above zero while a record field's default is checked: namespace members
  // then include the namespace's private values.
  uint32_t default_depth_ = 0;
  std::vector<TypeEnv> type_envs_;
  std::vector<std::optional<Type>> return_types_;
  std::vector<std::vector<Type>> collected_returns_;
  // The `?` exits of bodies whose result is inferred, innermost last: the
  // depth of `return_types_` they return from, the `Result` they return and
  // where they are written.
  struct TryExit {
    size_t depth;
    Type returned;
    diag::Span span;
  };
  std::vector<TryExit> try_exits_;
  // The constructs whose code runs apart from the code around it, innermost
  // last: the depths of `return_types_` and `loops_` they were entered at.
  struct ExitBarrier {
    bool deferred;
    size_t returns;
    size_t loops;
  };
  std::vector<ExitBarrier> barriers_;
  std::vector<LoopFrame> loops_;
  // Per enclosing generic function, the protocols bounding its rigid
  // type parameters by id.
  BoundFrames bounds_;
  // Parameter names of each body being checked, innermost last: a top-level
  // declaration of the body must not take one of them.
  std::vector<std::pair<size_t, std::vector<std::string_view>>> body_params_;
  std::optional<TopLevel> top_level_;
  // By name id, what the statement list whose order is being checked
  // declares under the name (top_level.cpp); reset after each list.
  std::vector<int32_t> init_order_slots_;
  // The line starts of the source, for the lines those lists' messages
  // name (top_level.cpp); made at the first such message.
  std::vector<uint32_t> init_order_lines_;
  // The module's records whose field defaults are checked after its items.
  std::vector<const syntax::RecordDecl*> deferred_records_;
  // Whether each value a selected import binds is a `const` of its module,
  // by local name.
  std::map<std::string, bool, std::less<>> imported_constants_;
  bool value_wanted_ = false;
  // Set while a body whose result is inferred is checked: a type not known
  // yet may stay an inference variable there.
  bool deferred_inference_ = false;
  // Whether every path through an expression (or block) ends in `return`.
  // Answers are kept per node: nested arms each ask about the arms inside
  // them, and remembering makes that one walk in all.
  bool arm_diverges(const syntax::Expr& e);
  bool block_diverges(const syntax::Block& b);
  bool statement_diverges(const syntax::Stmt& s);
  // A body with a declared result that can run to its end past its last
  // statement gives `()` there: refused unless `()` is such a result.
  void check_statement_end(const syntax::Block& body, Type declared);
  std::unordered_map<const syntax::Expr*, bool> diverges_;
  // Set when a call reaches a function whose result is still being inferred.
  bool recursion_seen_ = false;
  uint32_t next_var_ = 0;
  // Spans of callees reported unbound, so that the forward-reference pass
  // does not report the same use again.
  std::set<std::pair<uint32_t, uint32_t>> unbound_callees_;
  bool typed_ = false;
  uint32_t next_rigid_ = 0;
  // The type `_` stands for inside the arguments of the pipe stage being
  // checked.
  std::optional<Type> placeholder_;
  // The identifier or namespace member that is the whole value of the
  // `let` being checked: a generic function stays generic under that name.
  const syntax::Expr* generic_alias_ = nullptr;
  // The names the `let`s being checked declare, innermost last: a value
  // that names its own `let` (a lambda calling itself) gets a message that
  // says so.
  struct Declaring {
    diag::Span name;
    bool lambda = false;  // its value is a lambda
  };
  std::vector<Declaring> declaring_;
  const Declaring* declaring(std::string_view name) const;
  // What an unbound read of such a name is told, or nothing.
  std::string own_let_message(std::string_view name) const;
  // Receiver methods whose bodies have been checked, by type and name.
  std::set<MethodKey> settled_methods_;
  // Above zero while the JSON encode gate looks at its argument again.
  uint32_t gate_replays_ = 0;
  // The target of the assignment being checked, and what each alternative
  // of a union it writes into holds there: a value assigned into a union
  // must fit every alternative, or an `Array<int>` could take a string.
  const syntax::Expr* assign_target_ = nullptr;
  std::vector<Type> assign_alternatives_;
  // Calls on unions being applied per alternative, innermost last; past
  // the depth a nested one gets no signature (each level multiplies the
  // work by the alternatives).
  static constexpr uint32_t kUnionCallDepth = 6;
  uint32_t union_calls_ = 0;

  // ---- captured names (captured.cpp). A `defer` runs when its block ends
  // and a function whenever it is called; both read their names then, so a
  // later declaration of their block that takes a name they read from
  // further out would change what they read. Each `defer` and function
  // written below the module scope opens a frame while it is checked, and
  // the scope it is written in records when; each read of a name further
  // out is kept with its time and with the scope the innermost function
  // around it is written in, so a declaration asks only whether a read of
  // its name fell into one of its scope's spans, or into a function made in
  // a block inside its scope, which may outlive that block. Nothing is
  // copied from frame to frame: a read costs the same at any depth of
  // nesting.
  struct CaptureFrame {
    uint32_t scope = 0;
    uint32_t span = 0;  // its index in the scope's `capture_spans`
    // The scope the innermost function frame at or around this one is
    // written in (0: there is none, only `defer`s).
    uint32_t closure_scope = 0;
  };
  // One read inside a frame: when, the scope its name resolved to (0: to no
  // binding), the `closure_scope` of the innermost frame, and the read of the
  // same name before it.
  struct CapturedRead {
    uint32_t time = 0;
    uint32_t at = 0;
    uint32_t closure = 0;
    uint32_t previous = UINT32_MAX;
  };
  uint32_t capture_clock_ = 0;
  std::vector<CapturedRead> captured_reads_;
  std::vector<uint32_t> last_captured_read_;  // by name id
  class CaptureGuard {
   public:
    CaptureGuard(ExprChecker& checker, Capture kind);
    ~CaptureGuard();
    CaptureGuard(const CaptureGuard&) = delete;
    CaptureGuard& operator=(const CaptureGuard&) = delete;

   private:
    ExprChecker& checker_;
    bool open_ = false;
  };
  std::vector<CaptureFrame> capture_frames_;
  // A read of `name`, which resolved to `resolved` (null: to no binding).
  void note_read(std::string_view name, const Declared* resolved) {
    if (!capture_frames_.empty()) note_captured(name, resolved);
  }
  void note_captured(std::string_view name, const Declared* resolved);
  // A block's function is bound from the block's start but runs its
  // statement later: until then a read of its name finds the binding from
  // further out. Such a function that hides one is held in its scope's
  // `hoisted` until its statement, and a read by a function or `defer`
  // made before that marks it for the statement to report.
  enum class Hoisted : uint8_t { Pending = 1, ReadByFunction = 2, ReadByDefer = 3 };
  void hold_hoisted(uint32_t id) { scopes_.back().hoisted.put(id, static_cast<uint8_t>(Hoisted::Pending)); }
  void note_early_read(std::string_view name, uint32_t at);
  void settle_hoisted(const syntax::FunctionDecl& f);
  // QRN5008 when a declaration of `id` in the innermost scope takes a name
  // read there by a `defer` or a function.
  void check_captured_shadow(uint32_t id, std::string_view name, diag::Span span);

  // ---- demands of generic bodies on their type arguments (demands.cpp)
  // What the gates asked of a rigid type parameter while the bodies were
  // checked, by parameter id (demand bits).
  std::vector<uint8_t> param_demands_;
  // Per rigid id of a generic function's type parameter: its slot and
  // position (kNoDemandSlot for every other rigid id).
  std::vector<std::pair<uint32_t, uint32_t>> rigid_slots_;
  // Per generic function of this module, per type parameter: its demands,
  // one after the other; a function's slot is where its own begin.
  std::vector<uint8_t> demand_bits_;
  // A call of a generic function whose type arguments could fail what its
  // body asks: those arguments (by position) sit in `instantiation_args_`
  // from `first` on; a simple type (a primitive or a literal) can do
  // anything asked and is not kept.
  struct Instantiation {
    uint32_t slot = kNoDemandSlot;
    const std::vector<uint8_t>* demands = nullptr;  // when there is no slot
    uint32_t first = 0;
    uint32_t count = 0;
    diag::Span span;
    diag::Span callee;
  };
  std::vector<Instantiation> instantiations_;
  std::vector<std::pair<uint32_t, Type>> instantiation_args_;
  // The gate's answer for `t`, noting what it asks of the rigid type
  // parameters it meets as demands of theirs.
  bool comparable_noting(Type t);
  std::optional<KeyRefusal> key_refusal_noting(Type t);
  void note_param_demands(std::span<const uint32_t> params, uint8_t demand);
  uint32_t new_demand_slot(size_t params);
  void own_rigid(uint32_t rigid_id, uint32_t slot, uint32_t position);
  void queue_instantiation(const CallSignature& sig, const Slots& bindings, const CallSite& site);
  void queue_instantiation(uint32_t slot, const std::vector<uint8_t>* demands, const Slots& bindings,
                           diag::Span span, diag::Span callee);
  // Once the module is checked: what each generic function asks of its
  // type arguments, through the calls it makes too, and the calls that give
  // a type that does not allow it (QRN5007).
  void settle_instantiations();
};

// The expression a value is, through parentheses and blocks of a tail alone:
// the name `let g = (f)` binds again.
const syntax::Expr& aliased_value(const syntax::Expr& value);
// Whether a value holds a lambda whose parameters take their types from
// what the value is checked against: directly, or as a field or element of
// a literal a few levels down, the payload of `Some`, `Ok` or `Err`, or the
// lambda a lambda makes. Such a value is checked once the other
// arguments of a call (or values of a construction) have fixed what they can.
bool needs_parameter_types(const syntax::Expr& e, const Former& former, int depth = 3);
// A type as a message shows it: its display form in backticks, or in words
// for what stands for a part of a value of a type parameter (with what to
// write instead when `advise`).
std::string shown_in_message(Type t, bool advise = true);
// What a message adds when `a` or `b` holds a type parameter of a generic
// function used as a value without a function type: empty when neither does.
std::string unfixed_generic_note(Type a, Type b);
// A decimal signed 64-bit integer written exactly as `text` (an optional
// sign, then digits only); none when it does not fit.
std::optional<int64_t> read_decimal_i64(std::string_view text);
// A structural record of the fields, sorted by name (stable, bytewise);
// repeated names are kept.
Type sorted_record(std::vector<std::pair<std::string_view, Type>>& fields);
// The type of the field `name` of a structural record (the first of equal
// names), by binary search on its sorted names.
std::optional<Type> record_field(Type rec, std::string_view name);
// What a builtin's signature tells a call of it held as a value.
FnMeta meta_of_scheme(const Scheme& s);
// A scheme from a function type alone: no names, no defaults, no variables.
std::unique_ptr<Scheme> scheme_of_fn(Type f);
// Whether a receiver has a member of that name, when its type alone tells.
enum class HasMember : uint8_t { No, Yes, Undecided };
HasMember receiver_has_member(Type t, std::string_view name);
// Whether an expression has the constant shape parameter defaults and
// `const` initializers need.
bool function_default_const_shape(const syntax::Expr& e);
// The type a typed pattern `x: T` binds against a scrutinee of type `s`.
Type narrow_type(Type s, Type t);

}  // namespace quarn::check
