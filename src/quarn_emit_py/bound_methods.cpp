// Builtin receiver methods read as values: the root a mutator's member read
// names, the method a binding holds, and the call of such a binding.
#include "quarn_emit_py/bound_methods.h"

#include <set>
#include <string>

#include "quarn_emit_py/receiver_shapes.h"
#include "quarn_emit_py/receiver_tables.h"
#include "quarn_emit_py/scans.h"

namespace quarn::emit_py {

namespace {

using syntax::ExprKind;

// The registry's owner of the methods of a receiver of each shape; a
// template has none.
std::string_view shape_owner(ReceiverShape shape) {
  switch (shape) {
    case ReceiverShape::String: return "string";
    case ReceiverShape::Template: return "";
    case ReceiverShape::Array: return "Array";
    case ReceiverShape::Map: return "Map";
    case ReceiverShape::Bytes: return "Bytes";
    case ReceiverShape::ByteBuffer: return "ByteBuffer";
    case ReceiverShape::JSONValue: return "JSONValue";
    case ReceiverShape::Option: return "Option";
    case ReceiverShape::Result: return "Result";
  }
  return "";
}

// The method `name` of receivers owned by `owner`: a method row of the
// registry, or on an array one of the free builtins arrays also have.
std::optional<value::Builtin> method_of(std::string_view owner, std::string_view name) {
  if (owner.empty()) return std::nullopt;
  for (size_t i = 0; i < value::BUILTIN_COUNT; ++i) {
    const auto kind = static_cast<value::Builtin>(i);
    const value::BuiltinInfo& info = value::builtin_info(kind);
    if (info.spelling != name) continue;
    if (info.form == value::BuiltinForm::Method && info.owner == owner) return kind;
    if (info.form == value::BuiltinForm::Free && owner == "Array" && info.markers.find('x') != std::string_view::npos)
      return kind;
  }
  return std::nullopt;
}

}  // namespace

bool is_mutator_method_name(std::string_view name) {
  static const std::set<std::string_view, std::less<>> names = [] {
    std::set<std::string_view, std::less<>> out;
    for (size_t i = 0; i < value::BUILTIN_COUNT; ++i) {
      const auto kind = static_cast<value::Builtin>(i);
      if (value::builtin_info(kind).form == value::BuiltinForm::Method && value::builtin_mutates_receiver(kind))
        out.insert(value::builtin_info(kind).spelling);
    }
    return out;
  }();
  return names.contains(name);
}

std::optional<std::string_view> immutable_mutator_root(const syntax::Expr& object, std::string_view field,
                                                       const Ctx& ctx) {
  if (!is_mutator_method_name(field)) return std::nullopt;
  const syntax::Expr* at = &object;
  for (;;) {
    const ExprKind& k = at->kind;
    if (const auto* p = k.get_if<ExprKind::Paren>()) at = p->value.get();
    else if (const auto* m = k.get_if<ExprKind::Member>()) at = m->object.get();
    else if (const auto* i = k.get_if<ExprKind::Index>()) at = i->object.get();
    else if (const auto* o = k.get_if<ExprKind::OptionalAccess>()) at = o->object.get();
    else break;
  }
  if (!at->kind.is<ExprKind::Ident>()) return std::nullopt;
  const std::string_view name = ctx.text(at->span);
  if (const BindingInfo* b = ctx.innermost_binding(name)) return b->mutable_ ? std::nullopt : std::optional(name);
  // A module-level binding whose `let` comes after the code being written.
  if (ctx.later_module_mutables && ctx.later_module_mutables->contains(name)) return std::nullopt;
  return name;
}

std::optional<value::Builtin> bound_builtin_of_value(const syntax::Expr& value, const Ctx& ctx) {
  const syntax::Expr& e = strip_parens(value);
  if (e.kind.is<ExprKind::Ident>()) {
    const std::string_view name = ctx.text(e.span);
    const BindingInfo* b = ctx.innermost_binding(name);
    if (!b || !binding_metadata_usable(name, *b, ctx)) return std::nullopt;
    return b->bound_builtin;
  }
  const auto* m = e.kind.get_if<ExprKind::Member>();
  if (!m) return std::nullopt;
  const OptShape shape = receiver_shape_from_value(*m->object, ctx);
  if (!shape) return std::nullopt;
  return method_of(shape_owner(*shape), ctx.text(m->field.span));
}

StaticParams bound_builtin_params(value::Builtin kind) {
  StaticParams params;
  params.names = value::builtin_bound_param_names(kind);
  params.spread_policy = true;
  if (value::builtin_calls_user_function(kind)) {
    const value::BuiltinInfo& info = value::builtin_info(kind);
    // `map`, `filter` and `reduce` are free builtins that arrays have too.
    const std::string_view owner = info.form == value::BuiltinForm::Method ? info.owner : "Array";
    for (const MethodRow& row : callback_method_rows(info.spelling))
      if (row.owner == owner) params.callback_slot = row.callback;
  }
  return params;
}

void write_bound_builtin_call(std::string_view callee_py, value::Builtin kind, diag::Span call_span,
                              bool cooperative, PyOut& out, const SlotWriter& slot) {
  out.code(cooperative ? "qrn_call_cooperative(" : "qrn_call(");
  out.plain(callee_py);
  out.plain(", (");
  const size_t n = value::builtin_bound_param_names(kind).size();
  for (size_t i = 0; i < n; ++i) {
    if (i) out.plain(", ");
    slot(i);
  }
  if (n == 1) out.plain(",");
  out.code("), {}, ");
  out.span(call_span);
  out.code(")");
}

void emit_bound_builtin_binding_call(std::string_view name, value::Builtin kind,
                                     const syntax::List<syntax::CallArg>& args, diag::Span call_span, Ctx& ctx,
                                     PyOut& out) {
  const std::optional<std::string> py = ctx.binding_py_name(name);
  const std::string callee = py ? *py : mangle(name);
  // The generator of a cooperative call is driven outside the lambda that
  // keeps named arguments in source order: inside, `yield` would make the
  // lambda itself a generator.
  const bool cooperative = ctx.cooperative_yields;
  if (cooperative) out.code("(yield from ");
  emit_bound_static_call(args, bound_builtin_params(kind), call_span, ctx, out,
                         [&](PyOut& o, const SlotWriter& slot) {
                           write_bound_builtin_call(callee, kind, call_span, cooperative, o, slot);
                         });
  if (cooperative) out.code(")");
}

}  // namespace quarn::emit_py
