// Nominal declarations: the collectors of records, enums and newtypes, the
// method identities, the record classes, and the texts that construct
// values of these types.
#include "quarn_emit_py/nominals.h"

#include <vector>

#include "quarn_emit_py/analyses.h"
#include "quarn_emit_py/bound_args.h"
#include "quarn_emit_py/call_args.h"
#include "quarn_emit_py/error.h"
#include "quarn_emit_py/expr.h"
#include "quarn_emit_py/record_defaults.h"

namespace quarn::emit_py {

namespace {

using syntax::ExprKind;
using syntax::StmtKind;

// Looks through one `export` wrapper, so the collectors treat exported and plain declarations
// alike. The result refers into the syntax tree; nothing is copied.
const syntax::Stmt& unexported(const syntax::Stmt& item) {
  const auto* ex = item.kind.get_if<StmtKind::Export>();
  return ex ? *ex->value : item;
}

// Copies each identifier's source text into an owned string, in source order, so the names do not
// depend on the source buffer staying alive.
std::vector<std::string> ident_texts(const syntax::List<syntax::Ident>& ids, const Ctx& ctx) {
  std::vector<std::string> out;
  out.reserve(ids.size());
  for (const syntax::Ident& id : ids) out.emplace_back(ctx.text(id.span));
  return out;
}

// The runtime's text of the declared payload count.
std::string payload_count_message(const EnumDef& def, std::string_view variant, size_t n) {
  std::string m = "enum variant `" + def.name + "." + std::string(variant) + "` takes " + std::to_string(n) +
                  " payload";
  // Zero takes the plural too: n = 0 gives "takes 0 payloads", n = 1 gives "takes 1 payload".
  if (n != 1) m += "s";
  return m;
}

// Writes the last argument of `qrn_enum` and `qrn_newtype`. A type without a stamped identity
// still fills that position, with Python's `None`.
void method_identity_arg(const std::optional<std::string>& identity, PyOut& out) {
  if (identity)
    out.string_literal(*identity);
  else
    out.plain("None");
}

}  // namespace

std::string module_label(std::string_view module_name) {
  return module_name.empty() ? std::string("__entry__") : std::string(module_name);
}

TextMap<NominalRecordDef> collect_nominal_record_defs(const syntax::List<syntax::Stmt>& items, const Ctx& ctx,
                                                      const std::optional<std::string>& module_name) {
  TextMap<NominalRecordDef> out;
  for (const syntax::Stmt& item : items) {
    const auto* r = unexported(item).kind.get_if<StmtKind::Record>();
    if (!r) continue;
    NominalRecordDef def;
    def.name = std::string(ctx.text(r->value.name.span));
    def.class_name = "_qnr";
    if (module_name) {
      append_mangled(def.class_name, *module_name);
      def.class_name += "__";
    }
    append_mangled(def.class_name, def.name);
    def.type_params = ident_texts(r->value.type_params, ctx);
    for (const syntax::RecordFieldDecl& f : r->value.fields) {
      NominalRecordField field;
      field.name = std::string(ctx.text(f.name.span));
      // The type and the default stay pointers into the syntax tree, so the tree must outlive the
      // returned table. Only `default_expr` is set here; `default_helper` and `default_text`,
      // which the construction writer prefers, are not filled by this collector.
      field.ty = &f.ty;
      if (f.default_) field.default_expr = &*f.default_;
      def.fields.push_back(std::move(field));
    }
    // The key is copied out first, because the same call that takes the key also moves `def`, and
    // its name with it.
    std::string name = def.name;
    out.insert_or_assign(std::move(name), std::move(def));
  }
  return out;
}

TextMap<EnumDef> collect_enum_defs(const syntax::List<syntax::Stmt>& items, const Ctx& ctx) {
  TextMap<EnumDef> out;
  for (const syntax::Stmt& item : items) {
    const auto* e = unexported(item).kind.get_if<StmtKind::Enum>();
    if (!e) continue;
    EnumDef def;
    def.name = std::string(ctx.text(e->value.name.span));
    def.type_params = ident_texts(e->value.type_params, ctx);
    uint32_t index = 0;
    for (const syntax::EnumVariant& v : e->value.variants) {
      const std::string_view name = ctx.text(v.name.span);
      // The number is taken before the builtin names are skipped, so a dropped variant still uses
      // one up. With variants A, None, B the table holds A at 0 and B at 2. Counting after the
      // skip would give B a different index from its place in the declaration.
      const uint32_t at = index++;
      if (name == "Ok" || name == "Err" || name == "None" || name == "Some") continue;
      EnumVariantDef vd;
      vd.index = at;
      if (v.payload)
        for (const syntax::Type& t : *v.payload) vd.payload.push_back(&t);
      // Kept apart from the payload vector, since an empty vector alone cannot tell a variant
      // written without a payload list from one whose list is empty.
      // `emit_payloadless_enum_member` decides by this flag.
      vd.has_payload = v.payload.has_value();
      def.variants.insert_or_assign(std::string(name), std::move(vd));
    }
    std::string name = def.name;
    out.insert_or_assign(std::move(name), std::move(def));
  }
  return out;
}

TextMap<NewtypeDef> collect_newtype_defs(const syntax::List<syntax::Stmt>& items, const Ctx& ctx) {
  TextMap<NewtypeDef> out;
  for (const syntax::Stmt& item : items) {
    const auto* n = unexported(item).kind.get_if<StmtKind::Newtype>();
    if (!n) continue;
    NewtypeDef def;
    def.name = std::string(ctx.text(n->value.name.span));
    def.type_params = ident_texts(n->value.type_params, ctx);
    // Points into the syntax tree, as the field types of records do, so the table must not outlive
    // the tree.
    def.base = &n->value.base;
    std::string name = def.name;
    out.insert_or_assign(std::move(name), std::move(def));
  }
  return out;
}

TextMap<TypeAliasDef> collect_type_alias_defs(const syntax::List<syntax::Stmt>& items, const diag::SourceMap& map) {
  TextMap<TypeAliasDef> out;
  // Does the job of `ctx.text`, since no context is passed in: it cuts the span's `len()` bytes,
  // starting at `lo`, out of the file the span names, and copies them.
  const auto text = [&](diag::Span s) { return std::string(map.file(s.file).src().substr(s.lo, s.len())); };
  for (const syntax::Stmt& item : items) {
    const auto* alias = unexported(item).kind.get_if<StmtKind::TypeAlias>();
    if (!alias) continue;
    TypeAliasDef def;
    for (const syntax::Ident& p : alias->value.type_params) def.type_params.push_back(text(p.span));
    def.body = &alias->value.ty;
    out.insert_or_assign(text(alias->value.name.span), std::move(def));
  }
  return out;
}

// Writes into the tables held by `ctx`, so these must be filled first. The record classes and the
// construction texts read `method_identity` as they are written, so text produced before the
// stamping would lack it.
void stamp_receiver_method_identities(const syntax::List<syntax::Stmt>& items, std::string_view module_name,
                                      Ctx& ctx) {
  for (const syntax::Stmt& item : items) {
    const auto* impl = unexported(item).kind.get_if<StmtKind::Impl>();
    if (!impl || impl->value.target) continue;
    const std::string_view type = ctx.text(impl->value.name.span);
    // A type P gets "__entry__::P" when the module name is empty, and "geo::P" in a module named
    // geo.
    const std::string identity = module_label(module_name) + "::" + std::string(type);
    // The three lookups are independent: a name present in more than one table is stamped in each
    // of them.
    if (auto it = ctx.nominal_records.find(type); it != ctx.nominal_records.end())
      it->second.method_identity = identity;
    if (auto it = ctx.newtypes.find(type); it != ctx.newtypes.end()) it->second.method_identity = identity;
    if (auto it = ctx.enums.find(type); it != ctx.enums.end()) it->second.method_identity = identity;
  }
}

void write_nominal_record_class(const NominalRecordDef& def, std::string& out) {
  out.append("@dataclass(frozen=True, slots=True)\nclass ");
  out.append(def.class_name);
  out.append(":\n    __quarn_record_id__ = ");
  // Assigned without an annotation, so `@dataclass` leaves it a class attribute and does not make
  // it a field or a constructor parameter. The same holds for the method identity below, which is
  // left out entirely when the record has none.
  append_py_string(out, def.name);
  out.push_back('\n');
  if (def.method_identity) {
    out.append("    __quarn_method_identity__ = ");
    append_py_string(out, *def.method_identity);
    out.push_back('\n');
  }
  std::vector<std::string> names;
  names.reserve(def.fields.size());
  for (const NominalRecordField& f : def.fields) names.push_back(f.name);
  write_record_field_lines(names, out);
  out.push_back('\n');
}

void write_nominal_record_decl_fields(const NominalRecordDef& def, bool spread,
                                      const syntax::List<syntax::FieldInit>& fields, diag::Span span, Ctx& ctx,
                                      PyOut& out) {
  // A field the construction always gives (written, or copied from the
  // spread base) never runs its default.
  const auto given = [&](std::string_view name) {
    if (spread) return true;
    for (const syntax::FieldInit& w : fields)
      if (ctx.text(w.name.span) == name) return true;
    return false;
  };
  bool first = true;
  for (const NominalRecordField& f : def.fields) {
    if (!first) out.plain(", ");
    first = false;
    out.code("(");
    out.string_literal(mangle(f.name));
    out.plain(", ");
    out.string_literal(f.name);
    out.plain(", ");
    // A default has a writable form if it has a helper function, a ready text, or an expression
    // that is self-contained. The branches below try them in that order.
    const bool has_form = f.default_helper || f.default_text ||
                          (f.default_expr && record_default_is_self_contained(*f.default_expr));
    // Being given matters only for a default without a writable form: it turns what would be
    // refused into `None`. A default that has a form is written even when the field is given, as a
    // thunk the runtime may leave unrun.
    if (!f.default_expr || (!has_form && given(f.name))) {
      out.plain("None");
    } else if (f.default_helper) {
      // The text names both the helper and its `__co` twin, and also `host`, so all three must be
      // in scope wherever the construction is written.
      out.code("qrn_host_callable(" + *f.default_helper + ", host, " + *f.default_helper + "__co)");
    } else if (f.default_text) {
      out.plain("lambda: ");
      out.code(*f.default_text);
    } else if (record_default_is_self_contained(*f.default_expr)) {
      out.plain("lambda: ");
      emit_expr(*f.default_expr, ctx, out);
    } else {
      // Reached only when the field is neither written nor covered by a spread and its default has
      // no form to write; emission stops here instead of producing a construction that lacks the
      // value.
      unsupported("imported nominal record reference default", span);
    }
    out.code(")");
  }
}

namespace {

// Writes the arguments shared by `qrn_nominal_record` and its `__co` form, without the closing
// bracket, which the caller adds. The order is class, source name, declared fields, spread,
// written fields, span. Spread and field values go behind `lambda:`, so evaluating the argument
// list runs none of them.
void write_nominal_record_construct_args(const NominalRecordDef& def, const syntax::Expr* spread,
                                         const syntax::List<syntax::FieldInit>& fields, diag::Span span, Ctx& ctx,
                                         PyOut& out) {
  out.plain(def.class_name);
  out.plain(", ");
  out.string_literal(def.name);
  out.code(", [");
  write_nominal_record_decl_fields(def, spread != nullptr, fields, span, ctx, out);
  out.code("], ");
  if (spread) {
    out.plain("lambda: ");
    emit_expr(*spread, ctx, out);
  } else {
    out.plain("None");
  }
  out.code(", [");
  bool first = true;
  for (const syntax::FieldInit& f : fields) {
    if (!first) out.plain(", ");
    first = false;
    const std::string_view name = ctx.text(f.name.span);
    out.code("(");
    out.string_literal(mangle(name));
    out.plain(", ");
    out.string_literal(name);
    out.plain(", lambda: ");
    emit_expr(f.value, ctx, out);
    out.code(")");
  }
  out.code("], ");
  out.span(span);
}

}  // namespace

void emit_nominal_record_construct(const NominalRecordDef& def, const syntax::Expr* spread,
                                   const syntax::List<syntax::FieldInit>& fields, diag::Span span, Ctx& ctx,
                                   PyOut& out) {
  // The spread, the field values and the defaults are thunks; in
  // cooperative code one that hands control on is a generator function,
  // which the cooperative form drives.
  PyOut args;
  // Rendered into a buffer of its own because the head of the call depends on whether the finished
  // arguments contain a `yield from`.
  write_nominal_record_construct_args(def, spread, fields, span, ctx, args);
  // Both conditions are needed: outside cooperative code the plain form is always used, and a
  // string literal that merely contains the words "yield from" does not count. The driven form
  // opens one more bracket, which the last line closes.
  const bool driven = ctx.cooperative_yields && contains_yield_from_outside_strings(args.text());
  out.code(driven ? "(yield from qrn_nominal_record__co(" : "qrn_nominal_record(");
  out.append(args);
  out.code(driven ? "))" : ")");
}

void emit_enum_construct(const EnumDef& def, std::string_view variant, const EnumVariantDef& v,
                         const syntax::List<syntax::CallArg>& args, diag::Span call_span, Ctx& ctx, PyOut& out) {
  std::vector<std::string> payloads;
  // Each payload is rendered to a separate text in source order, so the count can be compared with
  // the declaration before the head of the call is chosen.
  for (const syntax::Expr* value : positional_args(args)) {
    PyOut text;
    emit_expr(*value, ctx, text);
    payloads.push_back(text.take());
  }
  out.code(render_enum_construct(def, variant, v, payloads, call_span));
}

std::string render_enum_construct(const EnumDef& def, std::string_view variant, const EnumVariantDef& v,
                                  const std::vector<std::string>& payloads, diag::Span call_span) {
  PyOut out;
  // A wrong count is not refused during emission. For a variant V of E declared with one payload
  // and called with a and b, the text is a `qrn_call_order_fault` call with [a, b] and the message
  // "enum variant `E.V` takes 1 payload". Python evaluates the list before the call, so the
  // payloads run before the fault.
  const bool fits = payloads.size() == v.payload.size();
  if (fits) {
    out.code("qrn_enum(");
    out.string_literal(def.name);
    out.plain(", ");
    out.string_literal(variant);
    out.plain(", ");
    out.number(v.index);
    out.code(", [");
  } else {
    out.code("qrn_call_order_fault([");
  }
  for (size_t i = 0; i < payloads.size(); ++i) {
    if (i) out.plain(", ");
    out.code(payloads[i]);
  }
  out.code("], ");
  if (!fits) {
    out.string_literal(payload_count_message(def, variant, v.payload.size()));
    out.plain(", ");
  }
  out.span(call_span);
  // Only `qrn_enum` takes the identity; the fault call ends with the span.
  if (fits) {
    out.plain(", ");
    method_identity_arg(def.method_identity, out);
  }
  out.code(")");
  return out.take();
}

bool emit_payloadless_enum_member(const syntax::Expr& object, std::string_view field, diag::Span span, Ctx& ctx,
                                  PyOut& out) {
  if (!object.kind.is<ExprKind::Ident>()) return false;
  const std::string_view name = ctx.text(object.span);
  // A bound name hides an enum of the same name, so this check must come before the table lookup.
  // Each refusal returns before anything is written, which lets the caller try another form on the
  // same `out`.
  if (ctx.binding_is_bound(name)) return false;
  auto e = ctx.enums.find(name);
  if (e == ctx.enums.end()) return false;
  auto v = e->second.variants.find(field);
  // Variants dropped by the collector, such as `None`, are not found here, so they too give false.
  if (v == e->second.variants.end() || v->second.has_payload) return false;
  out.code("qrn_enum(");
  out.string_literal(e->second.name);
  out.plain(", ");
  out.string_literal(field);
  out.plain(", ");
  out.number(v->second.index);
  out.code(", [], ");
  out.span(span);
  out.plain(", ");
  method_identity_arg(e->second.method_identity, out);
  out.code(")");
  return true;
}

void emit_newtype_construct(const NewtypeDef& def, const syntax::List<syntax::CallArg>& args, diag::Span call_span,
                            Ctx& ctx, PyOut& out) {
  const std::vector<const syntax::Expr*> values = positional_args(args);
  // Checked before the first write, so a refused call leaves no partial text in `out`. The value
  // is then emitted directly, without a `lambda:`, and so is evaluated before `qrn_newtype` is
  // entered.
  if (values.size() != 1) unsupported("call argument shape", call_span);
  out.code("qrn_newtype(");
  out.string_literal(def.name);
  out.plain(", ");
  emit_expr(*values[0], ctx, out);
  out.plain(", ");
  out.span(call_span);
  out.plain(", ");
  method_identity_arg(def.method_identity, out);
  out.code(")");
}

}  // namespace quarn::emit_py
