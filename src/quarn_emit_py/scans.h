// Read-only questions the Python emitter asks about code before it writes
// Python whose shape depends on the answer: which names a pattern or a
// statement binds, does code hold a `?`, which outer variables does a nested
// Python function rebind (so that it declares them `nonlocal`), which outer
// mutable variables does code change, and does an expression call a function
// that must run cooperatively. None of them writes program text except
// `emit_nonlocal_declarations`, and none changes the context.
//
// The walks share one order of children (scans.cpp): source order, lambdas
// and nested function bodies not entered, patterns and types holding no code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn_emit_py/context.h"
#include "quarn_emit_py/text.h"
#include "quarn_syntax/ast.h"

namespace quarn::emit_py {

// ---- names bound by patterns and statements
// Every name a pattern binds: all alternatives of an or-pattern, a record
// field without a sub-pattern binds its own name, a list rest its name.
void collect_pattern_binding_names(const syntax::Pattern& p, const Ctx& ctx, TextSet& names);
// The names a statement binds where it stands: a function's name, a `let`'s
// pattern names, a `const`'s name; through any `export`.
void collect_stmt_binding_names(const syntax::Stmt& s, const Ctx& ctx, TextSet& names);

// ---- name frames of walks that must tell local names from outer ones
struct NestedForwardFrame {
  TextSet bound;      // parameters, `let`, `const`, pattern and `using` names
  TextSet functions;  // nested functions declared in the walked code
};
struct NestedForwardScope {
  std::vector<NestedForwardFrame> frames;

  void push() { frames.emplace_back(); }
  void pop() {
    if (!frames.empty()) frames.pop_back();
  }
  void bind(std::string name) {
    if (!frames.empty()) frames.back().bound.insert(std::move(name));
  }
  void add_function(std::string name) {
    if (!frames.empty()) frames.back().functions.insert(std::move(name));
  }
  // Adds the pattern's names to the innermost frame's bound set.
  void insert_pattern(const syntax::Pattern& p, const Ctx& ctx);
  // Whether some frame has the name in either of its sets.
  bool contains(std::string_view name) const;
};

// ---- `?`
bool expr_has_try_expr(const syntax::Expr& e);
bool stmt_has_try_expr(const syntax::Stmt& s);
// The same, not looking into lambdas (a lambda's own `?`).
bool expr_has_try_outside_lambdas(const syntax::Expr& e);
bool block_has_try_expr(const syntax::Block& b);

// ---- closures and deferred actions
// Whether a block creates a closure: a lambda or a nested function.
bool block_makes_closures(const syntax::Block& b);
// Whether evaluating an expression can run a call, of user code or of a
// callback: true unless it is made of literals, names, operators, reads,
// arrays, ranges and `if` over such (the operators and reads are the value
// core's and call nothing back).
bool expr_may_call(const syntax::Expr& e);
// Whether evaluating an expression registers deferred actions in the scope
// it runs in or one it opens (`defer`, `using`), lambdas and nested
// functions, which have their own, left aside.
bool expr_registers_deferred_actions(const syntax::Expr& e);

// ---- outer variables a nested Python function rebinds
// Adds the Python name of every variable of an enclosing function that the
// code assigns: the target is a plain name bound in no frame and in a scope
// of the context other than the module's.
void collect_nonlocal_assignments_in_expr(const syntax::Expr& e, const Ctx& ctx, NestedForwardScope& frames,
                                          TextSet& names);
void collect_nonlocal_assignments_in_block(const syntax::Block& b, const Ctx& ctx, NestedForwardScope& frames,
                                           TextSet& names);
// "nonlocal a, b" at `indent`, or nothing for no names.
void emit_nonlocal_declarations(const TextSet& py_names, int indent, PyOut& out);

// ---- outer mutable variables the code changes
void collect_mutated_outer_roots_in_expr(const syntax::Expr& e, const Ctx& ctx, NestedForwardScope& frames,
                                         TextSet& names);
void collect_mutated_outer_roots_in_stmt(const syntax::Stmt& s, const Ctx& ctx, NestedForwardScope& frames,
                                         TextSet& names);
void collect_mutated_outer_roots_in_block(const syntax::Block& b, const Ctx& ctx, NestedForwardScope& frames,
                                          TextSet& names);
// The name at the root of member and index accesses (parentheses looked
// through, optional accesses not).
std::optional<std::string> mutation_root_name(const syntax::Expr& e, const Ctx& ctx);
// `x.push(...)` and the other in-place array methods on a mutable binding
// known to hold an array: `x`.
std::optional<std::string> array_mutation_root_for_call(const syntax::Expr& callee, const Ctx& ctx);
// `xs[2] = ...`: the array's name and the literal index.
std::optional<std::pair<std::string, uint64_t>> static_array_index_assignment_target(const syntax::Expr& target,
                                                                                     const Ctx& ctx);

// ---- calls that must run cooperatively
// A call by name of a function with a generator twin, or of a binding with
// a cooperative callback target. Lambdas are not entered.
bool is_cooperative_known_call(const syntax::ExprKind::Call& call, const Ctx& ctx);
bool expr_contains_cooperative_known_call(const syntax::Expr& e, const Ctx& ctx);
bool stmt_contains_cooperative_known_call(const syntax::Stmt& s, const Ctx& ctx);
bool block_contains_cooperative_known_call(const syntax::Block& b, const Ctx& ctx);
bool comp_body_contains_cooperative_known_call(const syntax::CompBody& body, const Ctx& ctx);
// The cooperative callback target recorded for a binding, as Python text
// (read out of its cell for a nested function called before its `def`),
// with the pass-host flag; absent when the binding's metadata is unusable.
std::optional<CoopTarget> binding_cooperative_callback_target(std::string_view name, diag::Span span,
                                                              const Ctx& ctx);

// ---- optional-receiver callbacks in cooperative code
// The shape of the value inside an optional receiver, as far as the
// bindings tell it: a name's recorded payload shape, or the payload shape of
// an element of an immutable array binding; none when unknown.
OptShape optional_receiver_inner_shape(const syntax::Expr& receiver, const Ctx& ctx);
bool callee_is_cooperative_optional_receiver_hof(const syntax::Expr& callee, const Ctx& ctx);
bool expr_contains_cooperative_optional_receiver_hof(const syntax::Expr& e, const Ctx& ctx);
// A call of a known variadic function with arguments, in cooperative code:
// its expression form would drive the cooperative variant from inside the
// lambda that keeps its arguments' order, so it is written as statements.
bool call_is_cooperative_variadic_known_call(const syntax::ExprKind::Call& call, const Ctx& ctx);
bool expr_contains_cooperative_variadic_known_call(const syntax::Expr& e, const Ctx& ctx);
// A receiver builtin method call in cooperative code whose one expression
// would put `yield from` inside a lambda (call_lowering.h).
bool expr_contains_cooperative_receiver_call_needing_statements(const syntax::Expr& e, const Ctx& ctx);
// The same for an optional-receiver builtin call whose callback or argument
// drives a generator.
bool expr_contains_cooperative_optional_call_needing_statements(const syntax::Expr& e, const Ctx& ctx);

// Whether the metadata of a mutable binding may be used here: not assigned
// by an enclosing concurrent arm, and outside conditional code unless it
// came from an imported namespace member.
bool binding_metadata_usable(std::string_view name, const BindingInfo& b, const Ctx& ctx);

}  // namespace quarn::emit_py
