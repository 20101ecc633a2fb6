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

// Being `[[noreturn]]`, it can end a function that returns a string, so a type without a
// specification needs no placeholder result.
[[noreturn]] void refuse(diag::Span span) { unsupported("typed pattern type", span); }

std::string count_text(size_t n) {
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
  return std::string(buf, static_cast<size_t>(end - buf));
}

// Keeps just the number of fixed parameters and whether more may follow; parameter and result
// types are not part of the text. Two fixed and a variadic one give `("function", 2, True)`.
std::string function_spec(size_t fixed, bool variadic) {
  return "(\"function\", " + count_text(fixed) + (variadic ? ", True)" : ", False)");
}

// `(NAMEQ, PYQ, S)` of a record field.
std::string field_entry(std::string_view name, const std::string& spec) {
  return "(" + py_string(name) + ", " + py_string(mangle(name)) + ", " + spec + ")";
}

// Two recursive walks produce the same tuples: `syntax_type` reads types as written in source,
// `checked` reads the checker's types found in alias bodies. Type parameters are replaced by specs
// already written, by name through `bindings` in the first walk and by index through `args` in the
// second. The walks call each other, since an alias may use a generic nominal type whose
// definition is again syntax, so both share `depth`, `stack` and `home`.
struct Writer {
  const Ctx& ctx;
  // Keys of the generic instances now being expanded, outermost first. It belongs to the caller
  // and may already hold keys on entry; those count towards `kMaxInstances` too.
  std::vector<std::string>& stack;
  // While another module's alias is expanded: that module's nominal types,
  // by which its checker types name them.
  const NominalTables* home = nullptr;
  // Nested types each add a bracket to the type description: past what Python reads,
  // the type is declined before its text grows.
  int depth = 0;

  // Counts one nesting level for as long as it lives. Both walks open one first, so levels inside
  // an alias body add to those around its use.
  struct Level {
    Writer& w;
    Level(Writer& writer, diag::Span span) : w(writer) {
      // The count includes the level being entered: the 199th nested type is accepted and the
      // 200th declined.
      if (++w.depth > kMaxPythonBrackets) unsupported(kTooDeep, span);
    }
    ~Level() { --w.depth; }
  };

  // `bindings` maps the type parameters in scope to finished specs. `functions` tells whether a
  // function type may stand here; containers pass it down, and the places that cannot hold a
  // function pass false instead.
  std::string syntax_type(const syntax::Type& t, const TextMap<std::string>& bindings, bool functions) {
    Level level(*this, t.span);
    using T = TypeKind::Tag;
    switch (t.kind.tag()) {
      case T::Unit: return "\"unit\"";
      // Carries the literal's source spelling as a string, not its value: 42 is written as
      // `("literal", "42")`.
      case T::Literal: return "(\"literal\", " + py_string(ctx.text(t.span)) + ")";
      case T::Record: {
        std::vector<std::string> fields;
        // Fields keep their source order, and each inherits the permission for functions from the
        // record.
        for (const syntax::FieldType& f : t.kind.get<TypeKind::Record>().value)
          fields.push_back(field_entry(ctx.text(f.name.span), syntax_type(f.ty, bindings, functions)));
        return "(\"record\", " + py_tuple(fields) + ")";
      }
      case T::Union: {
        std::vector<std::string> members;
        for (const syntax::Type& m : t.kind.get<TypeKind::Union>().value)
          members.push_back(syntax_type(m, bindings, functions));
        return "(\"union\", " + py_tuple(members) + ")";
      }
      case T::Function: {
        if (!functions) refuse(t.span);
        const auto& params = t.kind.get<TypeKind::Function>().params;
        // Just the last parameter is asked whether it is variadic, and it is then taken off the
        // fixed count: three parameters ending in a variadic one give 2 and True.
        const bool variadic = !params.empty() && params.back().variadic;
        return function_spec(params.size() - (variadic ? 1 : 0), variadic);
      }
      case T::Qualified: return qualified(t, bindings, functions);
      case T::Named: return named(t, bindings, functions);
    }
    // Reached by any tag the switch has no case for.
    refuse(t.span);
  }

  // An alias of another module, with its arguments' specs.
  std::string imported_alias(const ImportedAlias& a, const syntax::List<syntax::Type>& args, diag::Span span,
                             const TextMap<std::string>& bindings, bool functions) {
    // Checked before any argument is written, so parameter indices in the alias body line up one
    // to one with `specs`.
    if (a.alias.params != args.size()) refuse(span);
    // Must come before `home` is switched: the arguments were written at the use, so their names
    // belong to the module around it, not to the alias's module.
    std::vector<std::string> specs = arguments(args, bindings, functions);
    const NominalTables* outer = home;
    // A borrowed pointer, so `a` has to outlive the expansion. If it is null, nominal lookups fall
    // back to the tables of `ctx`.
    home = a.home.get();
    // Puts the previous module back on every way out, an exception included. Saving `outer` rather
    // than resetting to null matters when this alias is used inside another module's expansion.
    struct Restore {
      Writer& w;
      const NominalTables* outer;
      ~Restore() { w.home = outer; }
    } restore{*this, outer};
    // The result is complete before `restore` is destroyed, so the whole body is read with the
    // alias's `home`.
    return checked(a.alias.ty, span, functions, specs);
  }

  // Looks the name up among the namespace's exports. An alias is expanded through its checker
  // type, while records, newtypes and enums go straight to their writers with the exported
  // definition, with no search by name. Other exports, and unknown names, are refused.
  std::string qualified(const syntax::Type& t, const TextMap<std::string>& bindings, bool functions) {
    const auto& q = t.kind.get<TypeKind::Qualified>();
    const ModuleRuntimeExport* e = ctx.namespace_export(ctx.text(q.ns.span), ctx.text(q.name.span));
    if (!e) refuse(t.span);
    if (const auto* a = std::get_if<ImportedAlias>(&e->kind))
      return imported_alias(*a, q.args, t.span, bindings, functions);
    if (const auto* r = std::get_if<ModuleRuntimeExport::NominalRecord>(&e->kind))
      return nominal_record(r->def, q.args, t.span, bindings);
    if (const auto* n = std::get_if<ModuleRuntimeExport::Newtype>(&e->kind))
      return newtype(n->def, q.args, t.span, bindings);
    if (const auto* en = std::get_if<ModuleRuntimeExport::Enum>(&e->kind))
      return enumeration(en->def, q.args, t.span, bindings);
    refuse(t.span);
  }

  // Results stay in argument order, since callers match them to type parameters by position.
  // Aliases pass their own `functions` on; the generic nominal types pass false.
  std::vector<std::string> arguments(const syntax::List<syntax::Type>& args, const TextMap<std::string>& bindings,
                                     bool functions) {
    std::vector<std::string> out;
    out.reserve(args.size());
    for (const syntax::Type& a : args) out.push_back(syntax_type(a, bindings, functions));
    return out;
  }

  // The order of the lookups decides which meaning a name has: a type parameter first, then local
  // and imported aliases, then the built-in names, and nominal types last. An alias that shares
  // its name with a built-in type therefore wins.
  std::string named(const syntax::Type& t, const TextMap<std::string>& bindings, bool functions) {
    const auto& n = t.kind.get<TypeKind::Named>();
    const std::string_view name = ctx.text(n.name.span);
    const size_t argc = n.args.size();
    // A type parameter takes no arguments, so a name with arguments skips the bindings. The bound
    // spec is finished text and is returned unchanged.
    if (argc == 0)
      if (auto it = bindings.find(name); it != bindings.end()) return it->second;
    if (auto it = ctx.checked_aliases.find(name); it != ctx.checked_aliases.end()) {
      // A known alias with the wrong number of arguments is refused at once rather than tried as a
      // built-in or nominal type.
      if (it->second.params != argc) refuse(t.span);
      // The arguments are written here under the current bindings, then handed over by position,
      // because the alias body refers to its parameters by index.
      return checked(it->second.ty, t.span, functions, arguments(n.args, bindings, functions));
    }
    if (auto it = ctx.imported_aliases.find(name); it != ctx.imported_aliases.end())
      return imported_alias(it->second, n.args, t.span, bindings, functions);
    // Leaves match only without arguments; a leaf name with arguments falls through to the nominal
    // tables.
    if (argc == 0) {
      for (std::string_view leaf : {"int", "float", "string", "bool"})
        if (name == leaf) return "\"" + std::string(leaf) + "\"";
      for (std::string_view leaf : {"Bytes", "ByteBuffer", "JSONValue", "template", "File", "range"})
        if (name == leaf) return "\"" + std::string(leaf) + "\"";
    }
    if (argc == 1 && name == "Array") return "(\"array\", " + syntax_type(n.args[0], bindings, functions) + ")";
    // Passes false whatever the caller allowed, so a function nested anywhere in the element type
    // is refused as well.
    if (argc == 1 && name == "Set") return "(\"set\", " + syntax_type(n.args[0], bindings, false) + ")";
    if (argc == 1 && name == "Option") return "(\"option\", " + syntax_type(n.args[0], bindings, functions) + ")";
    // A function is no map key and no set element; elsewhere inside the
    // type it is tested as at the top.
    if (argc == 2 && (name == "Map" || name == "Result")) {
      // Only the first argument differs between the two: a map key loses the permission for
      // functions, the first part of a `Result` keeps the caller's.
      std::string first = syntax_type(n.args[0], bindings, name == "Result" && functions);
      std::string second = syntax_type(n.args[1], bindings, functions);
      return "(\"" + std::string(name == "Map" ? "map" : "result") + "\", " + first + ", " + second + ")";
    }
    if (const NominalRecordDef* def = find_in(home ? home->nominal_records : ctx.nominal_records, name))
      return nominal_record(*def, n.args, t.span, bindings);
    if (const NewtypeDef* def = find_in(home ? home->newtypes : ctx.newtypes, name))
      return newtype(*def, n.args, t.span, bindings);
    if (const EnumDef* def = find_in(home ? home->enums : ctx.enums, name))
      return enumeration(*def, n.args, t.span, bindings);
    refuse(t.span);
  }

  // A nominal type by name: in the alias's module while one of another
  // module is expanded, else in this module.
  template <class Def>
  static const Def* find_in(const TextMap<Def>& table, std::string_view name) {
    auto it = table.find(name);
    // Null means absent, which lets callers go on to the next table.
    return it == table.end() ? nullptr : &it->second;
  }

  // The instance key `prefix<A1|A2|...>` of the arguments' specs.
  static std::string instance_key(std::string_view prefix, const std::vector<std::string>& specs) {
    // The specs go in as written, quotes included: prefix `enum:Tree` with the one spec `"int"`
    // gives `enum:Tree<"int">`. Two uses share a key when the prefix and all argument texts agree.
    std::string key(prefix);
    key.push_back('<');
    for (size_t i = 0; i < specs.size(); ++i) {
      if (i) key.push_back('|');
      key.append(specs[i]);
    }
    key.push_back('>');
    return key;
  }

  // Compares whole keys, so the same generic type at other arguments is a different instance. The
  // instance writers push only while the stack is below `kMaxInstances`, which keeps this scan
  // short.
  bool on_stack(const std::string& key) const {
    for (const std::string& k : stack)
      if (k == key) return true;
    return false;
  }

  static TextMap<std::string> nested(const TextMap<std::string>& bindings, const std::vector<std::string>& params,
                                     const std::vector<std::string>& specs) {
    // Works on a copy, so the caller's bindings survive. An inner parameter replaces an outer one
    // of the same name: with T bound to `"int"` outside and `"string"` given here, T means
    // `"string"` inside and still `"int"` afterwards.
    TextMap<std::string> out = bindings;
    for (size_t i = 0; i < params.size() && i < specs.size(); ++i) out.insert_or_assign(params[i], specs[i]);
    return out;
  }

  // Runs `inside` with `key` on the stack, popping it however `inside` ends.
  template <class F>
  std::string expanded(const std::string& key, F&& inside) {
    // Has to be on the stack before `inside` runs; otherwise a type that contains itself would not
    // find its own key and would expand again.
    stack.push_back(key);
    struct Pop {
      std::vector<std::string>& s;
      ~Pop() { s.pop_back(); }
    } pop{stack};
    return inside();
  }

  // An enum without type parameters is written by name alone, so its variants are never walked and
  // recursion in them needs no handling. A generic one is written out in full at its arguments.
  std::string enumeration(const EnumDef& def, const syntax::List<syntax::Type>& args, diag::Span span,
                          const TextMap<std::string>& bindings) {
    if (args.empty() && def.type_params.empty()) return "(\"enum\", " + py_string(def.name) + ")";
    // Refuses both arguments given to a plain enum and a generic enum used bare or with the wrong
    // count.
    if (def.type_params.empty() || args.size() != def.type_params.size()) refuse(span);
    return enumeration_instance(def, arguments(args, bindings, false), span, bindings);
  }

  // A generic enum at argument specs `specs`, one per type parameter.
  std::string enumeration_instance(const EnumDef& def, const std::vector<std::string>& specs, diag::Span span,
                                   const TextMap<std::string>& bindings) {
    const std::string key = instance_key("enum:" + def.name, specs);
    // The instance is already being written further out, so a reference ends the recursion. An
    // enum Tree<T> with a payload Tree<T>, used at int, holds `type_ref` with the key
    // `enum:Tree<"int">`, the same key the enclosing tuple carries as its third item.
    if (on_stack(key)) return "(\"type_ref\", " + py_string(key) + ")";
    // Catches recursion whose arguments grow. If Tree<T> holds Tree<Array<T>>, every step has a
    // new key and `on_stack` never matches; with 64 instances open the next one is refused.
    if (stack.size() >= kMaxInstances) refuse(span);
    // Payload types name the enum's own parameters, so these are bound to the argument specs
    // before any payload is read.
    const TextMap<std::string> inner = nested(bindings, def.type_params, specs);
    std::string variants = expanded(key, [&] {
      std::vector<std::string> items;
      for (const auto& [variant, v] : def.variants) {
        std::vector<std::string> payload;
        // Payloads may not contain function types, whatever was allowed where the enum is used.
        for (const syntax::Type* ty : v.payload) payload.push_back(syntax_type(*ty, inner, false));
        // A variant without payload still gets a tuple, the empty one: `("Leaf", ())`.
        items.push_back("(" + py_string(variant) + ", " + py_tuple(payload) + ")");
      }
      return py_tuple(items);
    });
    return "(\"enum\", " + py_string(def.name) + ", " + py_string(key) + ", " + variants + ")";
  }

  // Follows `enumeration`: by name alone without type parameters, otherwise one argument per
  // parameter and the base type written out.
  std::string newtype(const NewtypeDef& def, const syntax::List<syntax::Type>& args, diag::Span span,
                      const TextMap<std::string>& bindings) {
    if (args.empty() && def.type_params.empty()) return "(\"newtype\", " + py_string(def.name) + ")";
    if (def.type_params.empty() || args.size() != def.type_params.size()) refuse(span);
    return newtype_instance(def, arguments(args, bindings, false), span, bindings);
  }

  std::string newtype_instance(const NewtypeDef& def, const std::vector<std::string>& specs, diag::Span span,
                               const TextMap<std::string>& bindings) {
    // The `newtype:` prefix keeps the key apart from that of an enum with the same name and
    // arguments.
    const std::string key = instance_key("newtype:" + def.name, specs);
    if (on_stack(key)) return "(\"type_ref\", " + py_string(key) + ")";
    if (stack.size() >= kMaxInstances) refuse(span);
    const TextMap<std::string> inner = nested(bindings, def.type_params, specs);
    std::string base = expanded(key, [&] {
      // A definition without a base type is noticed only here, in the generic case; the plain form
      // names the newtype and never looks at its base.
      if (!def.base) refuse(span);
      // Runs with the key on the stack, so a base type that leads back to this instance becomes a
      // `type_ref` instead of recursing without end.
      return syntax_type(*def.base, inner, false);
    });
    return "(\"newtype\", " + py_string(def.name) + ", " + py_string(key) + ", " + base + ")";
  }

  std::string nominal_record(const NominalRecordDef& def, const syntax::List<syntax::Type>& args, diag::Span span,
                             const TextMap<std::string>& bindings) {
    // Without arguments the name alone is written, and unlike for enums and newtypes the
    // definition's type parameters are not consulted, so a generic record used bare takes this
    // form too.
    if (args.empty()) return "(\"nominal_record\", " + py_string(def.name) + ")";
    // Also refuses arguments on a record without type parameters, as the counts then differ.
    if (args.size() != def.type_params.size()) refuse(span);
    return nominal_record_instance(def, arguments(args, bindings, false), span, bindings);
  }

  std::string nominal_record_instance(const NominalRecordDef& def, const std::vector<std::string>& specs,
                                      diag::Span span, const TextMap<std::string>& bindings) {
    const std::string key = instance_key(def.class_name, specs);
    // A record that contains itself at the same arguments is refused, not referenced: the tuple
    // built below carries no key that a `type_ref` could name.
    if (on_stack(key) || stack.size() >= kMaxInstances) refuse(span);
    const TextMap<std::string> inner = nested(bindings, def.type_params, specs);
    std::string fields = expanded(key, [&] {
      std::vector<std::string> items;
      for (const NominalRecordField& f : def.fields) {
        // A field without a type cannot be described, and leaving it out would change the record,
        // so the whole type is refused.
        if (!f.ty) refuse(span);
        items.push_back(field_entry(f.name, syntax_type(*f.ty, inner, false)));
      }
      return py_tuple(items);
    });
    return "(\"nominal_record\", " + py_string(def.name) + ", " + fields + ")";
  }

  // Writes the arguments of a nominal type met inside an alias body. `args` are the specs of the
  // surrounding alias, needed where an argument is itself one of its parameters. Functions are not
  // allowed, as in the nominal writers that read syntax.
  std::vector<std::string> checked_arguments(check::Type t, diag::Span span, const std::vector<std::string>& args) {
    std::vector<std::string> out;
    for (check::Type a : t.args()) out.push_back(checked(a, span, false, args));
    return out;
  }

  // A checker type (an alias's body); every failure is at `span`, the use.
  std::string checked(check::Type t, diag::Span span, bool functions, const std::vector<std::string>& args) {
    // Shares the counter with `syntax_type`, so an alias cannot hide nesting: its body starts at
    // the depth of its use.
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
        // In this switch, leaving a case with `break` means there is no spec; control ends at the
        // `refuse` after it.
        break;
      case Kind::Union: {
        std::vector<std::string> members;
        for (check::Type m : t.members()) members.push_back(checked(m, span, functions, args));
        return "(\"union\", " + py_tuple(members) + ")";
      }
      case Kind::Record: {
        std::vector<std::string> fields;
        const auto names = t.field_names();
        const auto types = t.field_types();
        // Names and types are parallel lists matched by index; the double bound keeps the loop
        // inside the shorter one.
        for (size_t i = 0; i < names.size() && i < types.size(); ++i)
          fields.push_back(field_entry(names[i], checked(types[i], span, functions, args)));
        return "(\"record\", " + py_tuple(fields) + ")";
      }
      case Kind::Ctor: {
        const auto a = t.args();
        switch (t.ctor_kind()) {
          case check::CtorKind::Array:
            // An unexpected number of arguments is not written out but falls to the refusal at the
            // end, as in the other constructors here.
            if (a.size() == 1) return "(\"array\", " + checked(a[0], span, functions, args) + ")";
            break;
          case check::CtorKind::Set:
            if (a.size() == 1) return "(\"set\", " + checked(a[0], span, false, args) + ")";
            break;
          case check::CtorKind::Option:
            if (a.size() == 1) return "(\"option\", " + checked(a[0], span, functions, args) + ")";
            break;
          case check::CtorKind::Map:
          case check::CtorKind::Result:
            if (a.size() == 2) {
              // The same rule as for source types: functions may stand in the first part of a
              // `Result` but not in a map key.
              const bool result = t.ctor_kind() == check::CtorKind::Result;
              std::string first = checked(a[0], span, result && functions, args);
              std::string second = checked(a[1], span, functions, args);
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
        // The rest parameter is held apart from `params()` here, so nothing is subtracted, unlike
        // for a function type read from syntax.
        return function_spec(t.params().size(), t.rest().has_value());
      case Kind::JsonValue: return "\"JSONValue\"";
      case Kind::Bytes: return "\"Bytes\"";
      case Kind::ByteBuffer: return "\"ByteBuffer\"";
      case Kind::Var:
        // The alias's parameter number i stands for the i-th argument spec: in an alias with two
        // parameters, index 1 yields `args[1]`. An index with no argument is refused.
        if (t.var_index() < args.size()) return args[t.var_index()];
        break;
      // Nominal types by the names the alias's module gives them; a generic
      // one at its arguments' specs.
      case Kind::EnumInst:
        if (const EnumDef* def = find_in(home ? home->enums : ctx.enums, t.name())) {
          // The same split as in `enumeration`, made on checker types: a plain enum by name, a
          // generic one by instance when the counts agree, and anything else refused. The instance
          // starts from empty bindings because its argument specs are finished text with no names
          // left to resolve.
          if (t.args().empty() && def->type_params.empty()) return "(\"enum\", " + py_string(def->name) + ")";
          if (!def->type_params.empty() && t.args().size() == def->type_params.size())
            return enumeration_instance(*def, checked_arguments(t, span, args), span, {});
        }
        break;
      case Kind::RecordInst:
        if (const NominalRecordDef* def = find_in(home ? home->nominal_records : ctx.nominal_records, t.name())) {
          // As for records in source, no arguments means the name alone. The instance writer is
          // shared too, so a record that recurs at the same arguments is refused here as well.
          if (t.args().empty()) return "(\"nominal_record\", " + py_string(def->name) + ")";
          if (t.args().size() == def->type_params.size())
            return nominal_record_instance(*def, checked_arguments(t, span, args), span, {});
        }
        break;
      case Kind::NewtypeInst:
        if (const NewtypeDef* def = find_in(home ? home->newtypes : ctx.newtypes, t.name())) {
          // A plain newtype needs just its name; the generic form below goes through the shared
          // instance writer and its recursion check.
          if (t.args().empty() && def->type_params.empty()) return "(\"newtype\", " + py_string(def->name) + ")";
          if (!def->type_params.empty() && t.args().size() == def->type_params.size())
            return newtype_instance(*def, checked_arguments(t, span, args), span, {});
        }
        break;
      default: break;
    }
    refuse(span);
  }
};

}  // namespace

std::string emit_type_spec_with_bindings(const syntax::Type& type, const Ctx& ctx, const TextMap<std::string>& bindings,
                                         std::vector<std::string>& stack, bool functions_allowed) {
  // Each call builds a new `Writer`, so depth starts at zero and no other module is active. Only
  // `stack` carries over between calls, which lets a caller already inside an instance have it
  // recognised.
  return Writer{ctx, stack}.syntax_type(type, bindings, functions_allowed);
}

// Entry for a type that exists only in checker form. `argument_specs` answers its type variables
// by index and may be empty if it has none; every refusal is reported at `span`.
std::string emit_type_spec_for_checked_type(check::Type type, diag::Span span, const Ctx& ctx,
                                            std::vector<std::string>& stack, bool functions_allowed,
                                            const std::vector<std::string>& argument_specs) {
  return Writer{ctx, stack}.checked(type, span, functions_allowed, argument_specs);
}

// For a caller that already holds the definition, so no name lookup can pick another type.
// `bindings` is used to write `args` and stays visible, below the enum's own parameters, inside
// its payloads.
std::string emit_enum_type_spec(const EnumDef& def, const syntax::List<syntax::Type>& args, diag::Span span,
                                const Ctx& ctx, const TextMap<std::string>& bindings, std::vector<std::string>& stack) {
  return Writer{ctx, stack}.enumeration(def, args, span, bindings);
}

// `span` marks the use and is where a wrong argument count or a missing base type is reported.
std::string emit_newtype_type_spec(const NewtypeDef& def, const syntax::List<syntax::Type>& args, diag::Span span,
                                   const Ctx& ctx, const TextMap<std::string>& bindings,
                                   std::vector<std::string>& stack) {
  return Writer{ctx, stack}.newtype(def, args, span, bindings);
}

// With empty `args` this yields the name alone; with arguments the fields are written at them, and
// `stack` must be the one in use so that a record inside itself is noticed.
std::string emit_nominal_record_type_spec(const NominalRecordDef& def, const syntax::List<syntax::Type>& args,
                                          diag::Span span, const Ctx& ctx, const TextMap<std::string>& bindings,
                                          std::vector<std::string>& stack) {
  return Writer{ctx, stack}.nominal_record(def, args, span, bindings);
}

// Starts with no bindings and an empty stack, so the type must be closed: a stray type parameter
// finds no binding. Function types are allowed at the top and in containers that pass the
// permission on.
std::string emit_type_spec_for_typed_let(const syntax::Type& type, const Ctx& ctx) {
  std::vector<std::string> stack;
  return emit_type_spec_with_bindings(type, ctx, {}, stack, true);
}

// Differs from the typed `let` only in the last argument: a function type anywhere in a pattern's
// type is refused.
std::string emit_type_spec_for_pattern(const syntax::Type& type, const Ctx& ctx) {
  std::vector<std::string> stack;
  return emit_type_spec_with_bindings(type, ctx, {}, stack, false);
}

}  // namespace quarn::emit_py
