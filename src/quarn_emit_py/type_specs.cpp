// Type specifications for `qrn_type_matches`. The writers build the text
// bottom up; nesting past what Python reads is declined before it grows.
#include "quarn_emit_py/type_specs.h"

#include <charconv>

#include "quarn_emit_py/error.h"
#include "quarn_emit_py/text.h"

namespace quarn::emit_py {

namespace {

using syntax::TypeKind;

// An instance whose expansion nests this many others is refused.
constexpr size_t kMaxInstances = 64;

[[noreturn]] void refuse(diag::Span span) { unsupported("typed pattern type", span); }

std::string count_text(size_t n) {
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
  return std::string(buf, static_cast<size_t>(end - buf));
}

std::string function_spec(size_t fixed, bool variadic) {
  return "(\"function\", " + count_text(fixed) + (variadic ? ", True)" : ", False)");
}

// `(NAMEQ, PYQ, S)` of a record field.
std::string field_entry(std::string_view name, const std::string& spec) {
  return "(" + py_string(name) + ", " + py_string(mangle(name)) + ", " + spec + ")";
}

struct Writer {
  const Ctx& ctx;
  std::vector<std::string>& stack;
  // Nested types each add a bracket to the type description: past what Python reads,
  // the type is declined before its text grows.
  int depth = 0;

  struct Level {
    Writer& w;
    Level(Writer& writer, diag::Span span) : w(writer) {
      if (++w.depth > kMaxPythonBrackets) unsupported(kTooDeep, span);
    }
    ~Level() { --w.depth; }
  };

  std::string syntax_type(const syntax::Type& t, const TextMap<std::string>& bindings, bool functions) {
    Level level(*this, t.span);
    using T = TypeKind::Tag;
    switch (t.kind.tag()) {
      case T::Unit: return "\"unit\"";
      case T::Literal: return "(\"literal\", " + py_string(ctx.text(t.span)) + ")";
      case T::Record: {
        std::vector<std::string> fields;
        for (const syntax::FieldType& f : t.kind.get<TypeKind::Record>().value)
          fields.push_back(field_entry(ctx.text(f.name.span), syntax_type(f.ty, bindings, false)));
        return "(\"record\", " + py_tuple(fields) + ")";
      }
      case T::Union: {
        std::vector<std::string> members;
        for (const syntax::Type& m : t.kind.get<TypeKind::Union>().value)
          members.push_back(syntax_type(m, bindings, false));
        return "(\"union\", " + py_tuple(members) + ")";
      }
      case T::Function: {
        if (!functions) refuse(t.span);
        const auto& params = t.kind.get<TypeKind::Function>().params;
        const bool variadic = !params.empty() && params.back().variadic;
        return function_spec(params.size() - (variadic ? 1 : 0), variadic);
      }
      case T::Qualified: return qualified(t, bindings);
      case T::Named: return named(t, bindings, functions);
    }
    refuse(t.span);
  }

  std::string qualified(const syntax::Type& t, const TextMap<std::string>& bindings) {
    const auto& q = t.kind.get<TypeKind::Qualified>();
    const ModuleRuntimeExport* e = ctx.namespace_export(ctx.text(q.ns.span), ctx.text(q.name.span));
    if (!e) refuse(t.span);
    if (const auto* r = std::get_if<ModuleRuntimeExport::NominalRecord>(&e->kind))
      return nominal_record(r->def, q.args, t.span, bindings);
    if (const auto* n = std::get_if<ModuleRuntimeExport::Newtype>(&e->kind))
      return newtype(n->def, q.args, t.span, bindings);
    if (const auto* en = std::get_if<ModuleRuntimeExport::Enum>(&e->kind))
      return enumeration(en->def, q.args, t.span, bindings);
    refuse(t.span);
  }

  std::vector<std::string> arguments(const syntax::List<syntax::Type>& args, const TextMap<std::string>& bindings,
                                     bool functions) {
    std::vector<std::string> out;
    out.reserve(args.size());
    for (const syntax::Type& a : args) out.push_back(syntax_type(a, bindings, functions));
    return out;
  }

  std::string named(const syntax::Type& t, const TextMap<std::string>& bindings, bool functions) {
    const auto& n = t.kind.get<TypeKind::Named>();
    const std::string_view name = ctx.text(n.name.span);
    const size_t argc = n.args.size();
    if (argc == 0)
      if (auto it = bindings.find(name); it != bindings.end()) return it->second;
    if (auto it = ctx.checked_aliases.find(name); it != ctx.checked_aliases.end()) {
      if (it->second.params != argc) refuse(t.span);
      return checked(it->second.ty, t.span, functions, arguments(n.args, bindings, functions));
    }
    if (argc == 0) {
      for (std::string_view leaf : {"int", "float", "string", "bool"})
        if (name == leaf) return "\"" + std::string(leaf) + "\"";
      for (std::string_view leaf : {"Bytes", "ByteBuffer", "JSONValue"})
        if (name == leaf) return "\"" + std::string(leaf) + "\"";
    }
    if (argc == 1 && name == "Array") return "(\"array\", " + syntax_type(n.args[0], bindings, functions) + ")";
    if (argc == 1 && name == "Set") return "(\"set\", " + syntax_type(n.args[0], bindings, false) + ")";
    if (argc == 1 && name == "Option") return "(\"option\", " + syntax_type(n.args[0], bindings, false) + ")";
    if (argc == 2 && (name == "Map" || name == "Result")) {
      std::string first = syntax_type(n.args[0], bindings, false);
      std::string second = syntax_type(n.args[1], bindings, false);
      return "(\"" + std::string(name == "Map" ? "map" : "result") + "\", " + first + ", " + second + ")";
    }
    if (auto it = ctx.nominal_records.find(name); it != ctx.nominal_records.end())
      return nominal_record(it->second, n.args, t.span, bindings);
    if (auto it = ctx.newtypes.find(name); it != ctx.newtypes.end()) return newtype(it->second, n.args, t.span, bindings);
    if (auto it = ctx.enums.find(name); it != ctx.enums.end()) return enumeration(it->second, n.args, t.span, bindings);
    refuse(t.span);
  }

  // The arguments' specs and the instance key `prefix<A1|A2|...>`.
  std::pair<std::vector<std::string>, std::string> instance(std::string_view prefix,
                                                             const syntax::List<syntax::Type>& args,
                                                             const TextMap<std::string>& bindings) {
    std::vector<std::string> specs = arguments(args, bindings, false);
    std::string key(prefix);
    key.push_back('<');
    for (size_t i = 0; i < specs.size(); ++i) {
      if (i) key.push_back('|');
      key.append(specs[i]);
    }
    key.push_back('>');
    return {std::move(specs), std::move(key)};
  }

  bool on_stack(const std::string& key) const {
    for (const std::string& k : stack)
      if (k == key) return true;
    return false;
  }

  static TextMap<std::string> nested(const TextMap<std::string>& bindings, const std::vector<std::string>& params,
                                     const std::vector<std::string>& specs) {
    TextMap<std::string> out = bindings;
    for (size_t i = 0; i < params.size() && i < specs.size(); ++i) out.insert_or_assign(params[i], specs[i]);
    return out;
  }

  // Runs `inside` with `key` on the stack, popping it however `inside` ends.
  template <class F>
  std::string expanded(const std::string& key, F&& inside) {
    stack.push_back(key);
    struct Pop {
      std::vector<std::string>& s;
      ~Pop() { s.pop_back(); }
    } pop{stack};
    return inside();
  }

  std::string enumeration(const EnumDef& def, const syntax::List<syntax::Type>& args, diag::Span span,
                          const TextMap<std::string>& bindings) {
    if (args.empty() && def.type_params.empty()) return "(\"enum\", " + py_string(def.name) + ")";
    if (def.type_params.empty() || args.size() != def.type_params.size()) refuse(span);
    auto [specs, key] = instance("enum:" + def.name, args, bindings);
    if (on_stack(key)) return "(\"type_ref\", " + py_string(key) + ")";
    if (stack.size() >= kMaxInstances) refuse(span);
    const TextMap<std::string> inner = nested(bindings, def.type_params, specs);
    std::string variants = expanded(key, [&] {
      std::vector<std::string> items;
      for (const auto& [variant, v] : def.variants) {
        std::vector<std::string> payload;
        for (const syntax::Type* ty : v.payload) payload.push_back(syntax_type(*ty, inner, false));
        items.push_back("(" + py_string(variant) + ", " + py_tuple(payload) + ")");
      }
      return py_tuple(items);
    });
    return "(\"enum\", " + py_string(def.name) + ", " + py_string(key) + ", " + variants + ")";
  }

  std::string newtype(const NewtypeDef& def, const syntax::List<syntax::Type>& args, diag::Span span,
                      const TextMap<std::string>& bindings) {
    if (args.empty() && def.type_params.empty()) return "(\"newtype\", " + py_string(def.name) + ")";
    if (def.type_params.empty() || args.size() != def.type_params.size()) refuse(span);
    auto [specs, key] = instance("newtype:" + def.name, args, bindings);
    if (on_stack(key)) return "(\"type_ref\", " + py_string(key) + ")";
    if (stack.size() >= kMaxInstances) refuse(span);
    const TextMap<std::string> inner = nested(bindings, def.type_params, specs);
    std::string base = expanded(key, [&] {
      if (!def.base) refuse(span);
      return syntax_type(*def.base, inner, false);
    });
    return "(\"newtype\", " + py_string(def.name) + ", " + py_string(key) + ", " + base + ")";
  }

  std::string nominal_record(const NominalRecordDef& def, const syntax::List<syntax::Type>& args, diag::Span span,
                             const TextMap<std::string>& bindings) {
    if (args.empty()) return "(\"nominal_record\", " + py_string(def.name) + ")";
    if (args.size() != def.type_params.size()) refuse(span);
    auto [specs, key] = instance(def.class_name, args, bindings);
    if (on_stack(key) || stack.size() >= kMaxInstances) refuse(span);
    const TextMap<std::string> inner = nested(bindings, def.type_params, specs);
    std::string fields = expanded(key, [&] {
      std::vector<std::string> items;
      for (const NominalRecordField& f : def.fields) {
        if (!f.ty) refuse(span);
        items.push_back(field_entry(f.name, syntax_type(*f.ty, inner, false)));
      }
      return py_tuple(items);
    });
    return "(\"nominal_record\", " + py_string(def.name) + ", " + fields + ")";
  }

  // A checker type (an alias's body); every failure is at `span`, the use.
  std::string checked(check::Type t, diag::Span span, bool functions, const std::vector<std::string>& args) {
    Level level(*this, span);
    using check::Kind;
    switch (t.kind()) {
      case Kind::Prim:
        switch (t.prim_kind()) {
          case check::PrimKind::Int: return "\"int\"";
          case check::PrimKind::Float: return "\"float\"";
          case check::PrimKind::String: return "\"string\"";
          case check::PrimKind::Bool: return "\"bool\"";
          case check::PrimKind::Unit: return "\"unit\"";
        }
        break;
      case Kind::Union: {
        std::vector<std::string> members;
        for (check::Type m : t.members()) members.push_back(checked(m, span, false, args));
        return "(\"union\", " + py_tuple(members) + ")";
      }
      case Kind::Record: {
        std::vector<std::string> fields;
        const auto names = t.field_names();
        const auto types = t.field_types();
        for (size_t i = 0; i < names.size() && i < types.size(); ++i)
          fields.push_back(field_entry(names[i], checked(types[i], span, false, args)));
        return "(\"record\", " + py_tuple(fields) + ")";
      }
      case Kind::Ctor: {
        const auto a = t.args();
        switch (t.ctor_kind()) {
          case check::CtorKind::Array:
            if (a.size() == 1) return "(\"array\", " + checked(a[0], span, functions, args) + ")";
            break;
          case check::CtorKind::Set:
            if (a.size() == 1) return "(\"set\", " + checked(a[0], span, false, args) + ")";
            break;
          case check::CtorKind::Option:
            if (a.size() == 1) return "(\"option\", " + checked(a[0], span, false, args) + ")";
            break;
          case check::CtorKind::Map:
          case check::CtorKind::Result:
            if (a.size() == 2) {
              std::string first = checked(a[0], span, false, args);
              std::string second = checked(a[1], span, false, args);
              return std::string(t.ctor_kind() == check::CtorKind::Map ? "(\"map\", " : "(\"result\", ") + first +
                     ", " + second + ")";
            }
            break;
          case check::CtorKind::Range: break;
        }
        break;
      }
      case Kind::Fn:
        if (!functions) break;
        return function_spec(t.params().size(), t.rest().has_value());
      case Kind::JsonValue: return "\"JSONValue\"";
      case Kind::Bytes: return "\"Bytes\"";
      case Kind::ByteBuffer: return "\"ByteBuffer\"";
      case Kind::Var:
        if (t.var_index() < args.size()) return args[t.var_index()];
        break;
      case Kind::EnumInst:
        if (t.args().empty())
          if (auto it = ctx.enums.find(t.name()); it != ctx.enums.end())
            return "(\"enum\", " + py_string(it->second.name) + ")";
        break;
      case Kind::RecordInst:
        if (t.args().empty())
          if (auto it = ctx.nominal_records.find(t.name()); it != ctx.nominal_records.end())
            return "(\"nominal_record\", " + py_string(it->second.name) + ")";
        break;
      case Kind::NewtypeInst:
        if (t.args().empty())
          if (auto it = ctx.newtypes.find(t.name()); it != ctx.newtypes.end())
            return "(\"newtype\", " + py_string(it->second.name) + ")";
        break;
      default: break;
    }
    refuse(span);
  }
};

}  // namespace

std::string emit_type_spec_with_bindings(const syntax::Type& type, const Ctx& ctx, const TextMap<std::string>& bindings,
                                         std::vector<std::string>& stack, bool functions_allowed) {
  return Writer{ctx, stack}.syntax_type(type, bindings, functions_allowed);
}

std::string emit_type_spec_for_checked_type(check::Type type, diag::Span span, const Ctx& ctx,
                                            std::vector<std::string>& stack, bool functions_allowed,
                                            const std::vector<std::string>& argument_specs) {
  return Writer{ctx, stack}.checked(type, span, functions_allowed, argument_specs);
}

std::string emit_enum_type_spec(const EnumDef& def, const syntax::List<syntax::Type>& args, diag::Span span,
                                const Ctx& ctx, const TextMap<std::string>& bindings, std::vector<std::string>& stack) {
  return Writer{ctx, stack}.enumeration(def, args, span, bindings);
}

std::string emit_newtype_type_spec(const NewtypeDef& def, const syntax::List<syntax::Type>& args, diag::Span span,
                                   const Ctx& ctx, const TextMap<std::string>& bindings,
                                   std::vector<std::string>& stack) {
  return Writer{ctx, stack}.newtype(def, args, span, bindings);
}

std::string emit_nominal_record_type_spec(const NominalRecordDef& def, const syntax::List<syntax::Type>& args,
                                          diag::Span span, const Ctx& ctx, const TextMap<std::string>& bindings,
                                          std::vector<std::string>& stack) {
  return Writer{ctx, stack}.nominal_record(def, args, span, bindings);
}

std::string emit_type_spec_for_typed_let(const syntax::Type& type, const Ctx& ctx) {
  std::vector<std::string> stack;
  return emit_type_spec_with_bindings(type, ctx, {}, stack, true);
}

std::string emit_type_spec_for_pattern(const syntax::Type& type, const Ctx& ctx) {
  std::vector<std::string> stack;
  return emit_type_spec_with_bindings(type, ctx, {}, stack, false);
}

}  // namespace quarn::emit_py
