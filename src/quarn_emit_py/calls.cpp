// Call dispatch: which renderer owns `callee(args)`, tried in a fixed order
// by the shape of the callee; and the free builtins (`print`, `Some`, ...),
// which render as one runtime call each.
#include <array>
#include <vector>

#include "quarn_emit_py/bound_methods.h"
#include "quarn_emit_py/call_args.h"
#include "quarn_emit_py/callables.h"
#include "quarn_emit_py/error.h"
#include "quarn_emit_py/expr.h"
#include "quarn_emit_py/known_calls.h"
#include "quarn_emit_py/member_calls.h"
#include "quarn_emit_py/nominals.h"
#include "quarn_emit_py/receiver_tables.h"

namespace quarn::emit_py {

namespace {

using syntax::ExprKind;

const std::vector<FreeBuiltin>& free_builtins() {
  static const std::vector<FreeBuiltin> table = {
#define QUARN_PY_FREE_BUILTIN(name, params, slot, arity, spread, runtime, span) \
  FreeBuiltin{#name, split_words(params), slot, arity, spread, runtime, span},
#include "quarn_emit_py/free_builtins.def"
#undef QUARN_PY_FREE_BUILTIN
  };
  return table;
}

// The lambda callee of `((x) => ...)(args)`: positional arguments only,
// rendered before the lambda.
void emit_lambda_call(const syntax::Expr& callee, const syntax::List<syntax::CallArg>& args, Ctx& ctx, PyOut& out) {
  const std::vector<const syntax::Expr*> values = positional_args(args);
  // The arguments render first but follow the lambda in the text.
  const size_t args_at = out.size();
  out.code("(");
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out.plain(", ");
    emit_expr(*values[i], ctx, out);
  }
  out.code(")");
  const size_t lambda_at = out.size();
  emit_expr(callee, ctx, out);
  out.swap_tail(args_at, lambda_at);
}

// Whether the arms of a `concurrent` expression being written assign `name`.
bool assigned_by_concurrent_arms(const Ctx& ctx, std::string_view name) {
  for (const TextSet& roots : ctx.concurrent_mutation_roots)
    if (roots.find(name) != roots.end()) return true;
  return false;
}

void emit_ident_call(const syntax::Expr& callee, const syntax::List<syntax::CallArg>& args, diag::Span call_span,
                     Ctx& ctx, PyOut& out) {
  const std::string_view name = ctx.text(callee.span);
  const bool bound = ctx.binding_is_bound(name);
  // A module function, unless a binding shadows it.
  if (!bound)
    if (auto it = ctx.functions.find(name); it != ctx.functions.end()) {
      const std::optional<FunctionInfo> guarded = ctx.guarded_function(name, it->second, callee.span);
      return emit_known_function_call(guarded ? *guarded : it->second, args, call_span, ctx, out);
    }
  if (bound) {
    if (std::optional<FunctionInfo> info = binding_callable_info_at(name, callee.span, ctx))
      return emit_known_function_call(*info, args, call_span, ctx, out);
    const BindingInfo* b = ctx.innermost_binding(name);
    if (!b) unsupported("call target", callee.span);
    // A function value of a kind nothing here tells (an element of an
    // array of functions, what a `case` bound, what a call gave back, a
    // `let mut` one assigned in a branch): the runtime calls it as any
    // value, with its arguments by position. A named argument or a spread
    // is left to the forms that know the parameters.
    const auto runtime_call = [&] {
      for (const syntax::CallArg& a : args)
        if (!a.is<syntax::CallArg::Positional>()) unsupported("call target", callee.span);
      const std::optional<std::string> py = ctx.binding_py_name(name);
      const std::string callee_py = py ? *py : mangle(name);
      emit_runtime_keyword_call([&](PyOut& o) { o.plain(callee_py); }, args, call_span, ctx, out);
    };
    if (b->mutable_ &&
        (ctx.conditional_depth > 0 || assigned_by_concurrent_arms(ctx, name) || ctx.binding_outside_body(name)))
      return runtime_call();
    if (b->is_compose) return emit_composed_binding_call(name, args, call_span, ctx, out);
    if (b->bound_builtin) return emit_bound_builtin_binding_call(name, *b->bound_builtin, args, call_span, ctx, out);
    if (b->bound_builtin_any) return emit_unseen_bound_builtin_binding_call(name, args, call_span, ctx, out);
    return runtime_call();
  }
  if (auto nt = ctx.newtypes.find(name); nt != ctx.newtypes.end())
    return emit_newtype_construct(nt->second, args, call_span, ctx, out);
  if (emit_free_builtin_call(name, args, call_span, ctx, out)) return;
  positional_args(args);
  unsupported("call target", callee.span);
}

}  // namespace

const FreeBuiltin* find_free_builtin(std::string_view name) {
  for (const FreeBuiltin& b : free_builtins())
    if (b.name == name) return &b;
  return nullptr;
}

StaticParams FreeBuiltin::static_params() const {
  StaticParams p;
  p.names = params;
  p.spread_policy = spread_policy;
  if (callback_slot >= 0) p.callback_slot = std::pair{static_cast<size_t>(callback_slot), callback_arity};
  return p;
}

void write_free_builtin_call(const FreeBuiltin& row, diag::Span call_span, bool cooperative, PyOut& out,
                             const SlotWriter& slot) {
  if (row.callback_slot >= 0) {
    using R = CallbackRenderer;
    const R which = row.name == "map"      ? R::render_free_map_call_with_callback
                    : row.name == "filter" ? R::render_free_filter_call_with_callback
                                           : R::render_free_reduce_call_with_callback;
    return write_hof_call(which, cooperative, call_span, out, slot);
  }
  out.plain(row.runtime);
  out.code("(");
  for (size_t i = 0; i < row.params.size(); ++i) {
    if (i) out.plain(", ");
    slot(i);
  }
  if (row.span) {
    if (!row.params.empty()) out.plain(", ");
    out.span(call_span);
  }
  out.code(")");
}

bool emit_free_builtin_call(std::string_view name, const syntax::List<syntax::CallArg>& args, diag::Span call_span,
                            Ctx& ctx, PyOut& out) {
  const FreeBuiltin* row = find_free_builtin(name);
  if (!row) return false;
  const bool cooperative = ctx.cooperative_yields;
  emit_bound_static_call(args, row->static_params(), call_span, ctx, out, [&](PyOut& o, const SlotWriter& slot) {
    write_free_builtin_call(*row, call_span, cooperative, o, slot);
  });
  return true;
}

void emit_call(const syntax::Expr& callee_in, const syntax::List<syntax::CallArg>& args, diag::Span call_span,
               Ctx& ctx, PyOut& out) {
  const syntax::Expr& callee = strip_parens(callee_in);
  using T = ExprKind::Tag;
  switch (callee.kind.tag()) {
    case T::Ident: return emit_ident_call(callee, args, call_span, ctx, out);
    case T::Member: return emit_member_call(callee, args, call_span, ctx, out);
    case T::OptionalAccess: return emit_optional_call(callee, args, call_span, ctx, out);
    case T::Index: return emit_index_callable_call(callee, args, call_span, ctx, out);
    case T::Compose: return emit_positional_callable_value_call(callee, args, call_span, ctx, out);
    case T::Lambda: return emit_lambda_call(callee, args, ctx, out);
    default:
      // What a call or any other expression gives (`make()(1)`): the
      // runtime calls it with its arguments by position.
      for (const syntax::CallArg& a : args)
        if (!a.is<syntax::CallArg::Positional>()) unsupported("call target", callee.span);
      return emit_runtime_keyword_call([&](PyOut& o) { emit_expr(callee, ctx, o); }, args, call_span, ctx, out);
  }
}

}  // namespace quarn::emit_py
