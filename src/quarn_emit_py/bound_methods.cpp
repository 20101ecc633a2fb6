// Builtin receiver methods read as values: the root a mutator's member read
// names, the method a binding holds, and the call of such a binding.
#include "quarn_emit_py/bound_methods.h"

#include <set>
#include <string>

#include "quarn_emit_py/call_args.h"
#include "quarn_emit_py/error.h"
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

// Whether some receiver kind's call of the method `name` is written: a row
// of the String, Array, other receiver, mutator or callback tables.
bool method_call_written(std::string_view name) {
  return string_method_row(name) || array_method_row(name) || !receiver_method_rows(name).empty() ||
         !receiver_mutating_method_rows(name).empty() || !callback_method_rows(name).empty();
}

// The methods of kinds whose values a bundle has, of which the target
// writes no call. (Dates, paths, big integers and decimals are never made:
// what makes them is refused.)
const std::set<std::string_view, std::less<>>& unwritten_method_names() {
  static const std::set<std::string_view, std::less<>> names = [] {
    std::set<std::string_view, std::less<>> out;
    for (size_t i = 0; i < value::BUILTIN_COUNT; ++i) {
      const value::BuiltinInfo& info = value::builtin_info(static_cast<value::Builtin>(i));
      if (info.form != value::BuiltinForm::Method) continue;
      if (info.owner == "Date" || info.owner == "Path" || info.owner == "BigInt" || info.owner == "Decimal") continue;
      if (!method_call_written(info.spelling)) out.insert(info.spelling);
    }
    return out;
  }();
  return names;
}

bool identifier_byte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 0x80 || b == '_' || (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

// Whether every occurrence of the word `name` in the unit's sources stands
// right after a `.` (blanks between allowed): a member read or call. A
// field is declared, built, typed or taken apart with its name standing
// alone (`{ host: h }`, `record R { host: string }`, `{ host }`), so then no
// record of the unit has one of that name. Strings and comments count as
// occurrences: they only make the answer no.
bool only_member_reads_of(std::string_view name, const diag::SourceMap& sources) {
  for (size_t f = 0; f < sources.size(); ++f) {
    const std::string_view src = sources.file(diag::FileId{static_cast<uint32_t>(f)}).src();
    for (size_t at = src.find(name); at != std::string_view::npos; at = src.find(name, at + 1)) {
      const size_t end = at + name.size();
      if ((at > 0 && identifier_byte(src[at - 1])) || (end < src.size() && identifier_byte(src[end]))) continue;
      size_t before = at;
      while (before > 0 && (src[before - 1] == ' ' || src[before - 1] == '\t' || src[before - 1] == '\n' ||
                            src[before - 1] == '\r'))
        --before;
      if (before == 0 || src[before - 1] != '.') return false;
    }
  }
  return true;
}

}  // namespace

bool only_member_reads_in_unit(std::string_view field, const Ctx& ctx) {
  if (!ctx.source_map) return false;
  auto known = ctx.member_only_names.find(field);
  if (known == ctx.member_only_names.end())
    known = ctx.member_only_names.emplace(std::string(field), only_member_reads_of(field, *ctx.source_map)).first;
  return known->second;
}

void decline_unwritten_method_read(std::string_view field, diag::Span span, const Ctx& ctx) {
  if (!unwritten_method_names().contains(field) || !ctx.source_map) return;
  if (only_member_reads_in_unit(field, ctx)) unsupported("builtin method value", span);
}

bool reads_builtin_method_of_unseen_receiver(const syntax::Expr& value, const Ctx& ctx) {
  const auto* m = strip_parens(value).kind.get_if<ExprKind::Member>();
  if (!m || !ctx.source_map || receiver_shape_from_value(*m->object, ctx)) return false;
  // A namespace's member is no method.
  const syntax::Expr& object = strip_parens(*m->object);
  if (object.kind.is<ExprKind::Ident>() && !ctx.binding_is_bound(ctx.text(object.span))) return false;
  const std::string_view field = ctx.text(m->field.span);
  return method_call_written(field) && only_member_reads_in_unit(field, ctx);
}

void emit_unseen_bound_builtin_binding_call(std::string_view name, const syntax::List<syntax::CallArg>& args,
                                            diag::Span call_span, Ctx& ctx, PyOut& out) {
  for (const syntax::CallArg& a : args)
    if (a.is<syntax::CallArg::Spread>()) unsupported("call target", call_span);
  const std::optional<std::string> py = ctx.binding_py_name(name);
  const std::string callee = py ? *py : mangle(name);
  emit_runtime_keyword_call([&](PyOut& o) { o.plain(callee); }, args, call_span, ctx, out);
}

MemberRead member_read(const syntax::Expr& object, const syntax::Ident& field, bool optional, const Ctx& ctx) {
  const std::string_view name = ctx.text(field.span);
  decline_unwritten_method_read(name, field.span, ctx);
  const std::optional<std::string_view> root = immutable_mutator_root(object, name, ctx);
  if (optional) return {root ? "qrn_optional_member_rooted" : "qrn_optional_member", root};
  return {root ? "qrn_member_rooted" : "qrn_member", root};
}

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
