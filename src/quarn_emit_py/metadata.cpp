// Binding metadata: derived from a binding's value and declared type, and
// the call-site lookups over it. A mutable binding's metadata holds only
// while nothing may have assigned it (`binding_metadata_usable`): not in a
// branch, a loop, a concurrent arm that assigns it, nor in a function or
// lambda body written around it.
#include "quarn_emit_py/metadata.h"

#include <algorithm>
#include <span>

#include "quarn_emit_py/bound_methods.h"
#include "quarn_emit_py/error.h"
#include "quarn_emit_py/expr.h"
#include "quarn_emit_py/patterns.h"
#include "quarn_emit_py/receiver_shapes.h"
#include "quarn_emit_py/return_metadata.h"
#include "quarn_emit_py/scans.h"
#include "quarn_emit_py/shapes.h"
#include "quarn_emit_py/text.h"
#include "quarn_syntax/ast_walk.h"

namespace quarn::emit_py {

namespace {

using syntax::ExprKind;
using syntax::TypeKind;

}  // namespace

// Only sets flags and never clears one, so it can be applied repeatedly: a binding may collect one
// shape from its declared type and another from its value.
void set_shape_flag(BindingInfo& b, ReceiverShape s) {
  switch (s) {
    case ReceiverShape::String: b.is_string = true; break;
    case ReceiverShape::Template: b.is_template = true; break;
    case ReceiverShape::Array: b.is_array = true; break;
    case ReceiverShape::Map: b.is_map = true; break;
    case ReceiverShape::Bytes: b.is_bytes = true; break;
    case ReceiverShape::ByteBuffer: b.is_byte_buffer = true; break;
    case ReceiverShape::JSONValue: b.is_json = true; break;
    case ReceiverShape::Option: b.is_option = true; break;
    case ReceiverShape::Result: b.is_result = true; break;
  }
}

namespace {

// The element type of a declared `Array<T>`.
const syntax::Type* array_element_type(const syntax::Type& t) {
  // The type's name is not looked at, so any named type with exactly one argument yields that
  // argument. A caller has to establish the array shape itself before it reads the result as an
  // element type.
  const auto* named = t.kind.get_if<TypeKind::Named>();
  if (!named || named->args.size() != 1) return nullptr;
  return &named->args[0];
}

// Keeps the entries of a member-path table for the record's own fields.
template <class V>
void keep_direct_fields(TextMap<V>& table) {
  // Keys are dotted paths from the record: `run` stays, `inner.run` is erased.
  std::erase_if(table, [](const auto& entry) { return entry.first.find('.') != std::string::npos; });
}

// The immutable, or still usable, binding `name` for a lookup.
const BindingInfo* usable_binding(std::string_view name, const Ctx& ctx) {
  const BindingInfo* b = ctx.innermost_binding(name);
  return b && binding_metadata_usable(name, *b, ctx) ? b : nullptr;
}

// The targets a spread of `operand` adds to an array, when its element
// count is known.
std::optional<std::vector<std::optional<CoopTarget>>> spread_array_cooperative_targets(const syntax::Expr& operand,
                                                                                       const Ctx& ctx) {
  // `nullopt` means the count is unknown, while an empty vector means that the spread adds no
  // element. The caller needs that difference, since an unknown count makes the position of each
  // later element unknown.
  const syntax::Expr& e = strip_parens(operand);
  if (e.kind.is<ExprKind::Ident>()) {
    const BindingInfo* b = ctx.innermost_binding(ctx.text(e.span));
    if (!b || b->mutable_) return std::nullopt;
    // An empty target list alone is ambiguous: the array may be empty, or nothing may have been
    // recorded. A known length of 0 settles it as empty; with length 3, or no length, the answer
    // is `nullopt`.
    if (b->array_element_cooperative_targets.empty() && (!b->array_static_len || *b->array_static_len > 0))
      return std::nullopt;
    return b->array_element_cooperative_targets;
  }
  if (e.kind.is<ExprKind::Member>()) {
    const ModuleValueMetadata* m = namespace_value_metadata_for_member_expr(e, ctx);
    if (!m || (m->array_element_cooperative_targets.empty() && m->array_static_len != std::optional<uint64_t>(0)))
      return std::nullopt;
    return m->array_element_cooperative_targets;
  }
  // Two layers of optional: the outer one says whether `agreement` had an answer for this form of
  // expression, and the inner one is that answer, which may itself be `nullopt`.
  if (auto agreed = agreement<std::optional<std::vector<std::optional<CoopTarget>>>>(
          e, [&](const syntax::Expr& x) { return spread_array_cooperative_targets(x, ctx); }))
    return *agreed;
  return std::nullopt;
}

// The export `ns.member` names: one member on a namespace binding.
const ModuleRuntimeExport* namespace_member_export(const syntax::Expr& e, const Ctx& ctx) {
  // Exactly one member step is accepted, with parentheses ignored at both levels: `(ns).f` is
  // looked up, while `ns.r.f` is not, because its object is a member expression and no identifier.
  const auto* m = strip_parens(e).kind.get_if<ExprKind::Member>();
  if (!m) return nullptr;
  const syntax::Expr& o = strip_parens(*m->object);
  if (!o.kind.is<ExprKind::Ident>()) return nullptr;
  return ctx.namespace_export(ctx.text(o.span), ctx.text(m->field.span));
}

}  // namespace

// The names are made up from the position, so that parameters known only by a type still have a
// distinct entry each. Only a type written as a function type is taken; a name standing for one
// gives `nullopt`, which is why `typed_binding_info` asks the checker's alias first.
std::optional<ParamList> function_type_params(const syntax::Type& t, const Ctx&) {
  const auto* f = t.kind.get_if<TypeKind::Function>();
  if (!f) return std::nullopt;
  ParamList out;
  out.reserve(f->params.size());
  for (size_t i = 0; i < f->params.size(); ++i) {
    std::string name = "__qrn_type_param_" + std::to_string(i);
    // `py` has to be built before the next line moves `name` away. With one fixed and one variadic
    // parameter the list is the mangled `__qrn_type_param_0`, then `__qrn_variadic_tail__`.
    std::string py = f->params[i].variadic ? std::string("__qrn_variadic_tail__") : mangle(name);
    out.push_back(FunctionParamInfo{std::move(name), std::move(py), false, f->params[i].variadic});
  }
  return out;
}

namespace {

// The parameters of a checker function type: `__qrn_type_param_<i>`, the
// rest last as the variadic tail.
ParamList checked_function_type_params(check::Type fn) {
  // Builds the same names and Python names as `function_type_params`, so a list that came through
  // an alias has the same form as one from a written type. That matters where lists are compared
  // for equality, as in `homogeneous_array_callable_params`.
  ParamList out;
  // The rest parameter, when there is one, takes the index just past the fixed ones: with two
  // fixed parameters and a rest the loop runs for 0, 1 and 2, and 2 is the tail.
  const size_t fixed = fn.params().size();
  for (size_t i = 0; i < fixed + (fn.rest() ? 1 : 0); ++i) {
    std::string name = "__qrn_type_param_" + std::to_string(i);
    const bool rest = i == fixed;
    std::string py = rest ? std::string("__qrn_variadic_tail__") : mangle(name);
    out.push_back(FunctionParamInfo{std::move(name), std::move(py), false, rest});
  }
  return out;
}

// Field name -> parameters of each function field of a checker record type.
TextMap<ParamList> function_fields_of_checked_record(check::Type t) {
  // A type that is no record gives an empty table, so callers may pass whatever an alias resolved
  // to. Fields of other than function type leave no entry, and nested records are not entered.
  TextMap<ParamList> out;
  if (t.kind() != check::Kind::Record) return out;
  const auto names = t.field_names();
  const auto types = t.field_types();
  for (size_t i = 0; i < names.size() && i < types.size(); ++i)
    if (types[i].kind() == check::Kind::Fn)
      out.insert_or_assign(std::string(names[i]), checked_function_type_params(types[i]));
  return out;
}

// A declared record type's fields of function type, by field name: through
// the checker's alias the type names, else as written (a later field of one
// name replaces an earlier).
TextMap<ParamList> declared_record_callable_params(const syntax::Type& declared, const Ctx& ctx) {
  // Once the checker knows an alias, its answer is final: an alias for something other than a
  // record gives an empty table, and the written forms below are not tried.
  if (std::optional<check::Type> alias = checked_alias_for_ast_type(declared, ctx))
    return function_fields_of_checked_record(*alias);
  TextMap<ParamList> out;
  if (const auto* r = declared.kind.get_if<TypeKind::Record>())
    for (const syntax::FieldType& f : r->value)
      if (std::optional<ParamList> params = function_type_params(f.ty, ctx))
        out.insert_or_assign(std::string(ctx.text(f.name.span)), std::move(*params));
  // A nominal record, by its name here or through an import namespace.
  const NominalRecordDef* nominal = nullptr;
  if (const auto* n = declared.kind.get_if<TypeKind::Named>()) {
    if (auto it = ctx.nominal_records.find(ctx.text(n->name.span)); it != ctx.nominal_records.end())
      nominal = &it->second;
  } else if (const auto* q = declared.kind.get_if<TypeKind::Qualified>()) {
    if (const ModuleRuntimeExport* e = ctx.namespace_export(ctx.text(q->ns.span), ctx.text(q->name.span)))
      if (const auto* r = std::get_if<ModuleRuntimeExport::NominalRecord>(&e->kind)) nominal = &r->def;
  }
  // Nothing collected is lost by this assignment. A type is either a written record, which filled
  // `out` above, or a named or qualified one, which is the only way `nominal` gets set.
  if (nominal) out = nominal_record_function_fields(*nominal, ctx);
  return out;
}

}  // namespace

// Fields without a type are passed over, and so are those whose type is not itself written as a
// function type, since `function_type_params` does not resolve names.
TextMap<ParamList> nominal_record_function_fields(const NominalRecordDef& def, const Ctx& ctx) {
  TextMap<ParamList> out;
  for (const NominalRecordField& f : def.fields)
    if (f.ty)
      if (std::optional<ParamList> params = function_type_params(*f.ty, ctx))
        out.insert_or_assign(f.name, std::move(*params));
  return out;
}

// Describes a binding from its type alone, with no value to look at. What a value would add, such
// as cooperative targets, a static length or per-element lists, stays at its default.
BindingInfo typed_binding_info(const syntax::Type& declared, const Ctx& ctx) {
  BindingInfo b;
  if (OptShape s = receiver_shape_from_type(declared, ctx)) set_shape_flag(b, *s);
  b.option_inner_shape = option_inner_shape_from_type(declared, ctx);
  b.record_callable_params = declared_record_callable_params(declared, ctx);
  const std::optional<check::Type> alias = checked_alias_for_ast_type(declared, ctx);
  // An alias is tested first because `function_type_params` sees only a name there and would find
  // no parameters.
  if (alias && alias->kind() == check::Kind::Fn)
    b.callable_params = checked_function_type_params(*alias);
  else
    b.callable_params = function_type_params(declared, ctx);
  // A second copy that `clear_callable_value_metadata` does not touch: after an assignment the
  // working copy goes, but what the type promises can still be read from the declared one.
  b.declared_callable_params = b.callable_params;
  b.has_callable_params = b.callable_params.has_value();
  b.option_record_callable_params = option_record_callable_params_from_type(declared, ctx);
  // The shape test is needed here because `array_element_type` would also return the argument of
  // some other one-argument type.
  if (receiver_shape_from_type(declared, ctx) == ReceiverShape::Array)
    if (const syntax::Type* el = array_element_type(declared)) b.array_element_callable_params = function_type_params(*el, ctx);
  b.array_element_shape = array_element_shape_from_type(declared, ctx);
  b.declared_array_element_shape = b.array_element_shape;
  b.declared_array_element_callable_params = b.array_element_callable_params;
  return b;
}

// Combines what the declared type and the value tell. The steps depend on each other: the
// namespace origin decides `exclude`, `exclude` decides which facts of the value are read, and
// trimming comes last, once each table is filled. The binding is not yet registered, so a value
// that uses the same name is judged by the earlier binding.
BindingInfo value_binding_info(bool mutable_, const syntax::Expr& value, const syntax::Type* declared,
                               const Ctx& ctx) {
  BindingInfo b;
  b.mutable_ = mutable_;
  if (declared)
    if (OptShape s = receiver_shape_from_type(*declared, ctx)) set_shape_flag(b, *s);
  // Each shape is tested on its own, in addition to the flag the declared type set above, so more
  // than one flag can end up set.
  for (ReceiverShape s : {ReceiverShape::String, ReceiverShape::Template, ReceiverShape::Array, ReceiverShape::Option,
                          ReceiverShape::Result, ReceiverShape::Map, ReceiverShape::Bytes, ReceiverShape::ByteBuffer,
                          ReceiverShape::JSONValue})
    if (value_has_shape(value, s, ctx)) set_shape_flag(b, s);
  if (declared) b.option_inner_shape = option_inner_shape_from_type(*declared, ctx);
  // The declared type has the first word; the value is asked only when the type gave no inner
  // shape.
  if (!b.option_inner_shape) b.option_inner_shape = option_inner_shape_from_value(value, ctx);
  // The elements' shape holds while the array is the one declared or
  // written here; a `let mut` one's literal may be replaced.
  if (declared) {
    b.array_element_shape = array_element_shape_from_type(*declared, ctx);
    b.declared_array_element_shape = b.array_element_shape;
    if (receiver_shape_from_type(*declared, ctx) == ReceiverShape::Array)
      if (const syntax::Type* el = array_element_type(*declared))
        b.declared_array_element_callable_params = function_type_params(*el, ctx);
  }
  // A mutable binding gets an element shape from its declared type or not at all, since a later
  // array need not have the elements of the first one.
  if (!b.array_element_shape && !mutable_) b.array_element_shape = array_element_shape_from_value(value, ctx);
  b.is_compose = compose_binding_value(value, ctx);
  b.bound_builtin = bound_builtin_of_value(value, ctx);
  // The weaker fact is looked for only when no particular builtin was identified, so the two never
  // hold together.
  b.bound_builtin_any = !b.bound_builtin && reads_builtin_method_of_unseen_receiver(value, ctx);
  // What a mutable binding's value tells holds only until its first
  // assignment: its own callable parameters, cooperative targets and count
  // are not kept (unless a namespace member's exported metadata gave them),
  // and the per-element and per-field tables are read only while the
  // binding is usable.
  const bool origin = namespace_member_value_metadata_origin_for_value(value, ctx);
  b.metadata_from_namespace_member = origin;
  // Three cases: for `let f = g` nothing is excluded; for `let mut f = g` it is, unless `g` itself
  // carries a namespace origin; for `let mut f = ns.g`, where `ns` exports `g`, it is not.
  const bool exclude = mutable_ && !origin;
  const std::optional<ParamList> declared_params = declared ? function_type_params(*declared, ctx) : std::nullopt;
  if (std::optional<CoopTarget> t = cooperative_callback_target_for_value(value, exclude, ctx)) {
    b.cooperative_callback_target = std::move(t->first);
    b.cooperative_target_flag = t->second;
  }
  b.array_element_cooperative_targets = array_cooperative_callback_targets_for_value(value, exclude, ctx);
  b.record_cooperative_targets = record_cooperative_callback_targets_for_value(value, exclude, ctx);
  if (!exclude) {
    b.callable_params = callable_param_info(value, ctx);
    // The order of trust is the value's own parameters, then those declared for the binding the
    // value names, then this binding's declared type. The declared ones are consulted only when
    // this binding's type is a written function type.
    if (!b.callable_params && declared_params) {
      const syntax::Expr& v = strip_parens(value);
      if (v.kind.is<ExprKind::Ident>())
        if (const BindingInfo* from = ctx.innermost_binding(ctx.text(v.span))) b.callable_params = from->declared_callable_params;
      if (!b.callable_params) b.callable_params = declared_params;
    }
    // Fixed before the next step on purpose: when only `direct_call_callable_param_info` finds a
    // list, `callable_params` is filled while this flag stays false, which keeps the two kinds of
    // knowledge apart. `refresh_binding_value_metadata_from_value` keeps the same order.
    b.has_callable_params = b.callable_params.has_value();
    // Parameters only a direct call of this binding may bind by.
    if (!b.callable_params) b.callable_params = direct_call_callable_param_info(value, ctx);
    // Passing false is right because this block is not entered when the value's facts are
    // excluded.
    b.array_static_len = array_static_len_for_value(value, false, ctx);
    if (declared && b.is_array)
      if (const syntax::Type* el = array_element_type(*declared))
        b.array_element_callable_params = function_type_params(*el, ctx);
  }
  // The parts a mutable binding keeps are read only while it is usable.
  b.record_field_shapes = record_receiver_shapes_for_value(value, exclude, ctx);
  // Holds one entry per element, in contrast to `array_element_callable_params` above, which is a
  // single list taken from the declared element type.
  b.array_element_callable_params_list = array_callable_params_for_value(value, exclude, ctx);
  b.record_callable_params = record_callable_params_for_value(value, exclude, ctx);
  // A declared record type's function fields hold whatever the binding is
  // given later: what the value tells of a field comes first.
  if (declared)
    for (auto& [field, params] : declared_record_callable_params(*declared, ctx))
      b.record_callable_params.try_emplace(field, std::move(params));
  // The declared type's function fields, then what the value tells.
  if (declared && !exclude) b.option_record_callable_params = option_record_callable_params_from_type(*declared, ctx);
  // The type's entries are already in the table, so overwriting lets the value win. For the record
  // table above the value's entries came first, and `try_emplace` gives the same precedence.
  for (auto& [field, params] : option_record_callable_params_for_value(value, exclude, ctx))
    b.option_record_callable_params.insert_or_assign(field, std::move(params));
  b.map_callable_params = map_callable_params_for_value(value, exclude, ctx);
  if (mutable_ && origin) {
    // What a later field assignment could replace is kept for the
    // record's own fields only.
    keep_direct_fields(b.record_cooperative_targets);
    // Two tables are trimmed the same way next to this one: after `x.inner = other`, an entry such
    // as `inner.run` would describe a record that is no longer there.
    keep_direct_fields(b.record_field_shapes);
    keep_direct_fields(b.record_callable_params);
    keep_direct_fields(b.option_record_callable_params);
  }
  return b;
}

std::optional<CoopTarget> cooperative_callback_target_for_value(const syntax::Expr& value, bool exclude_namespace,
                                                                const Ctx& ctx) {
  // The flag switches the whole lookup off, not just the part about namespaces: with it set, a
  // plain function name has no target either.
  if (exclude_namespace) return std::nullopt;
  const syntax::Expr& e = strip_parens(value);
  if (e.kind.is<ExprKind::Ident>()) {
    const std::string_view name = ctx.text(e.span);
    // A bound name hides a function of the same name, so the answer for the binding is final even
    // when it is empty; `ctx.functions` is asked only for names that are not bound.
    if (ctx.binding_is_bound(name)) return binding_cooperative_callback_target(name, e.span, ctx);
    auto it = ctx.functions.find(name);
    // Knowing the function is not enough. Without a cooperative Python name there is nothing to
    // call in its place, and the result is `nullopt`.
    if (it == ctx.functions.end() || !it->second.cooperative_py_name) return std::nullopt;
    return CoopTarget{*it->second.cooperative_py_name, it->second.declared};
  }
  if (e.kind.is<ExprKind::Member>()) {
    const ModuleRuntimeExport* x = namespace_member_export(e, ctx);
    if (!x) return std::nullopt;
    if (const auto* fn = std::get_if<ModuleRuntimeExport::Function>(&x->kind))
      return fn->info.cooperative_py_name ? std::optional(CoopTarget{*fn->info.cooperative_py_name, fn->info.declared})
                                          : std::nullopt;
    if (const auto* v = std::get_if<ModuleRuntimeExport::Value>(&x->kind)) return v->cooperative_target;
    return std::nullopt;
  }
  if (auto agreed = agreement<std::optional<CoopTarget>>(
          e, [&](const syntax::Expr& x) { return cooperative_callback_target_for_value(x, false, ctx); }))
    return *agreed;
  return std::nullopt;
}

// Returns one entry per element, in order: `[f, 1]`, with `f` having a target, gives two entries,
// the second of them `nullopt`. An empty vector stands both for an empty array and for one nothing
// is known about; the static length tells them apart.
std::vector<std::optional<CoopTarget>> array_cooperative_callback_targets_for_value(const syntax::Expr& value,
                                                                                   bool exclude_namespace,
                                                                                   const Ctx& ctx) {
  const syntax::Expr& e = strip_parens(value);
  if (e.kind.is<ExprKind::Ident>()) {
    const BindingInfo* b = ctx.innermost_binding(ctx.text(e.span));
    // A mutable array is refused outright, without asking whether its metadata is still usable,
    // because an element may have been replaced since.
    if (!b || b->mutable_ || (exclude_namespace && b->metadata_from_namespace_member)) return {};
    return b->array_element_cooperative_targets;
  }
  if (e.kind.is<ExprKind::Member>()) {
    const ModuleValueMetadata* m = exclude_namespace ? nullptr : namespace_value_metadata_for_member_expr(e, ctx);
    return m ? m->array_element_cooperative_targets : std::vector<std::optional<CoopTarget>>{};
  }
  if (auto agreed = agreement<std::vector<std::optional<CoopTarget>>>(
          e, [&](const syntax::Expr& x) { return array_cooperative_callback_targets_for_value(x, exclude_namespace, ctx); }))
    return *agreed;
  const auto* a = e.kind.get_if<ExprKind::Array>();
  if (!a) return {};
  std::vector<std::optional<CoopTarget>> out;
  out.reserve(a->value.size());
  for (const syntax::ArrayElement& el : a->value) {
    if (const auto* s = el.get_if<syntax::ArrayElement::Spread>()) {
      std::optional<std::vector<std::optional<CoopTarget>>> spread = spread_array_cooperative_targets(s->value, ctx);
      // One spread of unknown length spoils the positions of all that follow, so the whole list is
      // given up. With `xs` known to hold two entries, `[f, ...xs, g]` gives four, and `g` is at
      // index 3.
      if (!spread) return {};
      out.insert(out.end(), spread->begin(), spread->end());
    } else {
      // An entry is pushed even when the element has no target; leaving it out would shift the
      // later elements to wrong indexes.
      out.push_back(cooperative_callback_target_for_value(el.get<syntax::ArrayElement::Expr>().value, false, ctx));
    }
  }
  return out;
}

// Flattens nested records into dotted keys: `{ run: f, inner: { go: g } }` gives `run` and
// `inner.go` when `f` and `g` have targets. Lookups build the same kind of path, so a nested field
// costs one search in the table.
TextMap<CoopTarget> record_cooperative_callback_targets_for_value(const syntax::Expr& value, bool exclude_namespace,
                                                                 const Ctx& ctx) {
  const syntax::Expr& e = strip_parens(value);
  if (const auto* r = e.kind.get_if<ExprKind::RecordLiteral>()) {
    TextMap<CoopTarget> out;
    for (const syntax::FieldInit& field : r->fields) {
      const std::string name(ctx.text(field.name.span));
      // A later field of the same name overwrites the earlier entry. A field without a target adds
      // none, and absence is how the table says unknown.
      if (std::optional<CoopTarget> t = cooperative_callback_target_for_value(field.value, false, ctx))
        out.insert_or_assign(name, std::move(*t));
      for (auto& [key, t] : record_cooperative_callback_targets_for_value(field.value, false, ctx))
        out.insert_or_assign(name + "." + key, t);
    }
    return out;
  }
  if (e.kind.is<ExprKind::Member>()) {
    const ModuleValueMetadata* m = exclude_namespace ? nullptr : namespace_value_metadata_for_member_expr(e, ctx);
    return m ? m->record_cooperative_targets : TextMap<CoopTarget>{};
  }
  if (auto agreed = agreement<TextMap<CoopTarget>>(
          e, [&](const syntax::Expr& x) { return record_cooperative_callback_targets_for_value(x, exclude_namespace, ctx); }))
    return *agreed;
  if (!e.kind.is<ExprKind::Ident>()) return {};
  const std::string_view name = ctx.text(e.span);
  const BindingInfo* b = ctx.innermost_binding(name);
  if (!b) return {};
  if (b->mutable_) {
    // For a mutable record all three conditions must be clear: its metadata still holds, the
    // caller did not exclude such values, and the facts did not come from a namespace member.
    if (!binding_metadata_usable(name, *b, ctx) || exclude_namespace || b->metadata_from_namespace_member) return {};
    return b->record_cooperative_targets;
  }
  if (!exclude_namespace) return b->record_cooperative_targets;
  if (b->metadata_from_namespace_member) return {};
  // An immutable record read with the exclusion set keeps its own fields but loses the nested
  // paths. The copy is needed because the binding's table must stay whole for other readers.
  TextMap<CoopTarget> direct = b->record_cooperative_targets;
  keep_direct_fields(direct);
  return direct;
}

std::optional<std::string> cooperative_callback_sibling_py_name_for_value(const syntax::Expr& value, bool mutable_,
                                                                          std::string_view py_name, const Ctx& ctx) {
  // A name is produced only for an immutable binding whose value is a lambda with a cooperative
  // known call in its body: `f` then gives `f__co`. Wherever else the name is needed it has to
  // come from here, so that definition and use agree.
  if (mutable_) return std::nullopt;
  const auto* l = strip_parens(value).kind.get_if<ExprKind::Lambda>();
  if (!l || !expr_contains_cooperative_known_call(*l->body, ctx)) return std::nullopt;
  return std::string(py_name) + "__co";
}

// `nullopt` means unknown and must not be read as 0, which is the true length of `[]`.
std::optional<uint64_t> array_static_len_for_value(const syntax::Expr& value, bool exclude_namespace, const Ctx& ctx) {
  if (exclude_namespace) return std::nullopt;
  const syntax::Expr& e = strip_parens(value);
  if (const auto* a = e.kind.get_if<ExprKind::Array>()) {
    uint64_t n = 0;
    for (const syntax::ArrayElement& el : a->value) {
      if (const auto* s = el.get_if<syntax::ArrayElement::Spread>()) {
        const syntax::Expr& operand = strip_parens(s->value);
        // A literal spread inside a literal gets no count, so the whole array has none. For `[a,
        // ...xs, b]`, with `xs` an immutable binding of length 3, the count is 1 + 3 + 1 = 5.
        if (operand.kind.is<ExprKind::Array>()) return std::nullopt;
        std::optional<uint64_t> k = array_static_len_for_value(operand, false, ctx);
        // The sum is tested before it is stored: unsigned addition wraps around, so a result below
        // `n` shows an overflow, and the length is reported as unknown.
        if (!k || n + *k < n) return std::nullopt;
        n += *k;
      } else {
        ++n;
      }
    }
    return n;
  }
  if (e.kind.is<ExprKind::Ident>()) {
    const BindingInfo* b = ctx.innermost_binding(ctx.text(e.span));
    if (!b || b->mutable_) return std::nullopt;
    return b->array_static_len;
  }
  if (const ModuleValueMetadata* m = namespace_value_metadata_for_member_expr(e, ctx)) return m->array_static_len;
  if (auto agreed = agreement<std::optional<uint64_t>>(
          e, [&](const syntax::Expr& x) { return array_static_len_for_value(x, false, ctx); }))
    return *agreed;
  return std::nullopt;
}

// One entry per element, `nullopt` where an element's parameters are unknown. An empty result
// means either no elements or no knowledge; callers compare an index or the static length with its
// size before they use it.
std::vector<std::optional<ParamList>> array_callable_params_for_value(const syntax::Expr& value, bool exclude_namespace,
                                                                      const Ctx& ctx) {
  const syntax::Expr& e = strip_parens(value);
  if (const auto* a = e.kind.get_if<ExprKind::Array>()) {
    std::vector<std::optional<ParamList>> out;
    out.reserve(a->value.size());
    for (const syntax::ArrayElement& el : a->value) {
      if (const auto* s = el.get_if<syntax::ArrayElement::Spread>()) {
        const syntax::Expr& operand = strip_parens(s->value);
        if (const ModuleValueMetadata* m = namespace_value_metadata_for_member_expr(operand, ctx)) {
          // The list may be spliced in only if it covers each element of the exported array. If 3
          // elements were known but the list were empty, whatever follows the spread would move to
          // the wrong index.
          if (!m->array_static_len || m->array_element_callable_params_list.size() != *m->array_static_len) return {};
          out.insert(out.end(), m->array_element_callable_params_list.begin(), m->array_element_callable_params_list.end());
          continue;
        }
        // Only a named array or an exported one can be spread here; for any other operand the
        // whole list is dropped, not just the spread part.
        if (!operand.kind.is<ExprKind::Ident>()) return {};
        const BindingInfo* b = ctx.innermost_binding(ctx.text(operand.span));
        if (!b || b->mutable_ || !b->array_static_len ||
            b->array_element_callable_params_list.size() != *b->array_static_len)
          return {};
        out.insert(out.end(), b->array_element_callable_params_list.begin(), b->array_element_callable_params_list.end());
      } else {
        const syntax::Expr& v = el.get<syntax::ArrayElement::Expr>().value;
        // The element is blanked instead of skipped, so the entries after it keep their index.
        if (exclude_namespace && namespace_member_value_metadata_origin_for_value(v, ctx))
          out.push_back(std::nullopt);
        else
          out.push_back(callable_param_info(v, ctx));
      }
    }
    return out;
  }
  if (e.kind.is<ExprKind::Ident>()) {
    const BindingInfo* b = ctx.innermost_binding(ctx.text(e.span));
    if (!b || b->mutable_ || (exclude_namespace && b->metadata_from_namespace_member)) return {};
    return b->array_element_callable_params_list;
  }
  if (const ModuleValueMetadata* m = exclude_namespace ? nullptr : namespace_value_metadata_for_member_expr(e, ctx))
    return m->array_element_callable_params_list;
  return {};
}

// For an assignment this is the right-hand side alone; its target is not returned. Statements of
// other kinds give null, and `note_array_storage_mutations_in_expr` then does not look inside
// them.
const syntax::Expr* statement_value_for_mutations(const syntax::Stmt& s) {
  using syntax::StmtKind;
  if (const auto* l = s.kind.get_if<StmtKind::Let>()) return &l->value;
  if (const auto* c = s.kind.get_if<StmtKind::Const>()) return &c->value;
  if (const auto* a = s.kind.get_if<StmtKind::Assign>()) return &a->value;
  if (const auto* e = s.kind.get_if<StmtKind::Expr>()) return &e->value;
  return nullptr;
}

void note_array_storage_mutations_in_expr(const syntax::Expr& value, Ctx& ctx) {
  // Each lambda receives the whole overload set as `self`, because a lambda cannot name itself.
  // Expressions and statements have their own handlers, and the last one passes through nodes of
  // other types, so that expressions nested in them are reached.
  auto visit = syntax::Overloaded{
      [&](const syntax::Expr& x, auto& self) -> void {
        // The walk ends at these three kinds: nothing written inside them clears metadata from
        // here.
        if (x.kind.is<ExprKind::String>() || x.kind.is<ExprKind::Pipe>() || x.kind.is<ExprKind::Comprehension>())
          return;
        // For a direct call such as `xs.push(1)` the callee is visited again below as a member. If
        // that finds the same root, the second clearing changes nothing, since the fields are
        // already empty.
        if (const auto* c = x.kind.get_if<ExprKind::Call>())
          if (std::optional<std::string> root = array_mutation_root_for_call(*c->callee, ctx))
            ctx.clear_binding_value_metadata(*root);
        // An in-place method read as a value may change the array whenever
        // it is called.
        if (x.kind.is<ExprKind::Member>())
          if (std::optional<std::string> root = array_mutation_root_for_call(x, ctx))
            ctx.clear_binding_value_metadata(*root);
        // Children are walked after the node's own test, so arguments and receivers that contain
        // further mutating calls are found as well.
        syntax::for_each_child(x, [&](const auto& child) { self(child, self); });
      },
      [&](const syntax::Stmt& s, auto& self) -> void {
        if (const syntax::Expr* v = statement_value_for_mutations(s)) self(*v, self);
      },
      [&](const auto& node, auto& self) -> void {
        syntax::for_each_child(node, [&](const auto& child) { self(child, self); });
      }};
  visit(value, visit);
}

bool compose_binding_value(const syntax::Expr& value, const Ctx& ctx) {
  const syntax::Expr& e = strip_parens(value);
  if (e.kind.is<ExprKind::Compose>()) return true;
  if (!e.kind.is<ExprKind::Ident>()) return false;
  const std::string_view name = ctx.text(e.span);
  const BindingInfo* b = ctx.innermost_binding(name);
  if (!b) return false;
  // An immutable binding is believed as it stands; a mutable one only while no assignment can have
  // changed what it holds.
  if (b->mutable_ && !binding_metadata_usable(name, *b, ctx)) return false;
  return b->is_compose;
}

std::optional<ParamList> homogeneous_array_callable_params(const std::vector<std::optional<ParamList>>& lists) {
  // One unknown entry is enough to give up: lists P, P yield P, while P, unknown or P, Q yield
  // nothing. An empty input has no shared list either. The result can thus stand for an element
  // whose index is not known.
  if (lists.empty() || !lists.front()) return std::nullopt;
  for (const std::optional<ParamList>& l : lists)
    if (l != lists.front()) return std::nullopt;
  return lists.front();
}

std::optional<std::pair<std::string, std::string>> record_member_path_for_field(const syntax::Expr& object,
                                                                               std::string_view field,
                                                                               const Ctx& ctx) {
  // The path grows at its front, because the walk goes from the last member back to the root:
  // object `a.b.c` with field `f` passes through `f`, `c.f` and `b.c.f`, and the result is the
  // pair `a`, `b.c.f`.
  std::string path(field);
  const syntax::Expr* at = &strip_parens(object);
  // Iterative: a chain `a.b.c...` is walked once, however long.
  while (const auto* m = at->kind.get_if<ExprKind::Member>()) {
    std::string outer(ctx.text(m->field.span));
    path = outer + "." + path;
    at = &strip_parens(*m->object);
  }
  // Only a name can be the root. A path that starts at a call is left to
  // `call_return_record_member_path`.
  if (!at->kind.is<ExprKind::Ident>()) return std::nullopt;
  return std::pair{std::string(ctx.text(at->span)), std::move(path)};
}

const FunctionInfo* namespace_function_info_for_member_expr(const syntax::Expr& e, const Ctx& ctx) {
  const ModuleRuntimeExport* x = namespace_member_export(e, ctx);
  const auto* f = x ? std::get_if<ModuleRuntimeExport::Function>(&x->kind) : nullptr;
  // The pointer leads into the export entry itself; nothing is copied, so it must not be kept
  // longer than that entry.
  return f ? &f->info : nullptr;
}

const ModuleValueMetadata* namespace_value_metadata_for_member_expr(const syntax::Expr& e, const Ctx& ctx) {
  const ModuleRuntimeExport* x = namespace_member_export(e, ctx);
  const auto* v = x ? std::get_if<ModuleRuntimeExport::Value>(&x->kind) : nullptr;
  return v ? &v->metadata : nullptr;
}

// The counterpart of `record_member_path_for_field` for a path rooted in a call: `make().inner`
// with field `run` gives the info of `make` and the path `inner.run`, provided the callee is a
// function the context knows.
std::optional<std::pair<const FunctionInfo*, std::string>> call_return_record_member_path(const syntax::Expr& object,
                                                                                         std::string_view field,
                                                                                         const Ctx& ctx) {
  std::string path(field);
  const syntax::Expr* at = &strip_parens(object);
  while (const auto* m = at->kind.get_if<ExprKind::Member>()) {
    path = std::string(ctx.text(m->field.span)) + "." + path;
    at = &strip_parens(*m->object);
  }
  const auto* c = at->kind.get_if<ExprKind::Call>();
  const FunctionInfo* f = c ? ctx.function_info_for_call_callee(*c->callee) : nullptr;
  if (!f) return std::nullopt;
  return std::pair{f, std::move(path)};
}

std::optional<std::pair<const ModuleValueMetadata*, std::string>> namespace_record_metadata_for_field(
    const syntax::Expr& object, std::string_view field, const Ctx& ctx) {
  std::optional<std::pair<std::string, std::string>> path = record_member_path_for_field(object, field, ctx);
  if (!path) return std::nullopt;
  const size_t dot = path->second.find('.');
  // Without a dot the path is `ns.f`, which names the export itself and no field of an exported
  // record. For `ns.value.inner.f` the path is `value.inner.f`: `value` selects the export and
  // `inner.f` is what remains to look up in its tables.
  if (dot == std::string::npos) return std::nullopt;
  const ModuleRuntimeExport* x = ctx.namespace_export(path->first, std::string_view(path->second).substr(0, dot));
  const auto* v = x ? std::get_if<ModuleRuntimeExport::Value>(&x->kind) : nullptr;
  if (!v) return std::nullopt;
  return std::pair{&v->metadata, path->second.substr(dot + 1)};
}

bool namespace_member_value_metadata_origin_for_value(const syntax::Expr& value, const Ctx& ctx) {
  const syntax::Expr& e = strip_parens(value);
  // An exported function counts as well as an exported value, so `let f = ns.g` has the origin in
  // both cases.
  if (e.kind.is<ExprKind::Member>())
    return namespace_value_metadata_for_member_expr(e, ctx) || namespace_function_info_for_member_expr(e, ctx);
  if (e.kind.is<ExprKind::Ident>()) {
    const std::string_view name = ctx.text(e.span);
    const BindingInfo* b = ctx.innermost_binding(name);
    if (!b) return false;
    if (b->mutable_) {
      // A mutable name passes its origin on only where no other path can have assigned it: outside
      // conditional code, in the body that owns the binding, and in no concurrent arm that mutates
      // it. An immutable name passes it on as it is, so the origin survives a chain of `let b =
      // a`.
      if (ctx.conditional_depth > 0 || ctx.binding_outside_body(name)) return false;
      for (const TextSet& roots : ctx.concurrent_mutation_roots)
        if (roots.contains(name)) return false;
    }
    return b->metadata_from_namespace_member;
  }
  if (auto agreed = agreement<bool>(
          e, [&](const syntax::Expr& x) { return namespace_member_value_metadata_origin_for_value(x, ctx); }))
    return *agreed;
  return false;
}

std::optional<std::string> static_string_key(const syntax::Expr& key, const Ctx& ctx) {
  const auto* s = strip_parens(key).kind.get_if<ExprKind::String>();
  // A tagged string is refused, and so is one with an interpolated part, since neither has a key
  // known from the text alone. What is returned is the decoded content and not the source
  // spelling.
  if (!s || s->value.tag) return std::nullopt;
  for (const auto& part : s->value.parts)
    if (!part.is<syntax::StringPart::Text>()) return std::nullopt;
  return decode_string_parts(s->value, ctx);
}

// Finds the expression a branch yields, if the statements before it cannot influence it. `{ f }`
// is `Plain`; `{ let a = 1; r.f }` is `AfterLiteralLets`; `{ let r = 1; r.f }` is unusable,
// because the local `r` hides the one the lookup would find.
std::pair<const syntax::Expr*, BlockTailJoin> callable_metadata_join_block_tail_expr(const syntax::Block& block,
                                                                                    const Ctx& ctx) {
  constexpr std::pair<const syntax::Expr*, BlockTailJoin> unusable{nullptr, BlockTailJoin::Unusable};
  if (block.stmts.empty())
    return block.tail ? std::pair{&**block.tail, BlockTailJoin::Plain} : unusable;
  TextSet bound;
  for (const syntax::Stmt& s : block.stmts) {
    const auto* let = s.kind.get_if<syntax::StmtKind::Let>();
    // A `let mut` is refused like any other kind of statement: the tail will be read outside the
    // block's scope, so nothing in the block may change what its names mean.
    if (!let || let->mutable_) return unusable;
    std::optional<std::string> name = direct_binding_pattern_name(let->pattern, ctx);
    // `insert` reports false for a name already bound in this block, so a repeated `let` makes the
    // block unusable too. The set is needed again for the test on the tail.
    if (!name || !bound.insert(std::move(*name)).second) return unusable;
    const syntax::Expr& v = strip_parens(let->value);
    using T = ExprKind::Tag;
    switch (v.kind.tag()) {
      case T::Int: case T::Float: case T::Duration: case T::Bool: case T::Null: case T::Unit: break;
      case T::String:
        // A string qualifies only when it is plain text; an interpolated one could run code.
        if (!static_string_key(v, ctx)) return unusable;
        break;
      default: return unusable;
    }
  }
  if (!block.tail) return unusable;
  const syntax::Expr& tail = strip_parens(**block.tail);
  const auto* m = tail.kind.get_if<ExprKind::Member>();
  if (!m) return unusable;
  const syntax::Expr* o = &*m->object;
  // One pair of parentheses around the object is looked through: `(r).f` passes and `((r)).f` does
  // not.
  if (const auto* p = o->kind.get_if<ExprKind::Paren>()) o = &*p->value;
  if (!o->kind.is<ExprKind::Ident>() || bound.contains(ctx.text(o->span))) return unusable;
  return {&tail, BlockTailJoin::AfterLiteralLets};
}

// Answers for `if` and `match` alone, when each branch yields a callable with the same parameters.
// `value_binding_info` turns to it after `callable_param_info` found nothing, and stores the
// result without setting `has_callable_params`.
std::optional<ParamList> direct_call_callable_param_info(const syntax::Expr& value, const Ctx& ctx) {
  const syntax::Expr& e = strip_parens(value);
  if (const auto* i = e.kind.get_if<ExprKind::If>()) {
    const auto [t1, k1] = callable_metadata_join_block_tail_expr(*i->then_block, ctx);
    // Without an `else` there is a path that yields no callable, so there can be no common
    // parameter list.
    if (k1 == BlockTailJoin::Unusable || !i->else_branch) return std::nullopt;
    const syntax::Expr* t2 = &**i->else_branch;
    // An `else` that is not a block, such as an `else if`, is taken as it stands and counts as
    // `Plain`.
    BlockTailJoin k2 = BlockTailJoin::Plain;
    if (const auto* b = t2->kind.get_if<ExprKind::Block>()) {
      std::tie(t2, k2) = callable_metadata_join_block_tail_expr(*b->value, ctx);
      if (k2 == BlockTailJoin::Unusable) return std::nullopt;
    }
    // True unless both branches are `Plain`, since unusable ones have already returned. As soon as
    // one branch has leading lets, neither result may itself be an `if`, a `match` or a pipe.
    if (k1 != k2 || k1 == BlockTailJoin::AfterLiteralLets) {
      for (const syntax::Expr* t : {t1, t2}) {
        const syntax::Expr& x = strip_parens(*t);
        if (x.kind.is<ExprKind::If>() || x.kind.is<ExprKind::Match>() || x.kind.is<ExprKind::Pipe>())
          return std::nullopt;
      }
    }
    std::optional<ParamList> p1 = callable_param_info(*t1, ctx);
    // The second list is compared as an optional, so an unknown second branch differs from the
    // known first one and ends the search as well.
    if (!p1 || callable_param_info(*t2, ctx) != p1) return std::nullopt;
    return p1;
  }
  if (const auto* m = e.kind.get_if<ExprKind::Match>()) {
    if (m->cases.empty()) return std::nullopt;
    std::optional<ParamList> first;
    for (const syntax::CaseClause& c : m->cases) {
      const auto* body = c.body.get_if<syntax::CaseArmBody::Expr>();
      // An arm that returns yields no value for the match, and it makes the whole match
      // unanswerable instead of being left out.
      if (!body) return std::nullopt;
      std::optional<ParamList> p = callable_param_info(body->value, ctx);
      if (!p || (first && p != first)) return std::nullopt;
      if (!first) first = std::move(p);
    }
    return first;
  }
  return std::nullopt;
}

std::optional<ParamList> binding_array_callable_params_for_index(const syntax::Expr& array, const syntax::Expr& index,
                                                                 const Ctx& ctx) {
  // Works for an index known from the text only;
  // `binding_array_homogeneous_callable_params_for_dynamic_index` takes the others and declines
  // the known ones, so at most one of the two answers.
  std::optional<uint64_t> i = ctx.static_usize_index(index);
  if (!i) return std::nullopt;
  const syntax::Expr& a = strip_parens(array);
  if (const ModuleValueMetadata* m = namespace_value_metadata_for_member_expr(a, ctx)) {
    // The entry may itself be `nullopt`; for an exported array there is no fallback to a shared
    // element type.
    if (*i < m->array_element_callable_params_list.size()) return m->array_element_callable_params_list[*i];
    return std::nullopt;
  }
  if (!a.kind.is<ExprKind::Ident>()) return std::nullopt;
  const std::string_view name = ctx.text(a.span);
  if (const BindingInfo* b = usable_binding(name, ctx))
    if (*i < b->array_element_callable_params_list.size() && b->array_element_callable_params_list[*i])
      return b->array_element_callable_params_list[*i];
  // Looked up afresh because the fallback has a stricter rule: the first lookup admits a mutable
  // binding that is still usable, this one does not. For an immutable array declared with a
  // function element type it gives that type's parameters even for an index outside the
  // per-element list.
  const BindingInfo* b = ctx.innermost_binding(name);
  if (!b || b->mutable_ || b->metadata_from_namespace_member) return std::nullopt;
  return b->array_element_callable_params;
}

std::optional<ParamList> iterated_element_callable_params(const syntax::Expr& iter, const Ctx& ctx) {
  const syntax::Expr& e = strip_parens(iter);
  if (e.kind.is<ExprKind::Array>()) return homogeneous_array_callable_params(array_callable_params_for_value(e, false, ctx));
  if (const ModuleValueMetadata* m = namespace_value_metadata_for_member_expr(e, ctx))
    return homogeneous_array_callable_params(m->array_element_callable_params_list);
  if (!e.kind.is<ExprKind::Ident>()) return std::nullopt;
  const BindingInfo* b = ctx.innermost_binding(ctx.text(e.span));
  if (!b) return std::nullopt;
  // Comes before the mutability test because it holds for a mutable array as well: whatever is
  // assigned later still has the declared element type.
  if (b->declared_array_element_callable_params) return b->declared_array_element_callable_params;
  if (b->mutable_) return std::nullopt;
  // The elements' own lists are preferred when they all agree, since they can carry real parameter
  // names; the list from the type has only positional ones.
  if (std::optional<ParamList> shared = homogeneous_array_callable_params(b->array_element_callable_params_list))
    return shared;
  if (b->metadata_from_namespace_member) return std::nullopt;
  return b->array_element_callable_params;
}

IteratedElement iterated_element(const syntax::Expr& iter, const Ctx& ctx) {
  return IteratedElement{iterated_element_shape(iter, ctx), iterated_element_callable_params(iter, ctx)};
}

void note_iterated_element(std::string_view name, const IteratedElement& element, Ctx& ctx) {
  // The loop name must already be bound, otherwise nothing happens. Facts are only added: an
  // element with unknown shape or parameters leaves those of the binding as they are.
  BindingInfo* b = ctx.innermost_binding_for_write(name);
  if (!b) return;
  if (element.shape) set_shape_flag(*b, *element.shape);
  if (element.params) {
    b->callable_params = element.params;
    b->has_callable_params = true;
  }
}

std::optional<ParamList> binding_array_homogeneous_callable_params_for_dynamic_index(const syntax::Expr& array,
                                                                                     const syntax::Expr& index,
                                                                                     const Ctx& ctx) {
  // Declining a known index keeps the homogeneous answer from replacing a more exact one: at index
  // 1 of a mixed array the entry for 1 is what counts.
  if (ctx.static_usize_index(index)) return std::nullopt;
  const syntax::Expr& a = strip_parens(array);
  if (const ModuleValueMetadata* m = namespace_value_metadata_for_member_expr(a, ctx))
    return homogeneous_array_callable_params(m->array_element_callable_params_list);
  if (!a.kind.is<ExprKind::Ident>()) return std::nullopt;
  const BindingInfo* b = ctx.innermost_binding(ctx.text(a.span));
  if (!b || b->mutable_) return std::nullopt;
  if (std::optional<ParamList> shared = homogeneous_array_callable_params(b->array_element_callable_params_list))
    return shared;
  if (b->metadata_from_namespace_member) return std::nullopt;
  return b->array_element_callable_params;
}

namespace {

// `o.s1.s2 ... .field` taken apart: the expression at the root of the path
// (parentheses removed) and the member names from the root out.
std::pair<const syntax::Expr*, std::vector<std::string_view>> member_path_root(const syntax::Expr& object,
                                                                               std::string_view field,
                                                                               const Ctx& ctx) {
  // Collected from the field inwards and then reversed: for `a.b.c` and field `f` the order is
  // `f`, `c`, `b`, which becomes `b`, `c`, `f` with `a` as the root. The segments are views, so
  // `field` and the source text must outlive them.
  std::vector<std::string_view> segments{field};
  const syntax::Expr* at = &strip_parens(object);
  while (const auto* m = at->kind.get_if<ExprKind::Member>()) {
    segments.push_back(ctx.text(m->field.span));
    at = &strip_parens(*m->object);
  }
  std::reverse(segments.begin(), segments.end());
  return {at, std::move(segments)};
}

std::string joined_path(std::span<const std::string_view> segments) {
  // Builds the key form the tables use: `b`, `c`, `f` become `b.c.f`. With a single segment no dot
  // is added.
  std::string out;
  for (std::string_view s : segments) {
    if (!out.empty()) out += '.';
    out += s;
  }
  return out;
}

const ParamList* params_at(const TextMap<ParamList>& table, const std::string& path) {
  auto it = table.find(path);
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace

std::optional<ParamList> binding_record_callable_params_for_field(const syntax::Expr& object, std::string_view field,
                                                                  const Ctx& ctx) {
  // A record literal called at once (`R { ...r, f: g }.f(1)`): what it is
  // built of.
  if (const syntax::Expr& o = strip_parens(object);
      o.kind.is<ExprKind::RecordUpdate>() || o.kind.is<ExprKind::RecordLiteral>()) {
    // The table is a temporary of this block, so the list found is returned by value. A field the
    // literal tells nothing about ends the search, as there is no binding to consult.
    const TextMap<ParamList> fields = record_callable_params_for_value(o, false, ctx);
    const auto it = fields.find(field);
    if (it == fields.end()) return std::nullopt;
    return it->second;
  }
  const auto [root, segments] = member_path_root(object, field, ctx);
  // `ns.value.path.field`: what the importing module was told of the value.
  if (root->kind.is<ExprKind::Ident>() && segments.size() >= 2)
    if (const ModuleRuntimeExport* e = ctx.namespace_export(ctx.text(root->span), segments.front()))
      if (const auto* v = std::get_if<ModuleRuntimeExport::Value>(&e->kind)) {
        // The first segment selected the export, so the key starts at the second: `value`,
        // `inner`, `f` is searched as `inner.f`. A miss returns at once and does not fall back to
        // a binding's table.
        const ParamList* p = params_at(v->metadata.record_callable_params,
                                       joined_path(std::span(segments).subspan(1)));
        return p ? std::optional(*p) : std::nullopt;
      }
  // `f(...).path.field`: what the function's returns tell.
  if (const auto* call = root->kind.get_if<ExprKind::Call>())
    if (const FunctionInfo* f = ctx.function_info_for_call_callee(*call->callee))
      if (const ParamList* p = params_at(f->return_record_callable_params, joined_path(segments))) return *p;
  // Gives `nullopt` for a root that is no name, so a call whose returns told nothing above ends
  // here too. For a name the entry is used only while the binding is usable.
  std::optional<std::pair<std::string, std::string>> path = record_member_path_for_field(object, field, ctx);
  if (!path) return std::nullopt;
  const BindingInfo* b = usable_binding(path->first, ctx);
  if (!b) return std::nullopt;
  auto it = b->record_callable_params.find(path->second);
  if (it == b->record_callable_params.end()) return std::nullopt;
  return it->second;
}

}  // namespace quarn::emit_py

namespace quarn::emit_py {

BindingInfo* Ctx::innermost_binding_for_write(std::string_view name) {
  // Runs from the innermost scope outwards; testing before decrementing lets the unsigned index
  // reach 0 and stop there. The write is noted before the pointer is handed out, and a hit in the
  // outermost scope is reported as a module change too. Code that changes a binding has to get it
  // here, since `innermost_binding` gives no such notice.
  for (size_t i = scopes.size(); i-- > 0;) {
    auto it = scopes[i].find(name);
    if (it == scopes[i].end()) continue;
    note_write(i, name);
    if (i == 0) note_module_binding_change(name);
    return &it->second;
  }
  return nullptr;
}

void Ctx::register_value_binding(std::string name, bool mutable_, const syntax::Expr& value,
                                 const syntax::Type* declared, std::optional<std::string> cooperative_twin) {
  if (scopes.empty())
    throw Stop{PyEmitError{PyEmitError::Kind::Unsupported, "binding scope", std::nullopt}};
  // The value is examined before the name is inserted, so in `let f = f` the right-hand side still
  // means the earlier `f`.
  BindingInfo info = value_binding_info(mutable_, value, declared, *this);
  // A twin supplied by the caller replaces the target derived from the value, and its flag is
  // reset along with it, so that no flag of the old target remains.
  if (cooperative_twin) {
    info.cooperative_callback_target = std::move(cooperative_twin);
    info.cooperative_target_flag = false;
  }
  // Both notes need `name`, which the last line moves into the scope. A binding of the same name
  // in the same scope is replaced there, not merged.
  note_write(scopes.size() - 1, name);
  note_module_binding_change(name);
  scopes.back().insert_or_assign(std::move(name), std::move(info));
}

// Forgets what the binding's current value said about calling it. The declared parameters stay,
// because the type holds for the next value too; a name that is not bound is ignored.
void Ctx::clear_callable_value_metadata(std::string_view name) {
  BindingInfo* b = innermost_binding_for_write(name);
  if (!b) return;
  b->cooperative_callback_target.reset();
  b->cooperative_target_flag = false;
  b->callable_params.reset();
  b->has_callable_params = false;
  b->is_compose = false;
  b->bound_builtin.reset();
  b->bound_builtin_any = false;
  b->metadata_from_namespace_member = false;
}

// Drops the element facts together with the length, as a length left behind would vouch for lists
// that are gone. The declared element shape and parameters are kept.
void Ctx::clear_array_cooperative_callback_targets(std::string_view name) {
  BindingInfo* b = innermost_binding_for_write(name);
  if (!b) return;
  b->array_element_cooperative_targets.clear();
  b->array_static_len.reset();
  b->array_element_shape.reset();
  b->array_element_option_inner_shape.reset();
  b->array_element_callable_params.reset();
  b->array_element_callable_params_list.clear();
  b->metadata_from_namespace_member = false;
}

void Ctx::clear_binding_value_metadata(std::string_view name) {
  clear_callable_value_metadata(name);
  clear_array_cooperative_callback_targets(name);
  BindingInfo* b = innermost_binding_for_write(name);
  if (!b) return;
  b->record_cooperative_targets.clear();
  b->record_field_shapes.clear();
  b->record_callable_params.clear();
}

namespace {

template <class V>
void drop_field(TextMap<V>& table, std::string_view field) {
  std::erase_if(table, [&](const auto& entry) {
    const std::string& k = entry.first;
    // The dot test keeps similar names apart: dropping `run` removes `run` and `run.x` but leaves
    // `runner`. The length is compared first, so the character after the prefix exists when it is
    // read.
    return k == field || (k.size() > field.size() && k.starts_with(field) && k[field.size()] == '.');
  });
}

}  // namespace

// Replaces the facts of an assigned binding by those of the new value, without looking at the
// declared type. It applies the same readers as `value_binding_info`, so a fact added to one of
// the two usually needs a place in the other.
void Ctx::refresh_binding_value_metadata_from_value(std::string_view name, const syntax::Expr& value) {
  BindingInfo* b = innermost_binding_for_write(name);
  if (!b) return;
  const bool m = b->mutable_;
  // Taken before anything in `b` changes, since the value may name this same binding, whose origin
  // flag is rewritten at the end.
  const bool origin = namespace_member_value_metadata_origin_for_value(value, *this);
  // The array part: element facts as the value gives them.
  b->array_element_cooperative_targets = array_cooperative_callback_targets_for_value(value, false, *this);
  // For a mutable binding the length is given up here, because `m` is passed as the exclusion and
  // the reader then returns `nullopt`.
  b->array_static_len = array_static_len_for_value(value, m, *this);
  b->array_element_callable_params_list = array_callable_params_for_value(value, m, *this);
  // These three are not derived again from the value; they are emptied so that the previous
  // array's elements do not describe the new one.
  b->array_element_shape.reset();
  b->array_element_option_inner_shape.reset();
  b->array_element_callable_params.reset();
  // The record part: the record's own fields only.
  b->record_cooperative_targets = record_cooperative_callback_targets_for_value(value, false, *this);
  keep_direct_fields(b->record_cooperative_targets);
  b->record_field_shapes = record_receiver_shapes_for_value(value, m, *this);
  b->record_callable_params = record_callable_params_for_value(value, m, *this);
  keep_direct_fields(b->record_field_shapes);
  keep_direct_fields(b->record_callable_params);
  // The callable part; a cooperative target only of a namespace member.
  b->callable_params = callable_param_info(value, *this);
  b->has_callable_params = b->callable_params.has_value();
  if (!b->callable_params) b->callable_params = direct_call_callable_param_info(value, *this);
  b->cooperative_callback_target.reset();
  b->cooperative_target_flag = false;
  if (std::optional<CoopTarget> t = cooperative_callback_target_for_value(value, !origin, *this)) {
    b->cooperative_callback_target = std::move(t->first);
    b->cooperative_target_flag = t->second;
  }
  b->is_compose = compose_binding_value(value, *this);
  b->bound_builtin = bound_builtin_of_value(value, *this);
  b->bound_builtin_any = !b->bound_builtin && reads_builtin_method_of_unseen_receiver(value, *this);
  // The origin flag is a statement about stored facts, so it is set only if at least one is there;
  // a namespace origin with nothing recorded leaves it false.
  const bool has_metadata =
      b->callable_params || b->cooperative_callback_target || !b->array_element_cooperative_targets.empty() ||
      !b->array_element_callable_params_list.empty() || !b->record_cooperative_targets.empty() ||
      !b->record_field_shapes.empty() || !b->record_callable_params.empty() ||
      !b->option_record_callable_params.empty() || !b->map_callable_params.empty() || b->array_static_len;
  b->metadata_from_namespace_member = origin && has_metadata;
}

void Ctx::update_record_field_value_metadata_from_value(std::string_view name, std::string_view field,
                                                        const syntax::Expr& value) {
  clear_callable_value_metadata(name);
  clear_array_cooperative_callback_targets(name);
  BindingInfo* b = innermost_binding_for_write(name);
  if (!b) return;
  // Target, parameters and shape are read before the field's entries are dropped, so a value that
  // reads the same record, as in `r.f = r.g`, is judged by the record tables as they stood.
  std::optional<CoopTarget> target = cooperative_callback_target_for_value(value, false, *this);
  std::optional<ParamList> params = callable_param_info(value, *this);
  OptShape shape = receiver_shape_from_value(value, *this);
  b->metadata_from_namespace_member = false;
  // Removes the field and each path below it: after `r.inner = x` an old `inner.run` would
  // describe the replaced record.
  drop_field(b->record_cooperative_targets, field);
  drop_field(b->record_field_shapes, field);
  drop_field(b->record_callable_params, field);
  // Only known facts are entered again. An unknown one leaves the field absent, and a lookup then
  // finds nothing instead of the old value's entry.
  if (target) b->record_cooperative_targets.insert_or_assign(std::string(field), std::move(*target));
  if (shape) b->record_field_shapes.insert_or_assign(std::string(field), *shape);
  if (params) b->record_callable_params.insert_or_assign(std::string(field), std::move(*params));
}

void Ctx::update_static_array_index_value_metadata_from_value(std::string_view name, uint64_t index,
                                                              const syntax::Expr& value) {
  clear_callable_value_metadata(name);
  BindingInfo* b = innermost_binding_for_write(name);
  if (!b) return;
  // An element assignment treats the binding as an array, so its record tables are emptied.
  b->record_cooperative_targets.clear();
  b->record_field_shapes.clear();
  b->record_callable_params.clear();
  // Read before either list is changed, so that `xs[0] = xs[1]` does not see a half-updated array.
  std::optional<CoopTarget> target = cooperative_callback_target_for_value(value, false, *this);
  std::optional<ParamList> params = callable_param_info(value, *this);
  b->metadata_from_namespace_member = false;
  b->array_element_shape.reset();
  b->array_element_option_inner_shape.reset();
  b->array_element_callable_params.reset();
  // Without a recorded length the number of targets serves as one. With a length of 3, assigning
  // index 1 replaces that entry and keeps 0 and 2; index 5 is out of range and drops both lists
  // and the length.
  const uint64_t known = b->array_static_len ? *b->array_static_len : b->array_element_cooperative_targets.size();
  if (index < known) {
    // The lists can be shorter than the known length, for instance when nothing was recorded in
    // one of them. A list that does not reach the index is cleared, as padding it would claim
    // entries that were never derived.
    if (index < b->array_element_cooperative_targets.size())
      b->array_element_cooperative_targets[index] = std::move(target);
    else
      b->array_element_cooperative_targets.clear();
    if (index < b->array_element_callable_params_list.size())
      b->array_element_callable_params_list[index] = std::move(params);
    else
      b->array_element_callable_params_list.clear();
  } else {
    b->array_element_cooperative_targets.clear();
    b->array_element_callable_params_list.clear();
    b->array_static_len.reset();
  }
}

std::optional<ParamList> Ctx::map_callable_params_for_key(const syntax::Expr& map, const syntax::Expr& key) const {
  // Only a key spelled out in the text can be matched with the table; a computed key gives no
  // parameters, even when all the values of the map are alike.
  std::optional<std::string> k = static_string_key(key, *this);
  if (!k) return std::nullopt;
  const syntax::Expr& m = strip_parens(map);
  const TextMap<ParamList>* table = nullptr;
  if (const ModuleValueMetadata* ns = namespace_value_metadata_for_member_expr(m, *this)) {
    table = &ns->map_callable_params;
  } else if (m.kind.is<ExprKind::Ident>()) {
    // A mutable map is read only while no assignment can have come between; an exported map,
    // handled above, needs no such test.
    const BindingInfo* b = usable_binding(text(m.span), *this);
    if (!b) return std::nullopt;
    table = &b->map_callable_params;
  } else {
    return std::nullopt;
  }
  auto it = table->find(*k);
  if (it == table->end()) return std::nullopt;
  return it->second;
}

TextMap<ParamList> option_record_callable_params_from_type(const syntax::Type& t, const Ctx& ctx) {
  // As with records, a known alias decides alone: one that is not `Option` with a single argument
  // gives an empty table, and the written name is not examined.
  if (std::optional<check::Type> alias = checked_alias_for_ast_type(t, ctx)) {
    if (alias->kind() == check::Kind::Ctor && alias->ctor_kind() == check::CtorKind::Option &&
        alias->args().size() == 1)
      return function_fields_of_checked_record(alias->args()[0]);
    return {};
  }
  const auto* named = t.kind.get_if<TypeKind::Named>();
  // The comparison is with the written name, so a qualified type is not recognised here. The
  // argument goes through `declared_record_callable_params`, which resolves aliases and nominal
  // records itself, so `Option<R>` works for a named `R`.
  if (!named || ctx.text(named->name.span) != "Option" || named->args.size() != 1) return {};
  return declared_record_callable_params(named->args[0], ctx);
}

}  // namespace quarn::emit_py
