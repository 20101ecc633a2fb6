// Member reads, indexing and `?.`: what `a.b` means is decided here, at
// emission (a builtin namespace function taken as a value, a rounding mode,
// or a field or property read when the program runs); indexing and optional
// access always defer to the value core, so faults are the interpreter's.
#include <vector>

#include "quarn_emit/emitter.h"
#include "quarn_emit/receivers.h"
#include "quarn_emit/rust_text.h"
#include "quarn_emit/type_ctx.h"
#include "quarn_value/builtins.h"

namespace quarn::emit {

using syntax::Expr;
using syntax::ExprKind;

namespace {

// The namespace rows of the builtin registry that generated code has no
// function value for: `Set.of`, `Map.new` and the `JSON` members but
// `parse` are emitted as calls only (the checker takes none of them as a
// value); read as values, their namespaces stay unbound names and are
// refused like any other.
bool has_value_form(std::string_view owner, std::string_view member) {
  if (owner == "JSON") return member == "parse";
  return !((owner == "Set" && member == "of") || (owner == "Map" && member == "new"));
}

// `CSV` -> `Csv`, `FS` -> `Fs`: a namespace spelt in capitals is written in
// upper camel case; every other namespace is already.
std::string kind_name(std::string_view owner, std::string_view member) {
  bool capitals = owner.size() > 1;
  for (char c : owner) capitals &= c >= 'A' && c <= 'Z';
  std::string kind(owner);
  if (capitals)
    for (size_t i = 1; i < kind.size(); ++i) kind[i] = static_cast<char>(kind[i] - 'A' + 'a');
  kind += member;
  char& first = kind[owner.size()];
  if (first >= 'a' && first <= 'z') first = static_cast<char>(first - 'a' + 'A');
  return kind;
}

std::vector<NamespaceValue> build_namespace_values() {
  std::vector<NamespaceValue> out;
  for (size_t k = 0; k < value::BUILTIN_COUNT; ++k) {
    const value::BuiltinInfo& info = value::builtin_info(static_cast<value::Builtin>(k));
    if (info.form == value::BuiltinForm::Static && has_value_form(info.owner, info.spelling))
      out.push_back(NamespaceValue{info.owner, info.spelling, kind_name(info.owner, info.spelling)});
  }
  return out;
}

}  // namespace

bool is_bound_method_value(std::string_view name) {
#define QUARN_BOUND_METHOD(method) \
  if (name == method) return true;
#include "quarn_emit/bound_methods.def"
#undef QUARN_BOUND_METHOD
  return false;
}

const std::vector<NamespaceValue>& namespace_values() {
  static const std::vector<NamespaceValue> values = build_namespace_values();
  return values;
}

const NamespaceValue* find_namespace_value(std::string_view owner, std::string_view member) {
  for (const NamespaceValue& v : namespace_values())
    if (v.owner == owner && v.member == member) return &v;
  return nullptr;
}

Rope Emitter::member_expr(const Expr& e, const ExprKind::Member& m, Scope& scope, bool in_loop) {
  Arena& o = arena_;
  const std::string_view member = text(m.field.span);
  const Expr& object = *m.object;
  bool module_record = false;
  if (object.kind.is<ExprKind::Ident>()) {
    const std::string_view owner = text(object.span);
    const Binding* bound = scope.lookup(owner);
    // A local of the same name, of any kind, turns these readings off.
    if (!bound) {
      if (const NamespaceValue* v = find_namespace_value(owner, member))
        return o.cat("Value::Builtin { kind: Builtin::", v->kind, ", recv: None }");
      if (owner == "RoundingMode" && value::rounding_mode_variant(member))
        return o.cat("rounding_mode_value(RoundingMode::", member, ")");
      if (std::optional<std::string> variant = enum_variant_value(owner, member)) return o.text(*variant);
    }
    // A module record exposes every export, builtin method names included.
    module_record = bound && bound->kind == Bind::NamespaceImport;
  }
  if (!module_record && is_bound_method_value(member) && !typed_as_record(object)) refuse("member method");
  Nest nest(*this, e.span), borrow(*this, e.span);
  // Written in output order: the head before the object's text.
  Rope out = o.text("member_value_required(&(");
  put_expr(out, object, scope, in_loop);
  if (module_record)
    o.put(out, "), ", QuotedText{namespace_member_key(text(object.span), member)}, ", ", SpanLit{e.span}, ")?");
  else
    o.put(out, "), ", QuotedText{member}, ", ", SpanLit{e.span}, ")?");
  return out;
}

std::string Emitter::namespace_member_key(std::string_view ns, std::string_view member) {
  if (record_default_depth_ > 0)
    if (const ModuleTypeCtx* own = view().module_ctx()) {
      auto path = own->namespace_imports().find(ns);
      if (path != own->namespace_imports().end() && namespace_private_let(*view().type_ctx, path->second, member))
        return self_default_hidden_key(path->second, member);
    }
  return std::string(member);
}

Rope Emitter::index_expr(const Expr& e, const ExprKind::Index& x, Scope& scope, bool in_loop) {
  Nest nest(*this, e.span);
  Rope out = arena_.text("index_value(");
  put_expr(out, *x.object, scope, in_loop);
  arena_.put(out, ", ");
  put_expr(out, *x.index, scope, in_loop);
  arena_.append_span(out, ", ", e.span, ")?");
  return out;
}

Rope Emitter::optional_access(const Expr& e, const ExprKind::OptionalAccess& x, Scope& scope, bool in_loop) {
  const std::string_view member = text(x.field.span);
  if (is_bound_method_value(member) && !typed_as_optional_record(*x.object) && !typed_as_record(*x.object))
    refuse("optional member method");
  Nest nest(*this, e.span);
  Rope out = arena_.text("optional_member(");
  put_expr(out, *x.object, scope, in_loop);
  arena_.put(out, ", ", QuotedText{member}, ", ", SpanText(e.span), ")?");
  return out;
}

}  // namespace quarn::emit
