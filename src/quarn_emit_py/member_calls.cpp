// The member-call router and the user method and protocol call texts.
#include "quarn_emit_py/member_calls.h"

#include "quarn_emit_py/builtin_member_calls.h"
#include "quarn_emit_py/builtin_routes.h"
#include "quarn_emit_py/call_args.h"
#include "quarn_emit_py/callables.h"
#include "quarn_emit_py/error.h"
#include "quarn_emit_py/expr.h"
#include "quarn_emit_py/known_calls.h"
#include "quarn_emit_py/metadata.h"
#include "quarn_emit_py/module_imports.h"
#include "quarn_emit_py/nominals.h"
#include "quarn_emit_py/optional_calls.h"
#include "quarn_emit_py/return_metadata.h"
#include "quarn_emit_py/scans.h"
#include "quarn_emit_py/text_budget.h"

namespace quarn::emit_py {

namespace {

using syntax::CallArg;
using syntax::ExprKind;

// `qrn_bound_user_method(__qrn_methods, R, "m", "<mangled m>", SPAN)`: the
// method registered for the receiver's identity, else a callable field.
// The receiver is written by `receiver`.
void bound_method_callee_of(const std::function<void(PyOut&)>& receiver, std::string_view name, diag::Span span,
                            PyOut& out) {
  out.code("qrn_bound_user_method(__qrn_methods, ");
  receiver(out);
  out.plain(", ");
  out.string_literal(name);
  out.plain(", ");
  out.string_literal(mangle(name));
  out.plain(", ");
  out.span(span);
  out.code(")");
}

void bound_method_callee(const syntax::Expr& member_expr, const ExprKind::Member& m, Ctx& ctx, PyOut& out) {
  bound_method_callee_of([&](PyOut& o) { emit_expr(*m.object, ctx, o); }, ctx.text(m.field.span), member_expr.span,
                         out);
}

bool has_spread(const syntax::List<CallArg>& args) {
  for (const CallArg& a : args)
    if (a.is<CallArg::Spread>()) return true;
  return false;
}

// A method every type declares with one parameter list: the arguments as a
// positional tuple and a keyword dictionary; a positional argument after a
// named one is the run-time call-order fault.
void static_user_method_call(const syntax::Expr& member_expr, const ExprKind::Member& m,
                             const syntax::List<CallArg>& args, diag::Span call_span, Ctx& ctx, PyOut& out) {
  emit_runtime_keyword_call([&](PyOut& o) { bound_method_callee(member_expr, m, ctx, o); }, args, call_span, ctx,
                            out);
}

// Methods of one name with differing parameter lists: the arguments as
// pieces the runtime binds against the method it finds.
void dynamic_user_method_call(const syntax::Expr& member_expr, const ExprKind::Member& m,
                              const syntax::List<CallArg>& args, diag::Span call_span, Ctx& ctx, PyOut& out) {
  if (has_call_order_violation(args)) return emit_call_order_fault_py(args, call_span, ctx, out);
  const bool co = ctx.cooperative_yields;
  out.code(co ? "(yield from qrn_user_method_call_cooperative(" : "qrn_user_method_call(");
  bound_method_callee(member_expr, m, ctx, out);
  out.code(", [");
  bool first = true;
  for (const CallArg& a : args) {
    if (!first) out.plain(", ");
    first = false;
    if (const auto* p = a.get_if<CallArg::Positional>()) {
      out.code("(\"pos\", None, ");
      emit_expr(p->value, ctx, out);
    } else if (const auto* s = a.get_if<CallArg::Spread>()) {
      out.code("(\"spread\", None, qrn_spread_values(");
      emit_expr(s->value, ctx, out);
      out.plain(", ");
      out.span(s->value.span);
      out.code(")");
    } else {
      const auto& n = a.get<CallArg::Named>();
      out.code("(\"named\", ");
      out.string_literal(mangle(ctx.text(n.name.span)));
      out.plain(", ");
      emit_expr(n.value, ctx, out);
    }
    out.code(")");
  }
  out.code("], ");
  out.span(call_span);
  out.code(co ? "))" : ")");
}

bool user_method_call(const syntax::Expr& member_expr, const ExprKind::Member& m, const syntax::List<CallArg>& args,
                      diag::Span call_span, Ctx& ctx, PyOut& out) {
  const std::string_view name = ctx.text(m.field.span);
  if (ctx.receiver_method_info(name) && !has_spread(args)) {
    static_user_method_call(member_expr, m, args, call_span, ctx, out);
    return true;
  }
  if (ctx.receiver_methods.find(name) == ctx.receiver_methods.end()) return false;
  dynamic_user_method_call(member_expr, m, args, call_span, ctx, out);
  return true;
}

// `P.m(args)`: the implementation registered for the first argument's
// type in this module, else the derived one.
void protocol_call(std::string_view protocol, std::string_view method, const syntax::List<CallArg>& args,
                   diag::Span call_span, Ctx& ctx, PyOut& out) {
  const std::vector<const syntax::Expr*> values = positional_args(args);
  const bool co = ctx.cooperative_yields;
  out.code(co ? "(yield from qrn_protocol_call_cooperative(__qrn_methods, " : "qrn_protocol_call(__qrn_methods, ");
  out.string_literal(module_label(ctx.module_name));
  out.plain(", ");
  out.string_literal(protocol);
  out.plain(", ");
  out.string_literal(method);
  out.code(", [");
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out.plain(", ");
    emit_expr(*values[i], ctx, out);
  }
  out.code("], ");
  out.span(call_span);
  out.code(co ? "))" : ")");
}

// Routes of an identifier object `N.m(args)` that only its name decides:
// enum variant, protocol method, imported module function or function value.
bool identifier_object_routes(const syntax::Expr& object, std::string_view m, const syntax::List<CallArg>& args,
                              diag::Span call_span, Ctx& ctx, PyOut& out) {
  const std::string_view n = ctx.text(object.span);
  const bool bound = ctx.binding_is_bound(n);
  if (!bound)
    if (auto e = ctx.enums.find(n); e != ctx.enums.end())
      if (auto v = e->second.variants.find(m); v != e->second.variants.end()) {
        emit_enum_construct(e->second, m, v->second, args, call_span, ctx, out);
        return true;
      }
  if (!bound && ctx.namespace_exports.find(n) == ctx.namespace_exports.end() &&
      ctx.protocols.find(n) != ctx.protocols.end()) {
    protocol_call(n, m, args, call_span, ctx, out);
    return true;
  }
  if (const BindingInfo* b = ctx.innermost_binding(n); b && b->namespace_binding)
    if (const ModuleRuntimeExport* ex = ctx.namespace_export(n, m)) {
      if (const auto* f = std::get_if<ModuleRuntimeExport::Function>(&ex->kind)) {
        emit_known_function_call(f->info, args, call_span, ctx, out);
        return true;
      }
      if (const auto* v = std::get_if<ModuleRuntimeExport::Value>(&ex->kind); v && v->metadata.callable_params) {
        emit_static_callable_value_call_with_callee_py(v->py_name, args, *v->metadata.callable_params, call_span,
                                                       ctx, out);
        return true;
      }
    }
  return false;
}

// `r.f(args)` where the metadata of `r`'s binding knows the parameters of
// the function stored in field `f` (also along a path of record fields,
// `r.inner.f(args)`): the call binds named arguments by those parameters.
void record_field_callable_call(const syntax::Expr& callee, const ParamList& params,
                                const syntax::List<CallArg>& args, diag::Span call_span, Ctx& ctx, PyOut& out) {
  PyOut value;
  emit_callable_value_expr(callee, ctx, value);
  emit_static_callable_value_call_with_callee_py(value.take(), args, params, call_span, ctx, out);
}

// The parameters of the function stored in field `field` of the record
// inside an optional receiver, as far as the metadata tells them. The
// innermost binding of a name decides: a mutable one only when its metadata
// came from a namespace member and no concurrent arm assigns it.
const ParamList* optional_record_field_params(const syntax::Expr& object, std::string_view field, const Ctx& ctx,
                                              TextMap<ParamList>& scratch) {
  const syntax::Expr& o = strip_parens(object);
  const TextMap<ParamList>* table = nullptr;
  if (o.kind.is<ExprKind::Ident>()) {
    const std::string_view name = ctx.text(o.span);
    const BindingInfo* b = ctx.innermost_binding(name);
    if (!b) return nullptr;
    if (b->mutable_) {
      if (!b->metadata_from_namespace_member) return nullptr;
      for (const TextSet& roots : ctx.concurrent_mutation_roots)
        if (roots.find(name) != roots.end()) return nullptr;
    }
    table = &b->option_record_callable_params;
  } else {
    scratch = option_record_callable_params_for_value(o, false, ctx);
    table = &scratch;
  }
  auto it = table->find(field);
  return it == table->end() ? nullptr : &it->second;
}

// Whether the call of a function field writes every argument it renders,
// read from the arguments' shape as the writer binds them: a spread or a
// positional argument after a named one makes the run-time fault, which
// holds them all; a variadic parameter is not looked into.
bool field_call_writes_every_argument(const ParamList& params, const syntax::List<CallArg>& args, const Ctx& ctx) {
  if (!params.empty() && params.back().variadic) return false;
  for (const CallArg& a : args)
    if (a.is<CallArg::Spread>()) return true;
  if (has_call_order_violation(args)) return true;
  std::vector<bool> filled(params.size(), false);
  size_t cursor = 0;
  for (const CallArg& a : args) {
    size_t at = cursor;
    if (const auto* n = a.get_if<CallArg::Named>()) {
      const std::string_view name = ctx.text(n->name.span);
      at = 0;
      while (at < params.size() && params[at].name != name) ++at;
    } else {
      ++cursor;
    }
    if (at >= params.size() || filled[at]) return false;
    filled[at] = true;
  }
  for (size_t i = 0; i < params.size(); ++i)
    if (!filled[i] && !params[i].has_default) return false;
  return true;
}

// `recv?.f(args)` where `f` is a function field of the record inside the
// option: the call on the payload of a `Some` (wrapped again) and on a
// present plain value. The arguments are written once per branch.
void optional_record_field_call(const syntax::Expr& object, std::string_view field, const ParamList& params,
                                const syntax::List<CallArg>& args, diag::Span call_span, Ctx& ctx, PyOut& out) {
  const size_t start = out.size();
  PyOut recv;
  emit_expr(object, ctx, recv);
  const auto callee = [&](std::string_view holder) {
    PyOut c;
    c.code("qrn_member(");
    c.plain(holder);
    c.plain(", ");
    c.string_literal(mangle(field));
    c.plain(", ");
    c.string_literal(field);
    c.plain(", ");
    c.span(call_span);
    c.code(")");
    return c.take();
  };
  PyOut some;
  {
    // The second branch writes the arguments again, as long.
    const RepeatedText twice(ctx, field_call_writes_every_argument(params, args, ctx));
    emit_static_callable_value_call_with_callee_py(callee("__qrn_obj.value"), args, params, call_span, ctx, some);
  }
  constexpr std::string_view kHead = "(lambda __qrn_obj: None if __qrn_obj is None else (qrn_wrap_optional(";
  constexpr std::string_view kMiddle = ") if isinstance(__qrn_obj, Some) else ";
  if (recv.size() + 2 * some.size() + kHead.size() + kMiddle.size() + 4 > kGeneratedPythonBytes) over_budget();
  PyOut plain;
  emit_static_callable_value_call_with_callee_py(callee("__qrn_obj"), args, params, call_span, ctx, plain);
  PyOut branches;
  branches.code("qrn_wrap_optional(");
  branches.append(some);
  branches.code(kMiddle);
  branches.append(plain);
  write_optional_receiver_lambda(out, branches, recv);
  check_repeated_text(out.size() - start, ctx);
}

// `o?.m(args)` of a method an `impl` declares with one parameter list:
// `None` passes, a `Some`'s payload is the receiver and the result is
// wrapped again, any other value is the receiver itself.
void optional_user_method_call(const syntax::Expr& callee, const syntax::Expr& object, std::string_view name,
                               const syntax::List<CallArg>& args, diag::Span call_span, Ctx& ctx, PyOut& out) {
  const size_t start = out.size();
  PyOut recv;
  emit_expr(object, ctx, recv);
  const auto call = [&](std::string_view holder, PyOut& o) {
    emit_runtime_keyword_call([&](PyOut& c) { bound_method_callee_of([&](PyOut& h) { h.plain(holder); }, name,
                                                                      callee.span, c); },
                              args, call_span, ctx, o);
  };
  PyOut some, plain;
  {
    // The second branch writes the arguments again.
    const RepeatedText twice(ctx, !args.empty());
    call("__qrn_obj.value", some);
  }
  if (recv.size() + 2 * some.size() + 96 > kGeneratedPythonBytes) over_budget();
  call("__qrn_obj", plain);
  PyOut branches;
  branches.code("qrn_wrap_optional(");
  branches.append(some);
  branches.code(") if isinstance(__qrn_obj, Some) else ");
  branches.append(plain);
  write_optional_receiver_lambda(out, branches, recv);
  check_repeated_text(out.size() - start, ctx);
}

}  // namespace

void emit_optional_call(const syntax::Expr& callee, const syntax::List<CallArg>& args, diag::Span call_span,
                        Ctx& ctx, PyOut& out) {
  const auto& o = callee.kind.get<ExprKind::OptionalAccess>();
  const syntax::Expr& object = *o.object;
  const std::string_view name = ctx.text(o.field.span);
  TextMap<ParamList> scratch;
  if (const ParamList* params = optional_record_field_params(object, name, ctx, scratch))
    return optional_record_field_call(object, name, *params, args, call_span, ctx, out);
  if (emit_optional_receiver_builtin_routes(object, name, args, call_span, optional_call_inner_shape(object, name, ctx),
                                            ctx, emit_callback_expr, out))
    return;
  // A method of the user's, after every builtin route declined.
  if (ctx.receiver_method_info(name) && !has_spread(args))
    return optional_user_method_call(callee, object, name, args, call_span, ctx, out);
  // A method no table has for the inner shape, or an inner shape that is
  // not known, is declined as any other unknown target.
  unsupported("call target", callee.span);
}

void emit_member_call(const syntax::Expr& callee, const syntax::List<CallArg>& args, diag::Span call_span, Ctx& ctx,
                      PyOut& out) {
  const auto& m = callee.kind.get<ExprKind::Member>();
  const syntax::Expr& object = *m.object;
  const std::string_view name = ctx.text(m.field.span);
  const bool identifier = object.kind.is<ExprKind::Ident>();
  if (identifier && identifier_object_routes(object, name, args, call_span, ctx, out)) return;
  // A function a module keeps to itself, called where a record-field
  // default may read it.
  if (namespace_private_global(object, name, ctx))
    return emit_positional_callable_value_call(callee, args, call_span, ctx, out);
  // A field whose function the metadata knows makes the object a record,
  // which has no builtin methods and dispatches no user method: the field
  // is called before those routes are asked, so `r.length()` calls `r`'s
  // field `length`.
  if (std::optional<ParamList> params = binding_record_callable_params_for_field(object, name, ctx))
    return record_field_callable_call(callee, *params, args, call_span, ctx, out);
  // Builtins first for an identifier object (namespace members by the
  // written name, then receiver methods), user methods first for any other.
  if (identifier && emit_builtin_member_call(object, name, args, call_span, ctx, out)) return;
  if (user_method_call(callee, m, args, call_span, ctx, out)) return;
  if (!identifier && emit_builtin_member_call(object, name, args, call_span, ctx, out)) return;
  emit_positional_member_call(object, name, m.field.span, args, call_span, ctx, out);
}

}  // namespace quarn::emit_py
