// The call router: which statement writer owns a call that needs
// statements, decided from the callee's form and what the context knows of
// its names; and the three shapes it writes itself: calls of functions with
// a known signature, newtype constructions and the spread fault of a
// known-function call.
#include "quarn_emit_py/call_lowering.h"

#include "quarn_emit_py/bound_methods.h"
#include "quarn_emit_py/call_args.h"
#include "quarn_emit_py/error.h"
#include "quarn_emit_py/expr.h"
#include "quarn_emit_py/known_calls.h"
#include "quarn_emit_py/lowering.h"
#include "quarn_emit_py/metadata.h"
#include "quarn_emit_py/module_imports.h"
#include "quarn_emit_py/statements.h"

namespace quarn::emit_py {

namespace {

using syntax::CallArg;
using syntax::ExprKind;

// The refusal for arguments that cannot be matched to the parameters. It is raised at the argument
// that breaks the match, or at the whole call when the mismatch is a missing argument or a wrong
// count.
constexpr std::string_view kShape = "call argument shape";
// The refusal for a callee that none of the writers tried here takes, raised at the callee's span.
constexpr std::string_view kTarget = "call target";

// A function without a variadic parameter called with a spread: every
// argument evaluated in source order, then the run-time fault.
void known_spread_fault(const FunctionInfo& info, const CallArgs& args, diag::Span call_span, std::string_view target,
                        Ctx& ctx, int indent, PyOut& out) {
  // Has to come before the parts are bound: the binder refuses a named argument that stands before
  // the spread, so `f(a=1, *xs)` would end as unsupported instead of as the call-order fault at
  // run time.
  if (has_call_order_violation(args))
    return emit_statement_lowered_call_order_fault_to_target(args, call_span, target, ctx, indent, out);
  // Binding writes one temporary after another, so the line below only reads names. For `f(a, *xs,
  // b, k=c)` the parts are `a` as positional, the starred spread temporary and `b` as tail, and
  // the pair of "k" and the temporary of `c` as named.
  const SpreadFaultParts parts = bind_statement_lowered_spread_fault_parts(args, call_span, ctx, indent, out);
  write_line(indent,
             std::string(target) + " = qrn_nonvariadic_spread_call([" + join_call_texts(parts.positional) + "], [" +
                 join_call_texts(parts.spread_tail) + "], [" + join_call_texts(parts.named) + "], " +
                 std::to_string(info.params.size()) + ", " + span_text(call_span) + ")",
             out);
}

// Calls a function whose parameters are known: matches arguments to slots, refuses or diverts to a
// fault while nothing is written yet, then lowers the values and writes the call. The early
// returns for variadic callees and spreads mean the matching loop sees only positional and named
// arguments.
void known_function_call(const FunctionInfo& called, const CallArgs& args, diag::Span call_span,
                         std::string_view target, Ctx& ctx, int indent, PyOut& out) {
  // The lookup may answer with its own description of the function for this call. `info` refers
  // into `at` when it does, so `at` has to live until the call is written.
  const std::optional<FunctionInfo> at = function_called_at(called, call_span, ctx);
  const FunctionInfo& info = at ? *at : called;
  // Tested before the spread check, because a spread into a variadic function goes to the variadic
  // writer and is not a fault. Looking at the last parameter is enough for the choice.
  if (!info.params.empty() && info.params.back().variadic)
    return emit_statement_lowered_variadic_known_function_call_to_target(info, args, call_span, target, ctx, indent,
                                                                         out);
  for (const CallArg& a : args)
    if (a.is<CallArg::Spread>()) return known_spread_fault(info, args, call_span, target, ctx, indent, out);
  // Match the arguments to the parameters before anything is written. A
  // positional argument after a named one faults at run time after every
  // argument before it ran once, as the call's expression form does.
  std::vector<bool> filled(info.params.size(), false);
  // Entry i is the parameter index of argument i. Each argument that passes the loop adds one
  // entry, so afterwards the list is as long as `args`.
  std::vector<size_t> slot_of_arg;
  slot_of_arg.reserve(args.size());
  // Counts positional arguments only; named ones do not move it. For parameters (a, b, c) and the
  // call `f(1, c=3)` the slots are 0 and 2, the cursor ends at 1, and b must have a default.
  size_t cursor = 0;
  bool named_seen = false;
  for (const CallArg& a : args) {
    if (const auto* p = a.get_if<CallArg::Positional>()) {
      // The fault writer evaluates the arguments itself from the first one on, so this exit is
      // only right while no argument has been written.
      if (named_seen)
        return emit_statement_lowered_call_order_fault_to_target(args, call_span, target, ctx, indent, out);
      // The range test guards the index after it. With one parameter, the second positional
      // argument arrives with the cursor at 1 and is refused at its own span.
      if (cursor >= filled.size() || filled[cursor]) unsupported(kShape, p->value.span);
      filled[cursor] = true;
      slot_of_arg.push_back(cursor++);
      continue;
    }
    const auto& n = a.get<CallArg::Named>();
    const size_t slot = find_param_named(info.params, ctx.text(n.name.span));
    // An unknown name comes back as `params.size()`, which must be ruled out before `filled` is
    // indexed. A parameter given twice is refused here too: in `f(1, a=2)` with a first, slot 0 is
    // already filled.
    if (slot == info.params.size() || filled[slot]) unsupported(kShape, n.name.span);
    filled[slot] = true;
    slot_of_arg.push_back(slot);
    named_seen = true;
  }
  // A slot left empty is accepted only when its parameter has a default. No argument is to blame
  // otherwise, so the refusal names the whole call.
  for (size_t k = 0; k < filled.size(); ++k)
    if (!filled[k] && !info.params[k].has_default) unsupported(kShape, call_span);
  // Operands follow the arguments, not the slots, so `values[i]` below belongs to `args[i]` and
  // needs `slot_of_arg[i]` to find its parameter.
  std::vector<const syntax::Expr*> operands;
  operands.reserve(args.size());
  for (const CallArg& a : args) operands.push_back(&arg_expr(a));
  // Python evaluates the arguments as written, in source order, after the
  // statements of those that need them.
  std::vector<std::string> values = emit_statement_lowered_operands(operands, ctx, indent, out);
  std::vector<std::string> texts;
  texts.reserve(args.size() + 1);
  // `host` goes ahead of the source arguments, which is what the extra reserved place is for.
  if (info.declared) texts.emplace_back("host");
  if (info.is_extern) {
    // By position only, in parameter order: the values are evaluated already.
    texts.resize(1 + args.size());
    for (size_t i = 0; i < args.size(); ++i) texts[1 + slot_of_arg[i]] = std::move(values[i]);
    return write_known_function_call_to_target(info, texts, target, ctx, indent, out);
  }
  // Source order is kept and Python does the matching: `f(1, c=3, b=2)` gives the text of 1, then
  // `c=`, then `b=`. Lookup went by the source name, but the keyword written is the parameter's
  // `py_name`. Omitted parameters are not mentioned, which leaves their defaults to the callee.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i].is<CallArg::Named>())
      texts.push_back(info.params[slot_of_arg[i]].py_name + "=" + values[i]);
    else
      texts.push_back(std::move(values[i]));
  }
  write_known_function_call_to_target(info, texts, target, ctx, indent, out);
}

void newtype_construct(const NewtypeDef& def, const CallArgs& args, diag::Span call_span, std::string_view target,
                       Ctx& ctx, int indent, PyOut& out) {
  // Named and spread arguments are refused inside `positional_args`, at their own spans. The count
  // test is left with calls such as `N()` or `N(1, 2)`, and it runs before the value's statements
  // are written.
  const std::vector<const syntax::Expr*> values = positional_args(args);
  if (values.size() != 1) unsupported(kShape, call_span);
  const std::string value = emit_statement_lowered_expr_value(*values[0], ctx, indent, out);
  write_line(indent,
             std::string(target) + " = qrn_newtype(" + py_string(def.name) + ", " + value + ", " +
                 span_text(call_span) + ", " + (def.method_identity ? py_string(*def.method_identity) : "None") + ")",
             out);
}

// Resolves a plain name. An unbound one is tried as a function, then a newtype, then a free
// builtin; a bound one is tried only as what its binding is known to hold.
void ident_call(const syntax::Expr& callee, const CallArgs& args, diag::Span call_span, std::string_view target,
                Ctx& ctx, int indent, PyOut& out) {
  const std::string_view name = ctx.text(callee.span);
  if (!ctx.binding_is_bound(name)) {
    if (auto it = ctx.functions.find(name); it != ctx.functions.end()) {
      // `guarded` owns the replacement description, if there is one, and stays in scope while the
      // call is written from it.
      const std::optional<FunctionInfo> guarded = ctx.guarded_function(name, it->second, callee.span);
      return known_function_call(guarded ? *guarded : it->second, args, call_span, target, ctx, indent, out);
    }
  } else {
    // A binding hides the functions, newtypes and builtins of its name.
    if (std::optional<FunctionInfo> info = binding_callable_info_at(name, callee.span, ctx))
      return known_function_call(*info, args, call_span, target, ctx, indent, out);
    // A composition held by an immutable binding is called as a value.
    if (const BindingInfo* b = ctx.innermost_binding(name); b && b->is_compose && !b->mutable_)
      return emit_statement_lowered_positional_callable_value_call_to_target(callee, args, call_span, target, ctx,
                                                                             indent, out);
    if (std::optional<value::Builtin> kind = bound_builtin_of_value(callee, ctx))
      return emit_statement_lowered_bound_builtin_call_to_target(name, *kind, args, call_span, target, ctx, indent,
                                                                 out);
    // Ends the bound case. The code relies on the refusal not returning, since control would
    // otherwise reach the newtype and builtin lookups that the binding hides.
    unsupported(kTarget, callee.span);
  }
  // Looked up before the free builtins, so a newtype that shares a builtin's name wins.
  if (auto nt = ctx.newtypes.find(name); nt != ctx.newtypes.end())
    return newtype_construct(nt->second, args, call_span, target, ctx, indent, out);
  if (!emit_statement_lowered_free_builtin_call_to_target(name, args, call_span, target, ctx, indent, out))
    unsupported(kTarget, callee.span);
}

// `O.m(args)` once the rules of an identifier object have passed.
void object_member_call(const syntax::Expr& callee, const syntax::Expr& object, std::string_view method,
                        const CallArgs& args, diag::Span call_span, std::string_view target, Ctx& ctx, int indent,
                        PyOut& out) {
  // Taken before the receiver builtins and record fields, so a method spelled `value` never
  // reaches either of them.
  if (method == "value")
    return emit_statement_lowered_newtype_unwrap_to_target(object, args, call_span, target, ctx, indent, out);
  if (emit_statement_lowered_receiver_builtin_call_to_target(object, method, args, call_span, target, ctx, indent,
                                                             out))
    return;
  // The callable is the field's value, so the writer gets the whole callee `O.m`, together with
  // the parameters known for that field.
  if (std::optional<ParamList> params = binding_record_callable_params_for_field(object, method, ctx))
    return emit_statement_lowered_static_callable_value_call_to_target(callee, args, *params, call_span, target, ctx,
                                                                       indent, out);
  unsupported(kTarget, callee.span);
}

void member_call(const syntax::Expr& callee, const CallArgs& args, diag::Span call_span, std::string_view target,
                 Ctx& ctx, int indent, PyOut& out) {
  const auto& m = callee.kind.get<ExprKind::Member>();
  const syntax::Expr& object = *m.object;
  const std::string_view method = ctx.text(m.field.span);
  if (object.kind.is<ExprKind::Ident>()) {
    const std::string_view name = ctx.text(object.span);
    // A binding named like an enum hides it. A known enum without this variant is no refusal yet:
    // control falls through to the namespace rules.
    if (!ctx.binding_is_bound(name))
      if (auto e = ctx.enums.find(name); e != ctx.enums.end())
        if (auto v = e->second.variants.find(method); v != e->second.variants.end()) {
          // Copies rather than references into `ctx.enums`, so they stay valid whatever the writer
          // does to the context while it lowers the arguments.
          const EnumDef def = e->second;
          const EnumVariantDef vdef = v->second;
          return emit_statement_lowered_enum_construct_to_target(def, method, vdef, args, call_span, target, ctx,
                                                                 indent, out);
        }
    // Exports come before the namespace builtins, so an export wins over a builtin of the same
    // name. One that is neither a function nor a value with known parameters falls through to the
    // rules below.
    if (const ModuleRuntimeExport* ex = ctx.namespace_export(name, method)) {
      if (const auto* f = std::get_if<ModuleRuntimeExport::Function>(&ex->kind))
        return known_function_call(f->info, args, call_span, target, ctx, indent, out);
      if (const auto* v = std::get_if<ModuleRuntimeExport::Value>(&ex->kind); v && v->metadata.callable_params)
        return emit_statement_lowered_static_callable_value_call_to_target(callee, args, *v->metadata.callable_params,
                                                                           call_span, target, ctx, indent, out);
    }
    if (emit_statement_lowered_namespace_builtin_call_to_target(name, method, args, call_span, target, ctx, indent,
                                                                out))
      return;
    if (namespace_private_global(object, method, ctx))
      return emit_statement_lowered_positional_callable_value_call_to_target(callee, args, call_span, target, ctx,
                                                                             indent, out);
  }
  // Reached at once by objects that are no identifier, as in `f().m(x)`, and by identifiers that
  // none of the rules above took.
  object_member_call(callee, object, method, args, call_span, target, ctx, indent, out);
}

void index_call(const syntax::Expr& callee, const CallArgs& args, diag::Span call_span, std::string_view target,
                Ctx& ctx, int indent, PyOut& out) {
  const auto& ix = callee.kind.get<ExprKind::Index>();
  std::optional<ParamList> params = binding_array_callable_params_for_index(*ix.object, *ix.index, ctx);
  // Asked only when the first lookup finds no parameters for the element. If both fail, the
  // element is called as a plain callable value.
  if (!params) params = binding_array_homogeneous_callable_params_for_dynamic_index(*ix.object, *ix.index, ctx);
  if (params)
    return emit_statement_lowered_static_callable_value_call_to_target(callee, args, *params, call_span, target, ctx,
                                                                       indent, out);
  emit_statement_lowered_positional_callable_value_call_to_target(callee, args, call_span, target, ctx, indent, out);
}

}  // namespace

// Each route either hands the call to a writer for `target` or refuses it.
void emit_statement_lowered_call_to_target(const syntax::Expr& callee_in, const CallArgs& args, diag::Span call_span,
                                           std::string_view target, Ctx& ctx, int indent, PyOut& out) {
  // `(f)(x)` takes the same route as `f(x)`; without this the parentheses would hide the callee's
  // form from the switch.
  const syntax::Expr& callee = strip_parens(callee_in);
  using T = ExprKind::Tag;
  switch (callee.kind.tag()) {
    case T::Ident: return ident_call(callee, args, call_span, target, ctx, indent, out);
    case T::Member: return member_call(callee, args, call_span, target, ctx, indent, out);
    case T::OptionalAccess: {
      const auto& o = callee.kind.get<ExprKind::OptionalAccess>();
      // Receiver builtins are the only calls written for `o?.m(x)`; a false result means the name
      // was not taken, and the call is refused.
      if (emit_statement_lowered_optional_receiver_builtin_call_to_target(*o.object, ctx.text(o.field.span), args,
                                                                          call_span, target, ctx, indent, out))
        return;
      unsupported(kTarget, callee.span);
    }
    case T::Index: return index_call(callee, args, call_span, target, ctx, indent, out);
    case T::Compose:
      return emit_statement_lowered_positional_callable_value_call_to_target(callee, args, call_span, target, ctx,
                                                                             indent, out);
    default: unsupported(kTarget, callee.span);
  }
}

void write_known_function_call_to_target(const FunctionInfo& info, const std::vector<std::string>& args,
                                         std::string_view target, Ctx& ctx, int indent, PyOut& out) {
  // Forwards to the overload that takes the output first; the differing argument order is what
  // keeps this from calling itself.
  write_known_function_call_to_target(out, indent, target, info, args, ctx);
}

}  // namespace quarn::emit_py
