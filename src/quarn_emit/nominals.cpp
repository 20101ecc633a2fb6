// Values of the program's own types: enum variants with and without
// payloads, the static calls of protocols, declared records built field by
// field with their defaults, and the methods of `impl` blocks as closures
// registered under their type's identity.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "quarn_emit/const_eval.h"
#include "quarn_emit/emitter.h"
#include "quarn_emit/rust_text.h"
#include "quarn_emit/type_ctx.h"

namespace quarn::emit {

using syntax::CallArg;
using syntax::Expr;
using syntax::ExprKind;
using syntax::Stmt;
using syntax::StmtKind;

const Aliases& Emitter::view() const {
  if (!view_) internal_error("the emitter has no view of the unit's types");
  return *view_;
}

namespace {

std::string identity_text(const std::optional<std::string>& identity) {
  return identity ? "Some(Rc::from(" + quote(*identity) + "))" : std::string("None");
}

std::string fault_block(std::string_view code, std::string_view message, diag::Span span) {
  return "{ let __v: Value = return Err(fault(codes::" + std::string(code) + ", " + quote(message) + ", " +
         span_text(span) + ")); __v }";
}

// `head`, `n` in decimal and `tail` at the end of `out` as one piece
// (`let __f3: Value = `, `__d0.clone())`): a record built names each of
// its fields twice so, and an enum value spells its variant's index.
void put_numbered(Arena& o, Rope& out, std::string_view head, size_t n, std::string_view tail) {
  char digits[24];
  const size_t count = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, n).ptr - digits);
  char* at = o.write_at_end(out, head.size() + count + tail.size());
  std::memcpy(at, head.data(), head.size());
  std::memcpy(at + head.size(), digits, count);
  std::memcpy(at + head.size() + count, tail.data(), tail.size());
}

}  // namespace

// ---- Enums and protocols.

std::optional<std::string> Emitter::enum_variant_value(std::string_view enum_name, std::string_view member) const {
  const Aliases& v = view();
  const EnumDef* en = v.find_enum(enum_name);
  if (!en) return std::nullopt;
  auto var = en->variants.find(member);
  if (var == en->variants.end() || var->second.arity != 0) return std::nullopt;
  return "Value::Enum { enum_id: Rc::from(" + quote(en->name) +
         "), method_identity: " + identity_text(en->method_identity) + ", variant: Rc::from(" + quote(member) +
         "), variant_index: " + std::to_string(var->second.index) + ", payloads: Rc::from([] as [Value; 0]) }";
}

Rope Emitter::enum_variant_call(const Expr& e, const ExprKind::Call& c, std::string_view enum_name,
                                std::string_view variant, Scope& scope, bool in_loop) {
  Arena& o = arena_;
  const EnumDef& def = *view().find_enum(enum_name);
  const EnumDef::Variant& var = def.variants.find(variant)->second;
  // 1. Payloads are positional; nothing is emitted before this is known.
  for (const CallArg& a : c.args)
    if (!a.is<CallArg::Positional>()) refuse("enum payload construction shape");
  // 2. A wrong count faults where the variant is named, its arguments unevaluated.
  if (c.args.size() != var.arity) {
    const std::string message = "enum variant `" + std::string(enum_name) + "." + std::string(variant) + "` takes " +
                                std::to_string(var.arity) + " payload" + (var.arity == 1 ? "" : "s");
    return o.text(fault_block("GUARD_ARITY", message, c.callee->span));
  }
  // 3. The payloads in source order, written after the value's head: a
  // variant built is fixed text around its payloads.
  Nest n1(*this, e.span), n2(*this, e.span), n3(*this, e.span);
  Rope out = o.cat("Value::Enum { enum_id: Rc::from(", QuotedText{def.name}, "), method_identity: ");
  if (def.method_identity) o.put(out, "Some(Rc::from(", QuotedText{*def.method_identity}, "))");
  else o.put(out, "None");
  o.put(out, ", variant: Rc::from(", QuotedText{variant});
  put_numbered(o, out, "), variant_index: ", var.index, ", payloads: Rc::from(vec![");
  bool first = true;
  for (const CallArg& a : c.args) {
    if (!first) o.put(out, ", ");
    first = false;
    put_expr(out, a.get<CallArg::Positional>().value, scope, in_loop);
  }
  o.put(out, "]) }");
  return out;
}

Rope Emitter::protocol_call(const Expr& e, const ExprKind::Call& c, std::string_view protocol, std::string_view method,
                            Scope& scope, bool in_loop) {
  Arena& o = arena_;
  Nest n1(*this, e.span), n2(*this, e.span), n3(*this, e.span);
  Rope args;
  for (const CallArg& a : c.args) {
    o.append(args, args.empty() ? "" : ", ");
    o.append(args, expr(a.get<CallArg::Positional>().value, scope, in_loop));
  }
  // The user's implementation for the first argument's nominal type, looked
  // up at run time; without one (or without a nominal type) the builtin
  // derived behaviour.
  const std::string s = span_text(e.span), p = quote(protocol), m = quote(method);
  return o.cat("{ let __args: Vec<Value> = vec![", args,
               "]; match __args.first().and_then(|__v| __v.nominal_id()).and_then(|__id| __method_lookup(&cx, &format!(\"{}::{}<{}>\", ",
               quote(identity_prefix(view().module_name)), ", ", p, ", __id), ", m,
               ")) { Some(__m) => call_value(__m, __args, cx.clone(), ", s,
               ").await?, None => builtin_protocol_dispatch(", p, ", ", m, ", __args, ", s, ")?, } }");
}

// ---- Declared records.

namespace {

// Where a record default of another module reads what it names: per source
// name (or "ns.member"), the name its module exports it under and that
// module's name.
struct ImportRead {
  std::string exported, module;
};
using ImportTable = std::vector<std::pair<std::string, ImportRead>>;

const ImportRead* find_read(const ImportTable& table, std::string_view key) {
  for (auto it = table.rbegin(); it != table.rend(); ++it)
    if (it->first == key) return &it->second;
  return nullptr;
}

struct DefaultTables {
  std::vector<SelfDefault> cells;  // (source name, top cell)
  ImportTable first, second;
};

// A read of the defining module's bindings, or nothing when `e` is no such read.
std::optional<std::string> runtime_reference_default(const Expr& e, const hir::emission::LoweredText& text,
                                                     const DefaultTables& t) {
  auto atom = [&text](diag::Span span) {
    std::optional<std::string_view> s = text.get(span);
    if (!s) internal_error(std::string(LEXICAL_ATOM_MISSING));
    return *s;
  };
  const std::string s = span_text(e.span);
  auto import_read = [&](std::string_view key) -> std::optional<std::string> {
    const ImportRead* r = find_read(t.first, key);
    if (!r) r = find_read(t.second, key);
    if (!r) return std::nullopt;
    return "member_value_required(&" + canonical_module(r->module) + ", " + quote(r->exported) + ", " + s + ")?";
  };
  if (e.kind.is<ExprKind::Ident>()) {
    const std::string_view n = atom(e.span);
    for (auto it = t.cells.rbegin(); it != t.cells.rend(); ++it)
      if (it->first == n) return "top_cell_get(&" + it->second + ", " + quote(n) + ", " + s + ")?";
    return import_read(n);
  }
  if (const auto* m = e.kind.get_if<ExprKind::Member>()) {
    const std::string_view field = atom(m->field.span);
    if (m->object->kind.is<ExprKind::Ident>())
      if (auto r = import_read(std::string(atom(m->object->span)) + "." + std::string(field))) return r;
    std::optional<std::string> object = runtime_reference_default(*m->object, text, t);
    if (!object) return std::nullopt;
    return "member_value_required(&(" + *object + "), " + quote(field) + ", " + s + ")?";
  }
  if (const auto* p = e.kind.get_if<ExprKind::Paren>()) {
    std::optional<std::string> inner = runtime_reference_default(*p->value, text, t);
    if (!inner) return std::nullopt;
    return "(" + *inner + ")";
  }
  return std::nullopt;
}

}  // namespace

Rope Emitter::record_default(const Expr& e, const RecordDef& def, const RecordField& field, Scope& scope,
                             bool in_loop) {
  Arena& o = arena_;
  const Expr& d = *field.decl->default_;
  const Aliases& v = view();
  // 1. The defining module's context.
  auto mod = v.type_ctx->modules.find(def.module);
  if (mod == v.type_ctx->modules.end()) refuse("imported nominal record reference default", e.span);
  const ModuleTypeCtx& dm = mod->second;
  const bool own = def.module == v.module_name;
  // 2. A default that runs as code is its module's thunk, called each time.
  if (auto thunks = dm.record_default_thunks.find(def.name); thunks != dm.record_default_thunks.end())
    for (const RecordDefaultThunk& t : thunks->second)
      if (t.field == field.name) {
        holder_reads_ = true;
        const SpanText ds(d.span);
        Rope out = o.text("call_value(");
        if (own) o.put(out, "top_cell_get(&", t.cell, ", ", QuotedText{t.label});
        else o.put(out, "member_value_required(&", canonical_module(def.module), ", ", QuotedText{t.key});
        o.put(out, ", ", ds.view(), ")?, vec![], cx.clone(), ", ds.view(), ").await?");
        return out;
      }
  // The expression is read in its own module's text.
  const hir::emission::LoweredText* saved = text_table_;
  text_table_ = dm.text;
  struct Restore {
    const hir::emission::LoweredText*& slot;
    const hir::emission::LoweredText* value;
    ~Restore() { slot = value; }
  } restore{text_table_, saved};
  // 3. A self-contained default is emitted where the record is built, and
  // so is `None`, a constant.
  if (imported_nominal_record_default_is_self_contained(d)) return expr(d, scope, in_loop);
  const Expr* bare = &d;
  while (const auto* p = bare->kind.get_if<ExprKind::Paren>()) bare = &*p->value;
  if (bare->kind.is<ExprKind::Ident>() && text(bare->span) == "None") return expr(*bare, scope, in_loop);
  // 4. A constant of the defining module, folded now: its own table, an
  // imported module's as its emission left it.
  const ConstTable none;
  const ConstTable* table = own ? constants_ : nullptr;
  if (!own && unit_constants_)
    if (auto it = unit_constants_->find(def.module); it != unit_constants_->end()) table = &it->second;
  const ConstTable& constants = table ? *table : none;
  if (const_initializer_ok(d, *this, constants.names())) {
    value::Expected<value::Value, value::RtError> folded = const_eval(d, *this, constants);
    using value::ValueTag;
    if (folded && (folded->is(ValueTag::Int) || folded->is(ValueTag::Float) || folded->is(ValueTag::Str) ||
                   folded->is(ValueTag::Bool) || folded->is(ValueTag::Unit) || folded->is(ValueTag::Null)))
      return o.text(render_value_rust(*folded));
    refuse("imported nominal record reference default", e.span);
  }
  // 5. Otherwise a read of the defining module's bindings: its own cells,
  // or the hidden entries its export record publishes.
  DefaultTables tables;
  if (auto self = dm.self_defaults.find(def.name); self != dm.self_defaults.end()) {
    if (own) {
      tables.cells = self->second;
    } else {
      // An exported let is read under its own name: the export record
      // publishes hidden entries only for the lets it does not export.
      for (const SelfDefault& p : self->second)
        tables.first.emplace_back(
            p.first, ImportRead{dm.exported_values.contains(p.first) ? p.first
                                                                     : self_default_hidden_key(def.module, p.first),
                                def.module});
    }
  }
  for (const auto& [binding, path] : dm.namespace_imports())
    if (auto im = v.type_ctx->modules.find(path); im != v.type_ctx->modules.end() && path != v.module_name)
      for (const SelfDefault& p : im->second.self_default_exports)
        tables.second.emplace_back(binding + "." + p.first, ImportRead{p.second, path});
  if (std::optional<std::string> read = runtime_reference_default(d, *dm.text, tables)) {
    holder_reads_ = true;
    return o.text(*read);
  }
  // Refused at the construction that needs the default.
  refuse("imported nominal record reference default", e.span);
}


std::optional<Rope> Emitter::nominal_record(const Expr& e, const ExprKind::RecordUpdate& r, Scope& scope,
                                            bool in_loop) {
  if (!r.base->kind.is<ExprKind::Ident>()) return std::nullopt;
  const std::string_view name = text(r.base->span);
  if (scope.lookup(name)) return std::nullopt;
  const Aliases& v = view();
  const RecordDef* found = v.find_record(name);
  if (!found) return std::nullopt;
  const RecordDef& def = *found;
  Arena& o = arena_;

  // 1. Names: each given field declared, and given once. A record has few
  // fields, which a walk along the lists finds without a tree of strings
  // per construction; a long one takes ordered maps.
  constexpr size_t kWalked = 32;
  const bool walk = def.fields.size() <= kWalked && r.fields.size() <= kWalked;
  NameMap<size_t> declared, given;
  if (!walk)
    for (size_t i = 0; i < def.fields.size(); ++i) declared.try_emplace(def.fields[i].name, i);
  std::string_view given_names[kWalked];
  for (size_t i = 0; i < r.fields.size(); ++i) {
    const std::string_view f = text(r.fields[i].name.span);
    bool is_declared = false, twice = false;
    if (walk) {
      for (const RecordField& d : def.fields) is_declared = is_declared || d.name == f;
      for (size_t j = 0; j < i && !twice; ++j) twice = given_names[j] == f;
      given_names[i] = f;
    } else {
      is_declared = declared.contains(f);
      twice = !given.try_emplace(std::string(f), i).second;
    }
    if (!is_declared)
      return o.text(fault_block("GUARD_NO_FIELD", "record `" + std::string(name) + "` has no field `" + std::string(f) + "`",
                                e.span));
    if (twice)
      return o.text(fault_block("GUARD_ARITY",
                                "field `" + std::string(f) + "` is given twice in `" + std::string(name) + "`", e.span));
  }
  // The given field named `f`: its place among the given ones.
  auto given_at = [&](std::string_view f) -> std::optional<size_t> {
    if (!walk) {
      if (auto g = given.find(f); g != given.end()) return g->second;
      return std::nullopt;
    }
    for (size_t i = 0; i < r.fields.size(); ++i)
      if (given_names[i] == f) return i;
    return std::nullopt;
  };
  Nest n1(*this, e.span), n2(*this, e.span), n3(*this, e.span);
  // The statements, then the value, written in output order: each
  // statement's head before the expression it holds is emitted.
  Rope out = o.text("{ ");
  bool first = true;
  auto statement = [&](std::string_view head) {
    if (!first) o.put(out, " ");
    first = false;
    o.put(out, head);
  };
  // 2. The spread's fields.
  if (r.spread) {
    statement("let __spread: Value = ");
    put_expr(out, **r.spread, scope, in_loop);
    o.put(out, ";");
    statement("let __seed: Vec<(Rc<str>, Value)> = nominal_spread_base(__spread, ");
    o.put(out, QuotedText{def.name});
    o.put(out, ", ", SpanText(e.span), ")?;");
  }
  // 3. The given values, in source order.
  for (size_t i = 0; i < r.fields.size(); ++i) {
    statement("");
    put_numbered(o, out, "let __f", i, ": Value = ");
    put_expr(out, r.fields[i].value, scope, in_loop);
    o.put(out, ";");
  }
  // 4. Every declared field left out takes its default, in declaration
  // order; one without a default is a fault.
  size_t defaults = 0;
  for (const RecordField& f : def.fields) {
    if (given_at(f.name) || r.spread) continue;
    if (!f.has_default)
      return o.text(fault_block("GUARD_ARITY",
                                "record `" + std::string(name) + "` is missing field `" + f.name + "`", e.span));
    statement("");
    put_numbered(o, out, "let __d", defaults++, ": Value = ");
    o.put(out, record_default(e, def, f, scope, in_loop), ";");
  }
  // 5, 6, 7. The value, each declared field in declaration order.
  o.put(out, " ");
  if (def.method_identity) {
    o.put(out, "Value::nominal_record_with_method_identity(");
    o.put(out, QuotedText{def.name});
    o.put(out, ", Some(");
    o.put(out, QuotedText{*def.method_identity});
    o.put(out, "), vec![");
  } else {
    o.put(out, "Value::nominal_record(");
    o.put(out, QuotedText{def.name});
    o.put(out, ", vec![");
  }
  defaults = 0;
  bool first_item = true;
  for (const RecordField& f : def.fields) {
    o.put(out, first_item ? std::string_view("(Rc::from(") : std::string_view(", (Rc::from("));
    first_item = false;
    o.put(out, QuotedText{f.name});
    if (const std::optional<size_t> g = given_at(f.name)) {
      put_numbered(o, out, "), __f", *g, ".clone())");
    } else if (r.spread) {
      o.put(out, "), __seed.iter().find(|(n, _)| n.as_ref() == ");
      o.put(out, QuotedText{f.name});
      o.put(out, ").map(|(_, v)| v.clone()).expect(\"spread supplies every field\"))");
    } else {
      put_numbered(o, out, "), __d", defaults++, ".clone())");
    }
  }
  o.put(out, "]) }");
  return out;
}

// ---- Module-level record defaults.

Rope Emitter::record_default_cells(const syntax::RecordDecl& r, Scope& scope) {
  Arena& o = arena_;
  const ModuleTypeCtx* own = view().module_ctx();
  if (!own) return Rope{};
  auto thunks = own->record_default_thunks.find(text(r.name.span));
  if (thunks == own->record_default_thunks.end()) return Rope{};
  holder_reads_ = true;
  Rope out;
  for (const RecordDefaultThunk& t : thunks->second) {
    const syntax::RecordFieldDecl* field = nullptr;
    for (const syntax::RecordFieldDecl& f : r.fields)
      if (text(f.name.span) == t.field) {
        field = &f;
        break;
      }
    if (!field || !field->default_) continue;
    const Expr& x = *field->default_;
    // The default runs as a closure of no parameters over what it captures,
    // in a body view of its own, each time a construction leaves it out.
    ClosureParts parts;
    parts.captures = lambda_captures(x, {}, scope);
    const BodyScope taken(*this);
    Scope& cl = *taken;
    try {
      push_capture_locals(parts.captures, scope, cl);
    } catch (Stop& stop) {
      if (auto* err = std::get_if<EmitError>(&stop.failure); err && !err->span) err->span = x.span;
      throw;
    }
    const Aliases body_view = view().with_body({}, false);
    ViewScope in_body(*this, &body_view);
    {
      IsolatedFlow isolated(flow_);
      struct InDefault {
        uint32_t& depth;
        explicit InDefault(uint32_t& d) : depth(d) { ++depth; }
        ~InDefault() { --depth; }
      } in_default(record_default_depth_);
      try {
        parts.body = expr_inner(x, cl, false);
      } catch (Stop& stop) {
        if (auto* err = std::get_if<EmitError>(&stop.failure); err && !err->span) err->span = x.span;
        throw;
      }
    }
    o.append(out, o.cat("    top_cell_set(&", t.cell, ", ", closure_value(parts), ");\n"));
  }
  return out;
}

std::string Emitter::self_default_set(std::string_view name, diag::Span span, const Scope& scope) {
  const ModuleTypeCtx* own = view().module_ctx();
  if (!own || own->self_defaults.empty()) return std::string();
  const Binding* b = scope.lookup(name);
  if (!b) return std::string();
  for (const auto& [record, list] : own->self_defaults)
    for (const SelfDefault& d : list)
      if (d.first == name) {
        // The value just bound, read as its binding is read.
        const std::string value = is_top_cell(b->kind) ? top_cell_read(name, span) : read_local(name, b->kind);
        holder_reads_ = true;
        return "    top_cell_set(&" + d.second + ", " + value + ");\n";
      }
  return std::string();
}

// ---- Impl methods.

namespace {

// The tests of the scalar builtins written as their plain name (`int`,
// `bool`, `float`, `string`, by the name's length less three), as the
// general rule renders them: they read nothing of the module, so they are
// the same for every module of the unit and are not looked up per module.
const GuardTests::Rendered* plain_scalar_rendering(size_t name_size) {
  static const std::array<GuardTests::Rendered, 4> kRendered = [] {
    constexpr std::string_view kHead = "matches!(";
    constexpr std::string_view kVariants[] = {"Int", "Bool", "Float", "Str"};
    std::array<GuardTests::Rendered, 4> out;
    for (size_t i = 0; i < out.size(); ++i) {
      out[i].tested = true;
      out[i].text = std::string(kHead) + ", Value::" + std::string(kVariants[i]) + "(_))";
      out[i].cuts.push_back(static_cast<uint32_t>(kHead.size()));
    }
    return out;
  }();
  return &kRendered[name_size - 3];
}

// The generation a guard head of a fixed rendering is kept under: no
// emptying of the memo names it again, and no memo rendering reaches it.
constexpr uint64_t kFixedGeneration = UINT64_MAX;

}  // namespace

bool Emitter::boundary_guard(std::string& out, const syntax::Type& ty, std::string_view value,
                             std::string_view message, std::span<const syntax::Ident> type_params) {
  // Most declared types are a builtin's plain name in a function without
  // type parameters: answered here as the general rule answers it (the
  // name read from the table, guardable when it is a scalar's), without
  // the rule's walk and its name reader behind a std::function.
  std::optional<bool> guardable;
  const GuardTests::Rendered* r = nullptr;
  const auto* named = ty.kind.get_if<syntax::TypeKind::Named>();
  if (named && named->args.empty() && type_params.empty()) {
    if (const std::optional<std::string_view> name = text_table_->get(named->name.span)) {
      const std::string_view n = *name;
      switch (n.size()) {
        case 3: guardable = std::memcmp(n.data(), "int", 3) == 0; break;
        case 4: guardable = std::memcmp(n.data(), "bool", 4) == 0; break;
        case 5: guardable = std::memcmp(n.data(), "float", 5) == 0; break;
        case 6: guardable = std::memcmp(n.data(), "string", 6) == 0; break;
        default: guardable = false;
      }
      if (*guardable) r = plain_scalar_rendering(n.size());
    }
  } else {
    guardable = hir::emission::boundary_guardable(ty, *text_table_, type_params);
  }
  if (!guardable) internal_error(std::string(hir::emission::TYPE_GUARD_ATOM_MISSING));
  if (!*guardable) return false;
  static constexpr std::string_view kHead = "if !", kFault = " { return Err(fault(codes::GUARD_TYPE, ", kTail = ")); } ";
  const bool fixed = r != nullptr;
  if (!fixed) {
    r = guard_test_rendering(ty, *this, guard_tests_);
    if (!r) return false;
  }
  // The guard sits inside the closure's eight wrapping levels, as its body
  // does. A test nests no deeper than it has bytes, so a short one is not
  // read for its brackets.
  const size_t test_size = r->text.size() + r->cuts.size() * value.size();
  if (depth_ + 8 + test_size > MAX_RUST_NESTING) {
    std::string test;
    guard_type_test(ty, value, *this, guard_tests_, test);
    if (depth_ + 8 + rust_nesting(test) > MAX_RUST_NESTING)
      refuse("nesting deeper than the Rust compiler accepts", ty.span);
    // The test just written may have emptied the memo the rendering is in.
    if (!fixed) r = guard_test_rendering(ty, *this, guard_tests_);
  }
  // A rendering kept in the memo's table keeps its address until the table
  // is dropped; the one kept aside for a shape no key spells does not.
  const bool kept = r != &guard_tests_.unkeyed;
  const uint64_t generation = fixed ? kFixedGeneration : guard_tests_.generation;
  auto same = [](const std::string& a, std::string_view b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), b.size()) == 0;
  };
  // The guard's text after its head (`size` bytes from `mark`), spelt
  // straight into `out`, which has room for the longest span's text: every
  // guard has a span of its own, so no text of it is kept.
  auto put_end = [&](size_t mark, size_t size) {
    char* end = write_span_text(out.data() + mark + size, ty.span);
    std::memcpy(end, kTail.data(), kTail.size());
    out.resize(static_cast<size_t>(end - out.data()) + kTail.size());
  };
  for (const GuardHead& h : guard_heads_)
    if (kept && h.rendered == r && h.generation == generation && same(h.value, value) &&
        same(h.message, message)) {
      const size_t mark = out.size();
      out.resize(mark + h.head.size() + kSpanTextRoom + kTail.size());
      std::memcpy(out.data() + mark, h.head.data(), h.head.size());
      put_end(mark, h.head.size());
      return true;
    }
  // Every parameter of every function has a guard, and the messages are a
  // handful of constants: each is quoted once.
  thread_local std::vector<std::pair<std::string, std::string>> quoted;
  auto known = std::find_if(quoted.begin(), quoted.end(), [&](const auto& q) { return q.first == message; });
  if (known == quoted.end()) known = quoted.emplace(quoted.end(), std::string(message), quote(message));
  // Written where it goes, sized once: a function's guards follow one
  // another in one string.
  const std::string_view parts[] = {kFault, known->second, ", "};
  size_t size = kHead.size() + test_size;
  for (std::string_view p : parts) size += p.size();
  const size_t mark = out.size();
  out.resize(mark + size + kSpanTextRoom + kTail.size());
  char* at = out.data() + mark;
  auto put = [&](std::string_view p) {
    std::memcpy(at, p.data(), p.size());
    at += p.size();
  };
  put(kHead);
  size_t from = 0;
  for (uint32_t cut : r->cuts) {
    put(std::string_view(r->text).substr(from, cut - from));
    put(value);
    from = cut;
  }
  put(std::string_view(r->text).substr(from));
  for (std::string_view p : parts) put(p);
  if (kept) {
    GuardHead& h = guard_heads_[next_guard_head_];
    next_guard_head_ = (next_guard_head_ + 1) % kGuardHeads;
    h.rendered = r;
    h.generation = generation;
    h.value.assign(value);
    h.message.assign(message);
    h.head.assign(out, mark, size);
  }
  put_end(mark, size);
  return true;
}

Rope Emitter::method_closure(const syntax::FunctionDecl& f, Scope& scope) {
  // 1-4. Parameters with their defaults; captures against them.
  DeclParams d = decl_params(f, scope, "method default shape");
  std::vector<std::string_view> captures = block_captures(*f.body, d.own_names, scope);
  // 5. The closure's own list: captures, then the parameters.
  const BodyScope taken(*this);
  Scope& own = *taken;
  push_capture_locals(captures, scope, own);
  const size_t start = own.size();
  for (const std::string_view p : d.own_names) own.push(p, Bind::Plain);
  // 6. The body is read in a view of the method's own type parameters.
  std::vector<std::string> type_params;
  for (const syntax::Ident& t : f.type_params) type_params.emplace_back(text(t.span));
  const Aliases body_view = view().with_body(std::move(type_params), true);
  ViewScope in_body(*this, &body_view);
  // 7-12. Body and guards, the receiver unguarded.
  ClosureParts parts;
  parts.params = d.params;  // `decl_body` reads the names in `d` as well
  parts.captures = std::move(captures);
  parts.defaults = std::move(d.defaults);
  parts.name = text(f.name.span);
  decl_body(f, d, own, start, f.body->span, false, parts);
  return closure_value(parts);
}

Rope Emitter::impl_prelude(std::span<const Stmt* const> decls, Scope& scope) {
  Arena& o = arena_;
  const Aliases& v = view();
  if (v.method_defs->empty()) return Rope{};
  // Top-level `let`s a method captures live in cells seeded before the
  // registrations, since the methods exist before the `let`s run. The
  // captures checked lowering recorded for a method's body are read as
  // they are; only a body without them is read against the top level's
  // names, which are then bound for the reading. A module of many `let`s
  // and methods whose captures are all recorded and name no `let` reads
  // its statements no further.
  NameSet captured;
  std::vector<const MethodDef*> unrecorded;
  for (const auto& [key, methods] : *v.method_defs)
    for (const MethodDef& m : methods) {
      const auto recorded = module_.text.captures_for_body(m.decl->body->span);
      if (!recorded) {
        unrecorded.push_back(&m);
        continue;
      }
      for (const std::string& c : *recorded) captured.add(c);
    }
  Rope out;
  if (!unrecorded.empty() || captured.size() != 0) {
    struct Candidate {
      std::string_view name;
      Bind kind;
      diag::Span span;
    };
    std::vector<Candidate> candidates;
    for (const Stmt* s : decls) {
      const auto* l = s->kind.get_if<StmtKind::Let>();
      if (!l) continue;
      const syntax::Ident* id = nullptr;
      if (const auto* b = l->pattern.kind.get_if<syntax::PatternKind::Binding>()) id = &b->value;
      else if (const auto* t = l->pattern.kind.get_if<syntax::PatternKind::Typed>()) id = &t->name;
      if (!id) continue;
      const std::string_view name = text(id->span);
      if (name == "_") continue;
      candidates.push_back({name, l->mutable_ ? Bind::TopMutableLetCell : Bind::TopLetCell, s->span});
    }
    if (!candidates.empty()) {
      if (!unrecorded.empty()) {
        const size_t start = scope.size();
        for (const Candidate& c : candidates) scope.push(c.name, c.kind);
        for (const MethodDef* m : unrecorded) {
          std::vector<std::string_view> names;
          for (const syntax::Param& p : m->decl->params) names.push_back(text(p.name.span));
          for (const std::string_view c : block_captures(*m->decl->body, names, scope)) captured.add(c);
        }
        scope.truncate(start);
      }
      for (const Candidate& c : candidates) {
        if (!captured.contains(c.name)) continue;
        if (scope.push_unless_bound(c.name, c.kind)) refuse("same-scope redeclaration", c.span);
        o.put(out, "    let ", Mangled{c.name}, " = top_cell_of(&cx);\n");
      }
    }
  }
  // The registrations, keys in byte order, methods in source order.
  for (const auto& [key, methods] : *v.method_defs) {
    const std::string id = emitted_method_registry_identity(v.module_name, key);
    for (const MethodDef& m : methods) {
      o.put(out, "    __method_register(&cx, ", QuotedText{id}, ", ", QuotedText{text(m.decl->name.span)}, ", ");
      o.put(out, method_closure(*m.decl, scope), ");\n");
    }
  }
  return out;
}

}  // namespace quarn::emit
