// The TypeScript facade: the translation of checker types into ABI shapes,
// one interface member per exported function, and the declaration file.
// The type walks recurse along the type's nesting, which the parser bounds
// for the large stack every command runs on.
#include "quarn_build/web_facade.h"

#include <algorithm>
#include <map>

#include "quarn_build/artifact.h"
#include "quarn_build_embedded.h"

namespace quarn::build {

using check::Kind;
using check::Type;

namespace {

// Translates the checker's types for exported functions into two texts: TypeScript declarations
// for callers, and Rust tables that the argument check reads. Translator writes the first and
// AbiTables the second; they switch over the same kinds, so a change to how a kind crosses the
// boundary usually concerns both. Both look up nominal types through ScopedDeclarations, which
// prefers an export's own tables to the collected ones, and both have to stop at recursive types.
// A separate walk searches exported values for ByteBuffer and words the refusal.
template <class Table, class Map>
void add_missing(const Table& table, Map& into) {
  for (const auto& [key, declaration] : table) into.try_emplace(key, declaration);
}

// Looks in the export's own table first and in the collected map after it, so an own declaration
// hides a collected one with the same key. `own` may be null. The result points into whichever
// table matched, or is null, so the tables must outlive its use.
template <class Table, class Map>
auto* scoped_find(const Table* own, const Map& global, std::string_view key) {
  if (own)
    if (const auto* found = own->find(key)) return found;
  auto it = global.find(key);
  return it == global.end() ? nullptr : &it->second;
}

// The reason a builtin type the ABI cannot carry is refused for.
std::string_view unsupported_reason(Kind k) {
  switch (k) {
    case Kind::Template: return "template";
    case Kind::File: return "File";
    case Kind::ByteBuffer: return "ByteBuffer";
    case Kind::Path: return "Path";
    case Kind::Regex: return "Regex";
    case Kind::Match: return "Match";
    case Kind::TomlValue: return "TOMLValue";
    case Kind::Url: return "URL";
    case Kind::Date: return "Date";
    case Kind::BigInt: return "BigInt";
    case Kind::Decimal: return "Decimal";
    // An empty reason means that the kind is not refused here; AbiTables relies on that to tell an
    // uncarried type from one it leaves unchecked.
    default: return {};
  }
}

// The id a nominal value carries across the boundary: its declaration's own
// name, without the module path an imported type is displayed with
// ("geo.Point" is "Point") and without type arguments.
std::string_view value_id_text(std::string_view name) {
  // The type arguments are cut before the dot is searched for, since they may contain dots
  // themselves: "geo.Box<geo.Point>" becomes "geo.Box" and then "Box". In the other order the last
  // dot would be the one inside the arguments, leaving "Point>".
  name = name.substr(0, name.find('<'));
  if (size_t dot = name.rfind('.'); dot != std::string_view::npos) name.remove_prefix(dot + 1);
  return name;
}
std::string value_id(std::string_view name) { return ts_type_string_arg(value_id_text(name)); }

// Writes one type as TypeScript by recursive descent, appending to the caller's string. It keeps a
// reference to the declarations, so they must outlive it, and a stack of the nominal types being
// expanded, which ends recursion.
class Translator {
 public:
  // `reasons`, when given, collects the reason of every type the ABI cannot
  // carry, once each, in the order they are met.
  explicit Translator(const ScopedDeclarations& declarations, std::vector<std::string>* reasons = nullptr)
      : declarations_(declarations), reasons_(reasons) {}

  // Appends and never clears `out`, so the pieces of a compound type join up as the recursion
  // returns. An array of optional ints comes out as `QuarnArray<QuarnOption<QuarnInt>>`.
  void type(Type t, std::string& out) {
    switch (t.kind()) {
      case Kind::Prim:
        switch (t.prim_kind()) {
          case check::PrimKind::Int: out += "QuarnInt"; return;
          case check::PrimKind::Float: out += unsupported("float"); return;
          case check::PrimKind::String: out += "QuarnString"; return;
          case check::PrimKind::Bool: out += "QuarnBool"; return;
          case check::PrimKind::Unit: out += "QuarnUnit"; return;
        }
        // Keeps a value the inner switch does not list from falling through into the next kind's
        // case.
        return;
      case Kind::Literal:
        switch (t.lit_kind()) {
          case check::LitKind::String: out += "QuarnString"; return;
          case check::LitKind::Int: out += "QuarnInt"; return;
          case check::LitKind::Float: out += unsupported("float"); return;
          case check::LitKind::Bool: out += "QuarnBool"; return;
          case check::LitKind::Null: out += "QuarnNull"; return;
        }
        return;
      case Kind::Union:
        for (size_t i = 0; i < t.members().size(); ++i) {
          // The members are joined without parentheses. The rest parameter in
          // render_web_export_methods looks for exactly this separator to decide whether it must
          // add them.
          if (i) out += " | ";
          type(t.members()[i], out);
        }
        return;
      case Kind::Record:
        out += "QuarnRecord<{ ";
        fields(t.field_names(), t.field_types(), out);
        out += " }>";
        return;
      case Kind::Ctor:
        switch (t.ctor_kind()) {
          case check::CtorKind::Array: wrap("QuarnArray<", t.args(), out); return;
          case check::CtorKind::Option: wrap("QuarnOption<", t.args(), out); return;
          case check::CtorKind::Result: wrap("QuarnResult<", t.args(), out); return;
          case check::CtorKind::Map: out += unsupported("Map"); return;
          case check::CtorKind::Set: out += unsupported("Set"); return;
          case check::CtorKind::Range: out += unsupported("range"); return;
        }
        return;
      case Kind::Fn: out += unsupported("function"); return;
      case Kind::Named: out += unsupported(t.name()); return;
      case Kind::Param:
      case Kind::Unknown:
      // These kinds name no concrete shape, so they become the general ABI value and add no reason
      // to the unsupported list.
      case Kind::Var: out += "QuarnAbiValue"; return;
      case Kind::JsonValue: out += "QuarnJson"; return;
      case Kind::Bytes: out += "QuarnBytes"; return;
      case Kind::RoundingMode: out += "QuarnEnum<\"RoundingMode\">"; return;
      case Kind::Template:
      case Kind::File:
      case Kind::ByteBuffer:
      case Kind::Path:
      case Kind::Regex:
      case Kind::Match:
      case Kind::TomlValue:
      case Kind::Url:
      case Kind::Date:
      case Kind::BigInt:
      case Kind::Decimal: out += unsupported(unsupported_reason(t.kind())); return;
      case Kind::EnumInst:
      case Kind::RecordInst:
      case Kind::NewtypeInst: nominal(t, out); return;
    }
  }

 private:
  void wrap(std::string_view open, std::span<const Type> args, std::string& out) {
    out += open;
    for (size_t i = 0; i < args.size(); ++i) {
      if (i) out += ", ";
      type(args[i], out);
    }
    out += ">";
  }

  // The two spans run in parallel and the loop is bounded by `names`, so `types` must be at least
  // as long. Field names are quoted, which lets a name that is no TypeScript identifier still
  // serve as a property key: `"x": QuarnInt; "y": QuarnString`.
  void fields(std::span<const std::string_view> names, std::span<const Type> types, std::string& out) {
    for (size_t i = 0; i < names.size(); ++i) {
      if (i) out += "; ";
      out += ts_type_string_arg(names[i]);
      out += ": ";
      type(types[i], out);
    }
  }

  static std::string_view short_prefix(Kind k) {
    // Whatever is neither an enum nor a record counts as a newtype, so this may be called for the
    // three nominal kinds alone.
    return k == Kind::EnumInst ? "QuarnEnum<" : k == Kind::RecordInst ? "QuarnNominalRecord<" : "QuarnNewtype<";
  }

  void nominal(Type t, std::string& out) {
    std::string display = check::display(t);
    // A type already on the stack is written in its short form, which makes the output of a
    // recursive type finite. A record Node whose field `next` is an optional Node gives
    // `QuarnNominalRecord<"Node", { "next": QuarnOption<QuarnNominalRecord<"Node">> }>`.
    const bool expanding = std::find(seen_.begin(), seen_.end(), display) != seen_.end();
    // A generic instance is named, not expanded: its arguments are not
    // translated, and the value it stands for carries its declaration's
    // name as its id.
    if (!t.args().empty()) {
      out += short_prefix(t.kind());
      out += value_id(t.name());
      out += ">";
      return;
    }
    const check::ExportedRecord* record = nullptr;
    const check::ExportedEnum* enumeration = nullptr;
    const check::ExportedNewtype* newtype = nullptr;
    // While the type is being expanded further up, all three pointers stay null, so it takes the
    // same short form as a type with no declaration.
    if (!expanding) {
      if (t.is(Kind::RecordInst)) record = declarations_.record(display);
      else if (t.is(Kind::EnumInst)) enumeration = declarations_.enumeration(display);
      else newtype = declarations_.newtype(display);
    }
    if (!record && !enumeration && !newtype) {
      out += short_prefix(t.kind());
      out += value_id(display);
      out += ">";
      return;
    }
    // The variant loop below would write nothing for such an enum and leave a hole in the
    // surrounding type text.
    if (enumeration && enumeration->variants.empty()) {
      out += "QuarnEnum<" + value_id(enumeration->name) + ">";
      return;
    }
    // `display` is moved from here and must not be read again; the ids below come from the
    // declaration. The entry is popped at the end, so the stack holds the current path alone, and
    // a record with two Point fields has both written in full.
    seen_.push_back(std::move(display));
    if (enumeration) {
      const std::string id = value_id(enumeration->name);
      // Each variant becomes its own union member. An enum Shape with Circle carrying an int and a
      // bare Empty gives `QuarnEnum<"Shape", "Circle", [QuarnInt]> | QuarnEnum<"Shape", "Empty",
      // []>`.
      for (size_t v = 0; v < enumeration->variants.size(); ++v) {
        const check::ExportedEnumVariant& variant = enumeration->variants[v];
        if (v) out += " | ";
        out += "QuarnEnum<" + id + ", " + ts_type_string_arg(variant.name) + ", [";
        for (size_t p = 0; p < variant.payload.size(); ++p) {
          if (p) out += ", ";
          type(variant.payload[p], out);
        }
        out += "]>";
      }
    } else if (record) {
      out += "QuarnNominalRecord<" + value_id(record->name) + ", { ";
      for (size_t f = 0; f < record->fields.size(); ++f) {
        if (f) out += "; ";
        out += ts_type_string_arg(record->fields[f].name);
        out += ": ";
        type(record->fields[f].ty, out);
      }
      out += " }>";
    } else {
      out += "QuarnNewtype<" + value_id(newtype->name) + ", ";
      type(newtype->base, out);
      out += ">";
    }
    seen_.pop_back();
  }

  std::string unsupported(std::string_view why) {
    // The linear search removes repeats while keeping the order of first meeting, which a set
    // would lose; the warning lists the reasons in this order.
    if (reasons_ && std::find(reasons_->begin(), reasons_->end(), why) == reasons_->end()) reasons_->emplace_back(why);
    return "QuarnUnsupported<" + ts_type_string_arg(why) + ">";
  }

  const ScopedDeclarations& declarations_;
  std::vector<std::string>* reasons_;
  // Display texts of the nominal types now being expanded, outermost first.
  std::vector<std::string> seen_;
};

// The ECMAScript reserved words (those of strict code included), which
// TypeScript refuses as parameter names or may, and `this`, which it reads
// as the method's this-type, dropping an argument.
constexpr std::string_view kNotParameterNames[] = {
    "await",      "break",   "case",    "catch",   "class",      "const",    "continue", "debugger", "default",
    "delete",     "do",      "else",    "enum",    "export",     "extends",  "false",    "finally",  "for",
    "function",   "if",      "implements", "import", "in",       "instanceof", "interface", "let",    "new",
    "null",       "package", "private", "protected", "public",   "return",   "static",   "super",    "switch",
    "this",       "throw",   "true",    "try",     "typeof",     "var",      "void",     "while",    "with",
    "yield",
};

bool identifier_safe(std::string_view name) {
  if (name.empty()) return false;
  // The accepted letters are ASCII, with `_` and `$`. A name with other characters is refused, and
  // ts_parameter_names then puts a generated one in its place.
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$'; };
  if (!letter(name[0])) return false;
  for (char c : name.substr(1))
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  for (std::string_view word : kNotParameterNames)
    if (name == word) return false;
  return true;
}

// By its key, then by its declaration's own name, trying each of `names`
// (a generic instance's display text names its arguments; its name alone
// finds the declaration).
template <class V>
const V* find_declaration(const check::OrderedTable<V>& table, std::span<const std::string_view> names) {
  for (std::string_view wanted : names) {
    if (const V* found = table.find(wanted)) return found;
    // Keys may differ from the declared name, so a failed key lookup is followed by a scan that
    // takes the first declaration with that name. Both ways are tried for one wanted name before
    // the next is considered, so the more exact name should come first.
    for (const auto& [key, declaration] : table)
      if (declaration.name == wanted) return &declaration;
  }
  return nullptr;
}

// The entry module's exported functions, ordered by name.
std::vector<std::pair<std::string_view, const check::ExportedValue*>> exported_functions(
    const check::ModuleExports& entry) {
  // The views and pointers lead into `entry`, which must stay alive and unchanged while the list
  // is used.
  std::vector<std::pair<std::string_view, const check::ExportedValue*>> functions;
  for (const auto& [name, value] : entry.values)
    if (value.ty.is(Kind::Fn)) functions.emplace_back(name, &value);
  // Sorting makes the generated texts independent of the table's order, so an unchanged set of
  // exports yields the same bytes and the crate's files can be left untouched on a rebuild.
  std::sort(functions.begin(), functions.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return functions;
}

// The translated types of one exported function's signature, and the
// reasons of the types in it the ABI cannot carry.
struct Signature {
  std::vector<std::string> params;
  std::optional<std::string> rest;
  std::string result;
  std::vector<std::string> unsupported;
};

// The translators share one list of reasons, so a type met in both a parameter and the result is
// reported once. The order is parameters, then rest, then result.
Signature translate_signature(const check::ExportedValue& value, const WebDeclarations& declarations) {
  const ScopedDeclarations scoped{declarations, &value.nominals};
  Signature out;
  const Type fn = value.ty;
  // A fresh translator per type: each starts with nothing being expanded.
  for (Type param : fn.params()) {
    out.params.emplace_back();
    Translator(scoped, &out.unsupported).type(param, out.params.back());
  }
  if (std::optional<Type> rest = fn.rest()) {
    out.rest.emplace();
    Translator(scoped, &out.unsupported).type(*rest, *out.rest);
  }
  Translator(scoped, &out.unsupported).type(fn.result(), out.result);
  return out;
}

// A Rust string literal of `text`.
std::string rust_str(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // A quote or backslash gets its backslash here and is then copied by the `else` below, so
    // `a"b` becomes `"a\"b"`. A newline is replaced by its two-character escape.
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') out += "\\n";
    else out += c;
  }
  return out + "\"";
}

// The tables of the Web ABI's argument check (`abi_types.rs`): each
// exported function's parameters with their types, and the records, enums
// and newtypes those name, each once, by index. A type the check leaves to
// the program is `Any`; one no value crosses as is `Uncarried`.
class AbiTables {
 public:
  // Returns the Rust expression for a type and, unlike Translator, has a side effect: the nominal
  // types it meets are added to the declaration table. Nested types are written behind references,
  // so an array of optional ints is `T::Array(&T::Option(&T::Int))`.
  std::string type(Type t, const ScopedDeclarations& scoped) {
    switch (t.kind()) {
      case Kind::Prim:
        switch (t.prim_kind()) {
          case check::PrimKind::Int: return "T::Int";
          case check::PrimKind::Float: return "T::Uncarried(\"float\")";
          case check::PrimKind::String: return "T::Str";
          case check::PrimKind::Bool: return "T::Bool";
          case check::PrimKind::Unit: return "T::Unit";
        }
        return "T::Any";
      case Kind::Literal:
        switch (t.lit_kind()) {
          case check::LitKind::String: return "T::Str";
          case check::LitKind::Int: return "T::Int";
          case check::LitKind::Float: return "T::Uncarried(\"float\")";
          case check::LitKind::Bool: return "T::Bool";
          case check::LitKind::Null: return "T::Null";
        }
        return "T::Any";
      case Kind::Union: return "T::Union(&[" + list(t.members(), scoped) + "])";
      case Kind::Record: return "T::Record(" + fields(t.field_names(), t.field_types(), scoped) + ")";
      case Kind::Ctor:
        switch (t.ctor_kind()) {
          // The argument positions are read without a length check: an array or option must carry
          // one type argument, a result two.
          case check::CtorKind::Array: return "T::Array(&" + type(t.args()[0], scoped) + ")";
          case check::CtorKind::Option: return "T::Option(&" + type(t.args()[0], scoped) + ")";
          case check::CtorKind::Result:
            return "T::Result(&" + type(t.args()[0], scoped) + ", &" + type(t.args()[1], scoped) + ")";
          case check::CtorKind::Map: return "T::Uncarried(\"Map\")";
          case check::CtorKind::Set: return "T::Uncarried(\"Set\")";
          case check::CtorKind::Range: return "T::Uncarried(\"range\")";
        }
        return "T::Any";
      case Kind::Fn: return "T::Uncarried(\"function\")";
      case Kind::JsonValue: return "T::Json";
      case Kind::Bytes: return "T::Bytes";
      case Kind::EnumInst:
      case Kind::RecordInst:
      case Kind::NewtypeInst: return nominal(t, scoped);
      default:
        // Separates the remaining kinds by whether they have a refusal reason: a Regex becomes
        // `T::Uncarried("Regex")`, while a type variable has none and becomes `T::Any`.
        if (std::string_view why = unsupported_reason(t.kind()); !why.empty())
          return "T::Uncarried(" + rust_str(why) + ")";
        return "T::Any";
    }
  }

  // Call it after every type has been translated, because translating is what fills the
  // declarations. They are printed in index order, so that `T::Decl(n)` in `exports` refers to
  // entry n of the printed array.
  std::string text(std::string_view exports) const {
    std::string out =
        "// Written by the web build: the parameter types of the exported functions, which the argument\n"
        "// check reads before each call.\n"
        "use crate::abi_check::{AbiDecl as D, AbiType as T, Export};\n\n"
        "pub(crate) static DECLS: &[D] = &[\n";
    for (const std::string& d : decls_) out += "    " + d + ",\n";
    out += "];\n\npub(crate) static EXPORTS: &[Export] = &[\n";
    out += exports;
    return out + "];\n";
  }

 private:
  std::string list(std::span<const Type> types, const ScopedDeclarations& scoped) {
    std::string out;
    for (size_t i = 0; i < types.size(); ++i) out += (i ? ", " : "") + type(types[i], scoped);
    return out;
  }

  template <class Names>
  std::string fields(const Names& names, std::span<const Type> types, const ScopedDeclarations& scoped) {
    // Here the loop is bounded by `types`, so `names` must be at least as long. Two fields give
    // `&[("x", T::Int), ("y", T::Str)]`.
    std::string out = "&[";
    for (size_t i = 0; i < types.size(); ++i)
      out += (i ? ", (" : "(") + rust_str(names[i]) + ", " + type(types[i], scoped) + ")";
    return out + "]";
  }

  // A generic instance the tables hold as instantiated is checked as such;
  // one they hold only by its name, against its declaration, whose type
  // parameters take any value.
  std::string nominal(Type t, const ScopedDeclarations& scoped) {
    const std::string display = check::display(t);
    // The declaration's address serves as its identity, whichever of the three kinds it is. The
    // checker's tables must therefore stay in place as long as this object is translating.
    const void* found = nullptr;
    std::string_view name;
    // The full display text is tried before the bare name, so an instance the tables hold as such
    // wins over its generic declaration.
    for (std::string_view key : {std::string_view(display), t.name()}) {
      if (found) break;
      if (t.is(Kind::RecordInst)) {
        if (const check::ExportedRecord* r = scoped.record(key)) found = r, name = r->name;
      } else if (t.is(Kind::EnumInst)) {
        if (const check::ExportedEnum* e = scoped.enumeration(key)) found = e, name = e->name;
      } else if (const check::ExportedNewtype* n = scoped.newtype(key)) {
        found = n, name = n->name;
      }
    }
    const std::string_view tag =
        t.is(Kind::RecordInst) ? "nominal-record" : t.is(Kind::EnumInst) ? "enum" : "newtype";
    // With no declaration there is nothing to compare fields with, so just the kind of value and
    // its id are written.
    if (!found) return "T::Opaque(\"" + std::string(tag) + "\", " + rust_str(value_id_text(display)) + ")";
    if (auto it = index_.find(found); it != index_.end()) return "T::Decl(" + std::to_string(it->second) + ")";
    // The index is recorded and an empty slot reserved before the body is translated. A recursive
    // type then finds itself: for a Node at slot 0 with an optional Node field, the inner mention
    // returns `T::Decl(0)` where it would otherwise recurse without end. Other nominal types met
    // on the way take later slots.
    const size_t at = decls_.size();
    index_.emplace(found, at);
    decls_.emplace_back();
    const std::string id = rust_str(value_id_text(name));
    std::string d;
    if (t.is(Kind::RecordInst)) {
      const auto* r = static_cast<const check::ExportedRecord*>(found);
      std::vector<std::string_view> names;
      std::vector<Type> types;
      for (const check::ExportedRecordField& f : r->fields) names.push_back(f.name), types.push_back(f.ty);
      d = "D::Record(" + id + ", " + fields(names, types, scoped) + ")";
    } else if (t.is(Kind::EnumInst)) {
      d = "D::Enum(" + id + ", &[";
      const auto* e = static_cast<const check::ExportedEnum*>(found);
      for (size_t v = 0; v < e->variants.size(); ++v)
        d += (v ? ", (" : "(") + rust_str(e->variants[v].name) + ", &[" + list(e->variants[v].payload, scoped) + "])";
      d += "])";
    } else {
      d = "D::Newtype(" + id + ", " + type(static_cast<const check::ExportedNewtype*>(found)->base, scoped) + ")";
    }
    // Stored by index, since translating the body may have appended to the vector and moved its
    // elements; a reference taken when the slot was reserved could dangle.
    decls_[at] = std::move(d);
    return "T::Decl(" + std::to_string(at) + ")";
  }

  // From a declaration's address to its position in `decls_`.
  std::map<const void*, size_t> index_;
  // The Rust text of each declaration. An entry is empty while its own body is still being
  // translated.
  std::vector<std::string> decls_;
};

}  // namespace

std::string web_abi_types_text(const check::ModuleExports& entry, const WebDeclarations& declarations) {
  // One object serves all the exports, so a declaration that several of them reach is written once
  // and shared by index.
  AbiTables tables;
  std::string exports;
  for (const auto& [name, value] : exported_functions(entry)) {
    const ScopedDeclarations scoped{declarations, &value->nominals};
    const Type fn = value->ty;
    // The names as the source writes them; a function value exported
    // without them has its parameters counted. (The lambda takes the value
    // by name, not the binding: clang before 16 refuses to capture one.)
    const auto param = [exported = value](size_t i) {
      // The name goes into a string literal, so unlike the facade's parameter names it needs no
      // check for being a valid identifier. The third parameter without a recorded name is `arg2`.
      return exported->names && i < exported->names->size() ? (*exported->names)[i] : "arg" + std::to_string(i);
    };
    exports += "    Export { name: " + rust_str(name) + ", params: &[";
    for (size_t i = 0; i < fn.params().size(); ++i)
      exports += (i ? ", (" : "(") + rust_str(param(i)) + ", " + tables.type(fn.params()[i], scoped) + ")";
    exports += "], rest: ";
    if (std::optional<Type> rest = fn.rest()) {
      // A rest parameter's name is not recorded: it is `rest`, as in the facade.
      const size_t n = fn.params().size();
      // The position after the last fixed parameter is looked up: with two fixed parameters, index
      // 2. When no name is recorded there, `rest` is used.
      const std::string name = value->names && n < value->names->size() ? (*value->names)[n] : "rest";
      exports += "Some((" + rust_str(name) + ", " + tables.type(*rest, scoped) + "))";
    } else {
      exports += "None";
    }
    exports += " },\n";
  }
  return tables.text(exports);
}

WebDeclarations collect_web_declarations(const std::map<std::string, check::ModuleExports>& exports,
                                         std::string_view entry) {
  WebDeclarations out;
  // The entry module goes first because the first declaration under a key is kept; where another
  // module has the same key, the entry's meaning stands. An entry that is not in the map is passed
  // over.
  if (auto it = exports.find(std::string(entry)); it != exports.end()) {
    add_missing(it->second.records, out.records);
    add_missing(it->second.enums, out.enums);
    add_missing(it->second.newtypes, out.newtypes);
  }
  // Goes through the modules in name order, which settles clashes among them the same way each
  // time. The entry module comes round again here but adds nothing new.
  for (const auto& [name, surface] : exports) {
    add_missing(surface.records, out.records);
    add_missing(surface.enums, out.enums);
    add_missing(surface.newtypes, out.newtypes);
  }
  return out;
}

const check::ExportedRecord* ScopedDeclarations::record(std::string_view key) const {
  // Without an own table the lookup goes straight to the collected declarations. The same holds
  // for enums and newtypes below.
  return scoped_find(own ? &own->records : nullptr, global.records, key);
}
const check::ExportedEnum* ScopedDeclarations::enumeration(std::string_view key) const {
  return scoped_find(own ? &own->enums : nullptr, global.enums, key);
}
const check::ExportedNewtype* ScopedDeclarations::newtype(std::string_view key) const {
  return scoped_find(own ? &own->newtypes : nullptr, global.newtypes, key);
}

std::string ts_abi_type(Type t, const ScopedDeclarations& declarations) {
  std::string out;
  Translator(declarations).type(t, out);
  return out;
}

// A JSON string literal is also a valid TypeScript one, so this one helper quotes type arguments,
// property names and method names alike.
std::string ts_type_string_arg(std::string_view text) { return json_string(text); }

std::vector<std::string> ts_parameter_names(const check::ExportedValue& value, size_t count) {
  std::vector<std::string> names(count);
  // Marks the names made from their position. These differ from one another by construction, so
  // the loop below compares recorded names against generated ones.
  std::vector<bool> generated(count, false);
  for (size_t i = 0; i < count; ++i) {
    if (value.names && i < value.names->size() && identifier_safe((*value.names)[i])) {
      names[i] = (*value.names)[i];
    } else {
      names[i] = "arg" + std::to_string(i);
      generated[i] = true;
    }
  }
  // A recorded name that equals a generated one (a parameter `arg1` beside
  // an unnamed second parameter) is generated as well, until none collide.
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = 0; i < count; ++i) {
      if (generated[i]) continue;
      for (size_t j = 0; j < count; ++j) {
        if (!generated[j] || names[j] != names[i]) continue;
        names[i] = "arg" + std::to_string(i);
        generated[i] = changed = true;
        break;
      }
    }
  }
  return names;
}

void render_web_export_methods(std::string& out, const check::ModuleExports& entry,
                               const WebDeclarations& declarations, bool worker) {
  for (const auto& [name, value] : exported_functions(entry)) {
    const Signature signature = translate_signature(*value, declarations);
    const std::vector<std::string> names = ts_parameter_names(*value, signature.params.size());
    out += "  " + ts_type_string_arg(name) + "(";
    for (size_t i = 0; i < signature.params.size(); ++i) {
      if (i) out += ", ";
      out += names[i];
      // Parameters from index `required` on may be left out by the caller. With `required` 1 and
      // two parameters the result is `a: QuarnInt, b?: QuarnString`.
      if (i >= value->required) out += "?";
      out += ": " + signature.params[i];
    }
    if (signature.rest) {
      if (!signature.params.empty()) out += ", ";
      // The element of a rest of a union type is parenthesised: `A | B[]`
      // would read as a union with an array.
      const std::string& element = *signature.rest;
      // The search also finds a union nested inside another type, as in `QuarnArray<A | B>`; the
      // parentheses added then do not change the meaning.
      out += "...rest: " + (element.find(" | ") != std::string::npos ? "(" + element + ")" : element) + "[]";
    }
    // A worker export has the same parameters, but its outcome arrives through a promise.
    out += worker ? "): Promise<QuarnOutcome<" + signature.result + ">>;\n"
                  : "): QuarnOutcome<" + signature.result + ">;\n";
  }
}

std::vector<std::string> web_uncarried_export_warnings(const check::ModuleExports& entry,
                                                       const WebDeclarations& declarations) {
  std::vector<std::string> lines;
  for (const auto& [name, value] : exported_functions(entry)) {
    // The whole signature is translated for the sake of its reasons; the type texts are dropped.
    const std::vector<std::string> reasons = translate_signature(*value, declarations).unsupported;
    if (reasons.empty()) continue;
    std::string list;
    // Joins the reasons as a sentence would: one gives `float`, two give `float` and `Map`, three
    // give `float`, `Map` and `Set`.
    for (size_t i = 0; i < reasons.size(); ++i)
      list += (i == 0 ? "`" : i + 1 == reasons.size() ? " and `" : ", `") + reasons[i] + "`";
    lines.push_back("Web ABI export `" + std::string(name) + "` uses " + list +
                    ", which cannot cross the Web ABI; a call that passes or returns " +
                    (reasons.size() == 1 ? "it" : "one of them") + " fails");
  }
  return lines;
}

std::string web_declaration_text(const check::ModuleExports& entry, const WebDeclarations& declarations) {
  std::string out = "export const QUARN_TOOLCHAIN_VERSION: " + json_string(kToolchainVersion) + ";\n";
  // The embedded head must end inside an open interface, since the methods follow directly and the
  // next text closes it. The tail must likewise begin by closing the worker interface.
  out += data::web_facade_head();
  render_web_export_methods(out, entry, declarations, false);
  out += "}\n\nexport interface QuarnWorkerExports {\n";
  render_web_export_methods(out, entry, declarations, true);
  out += data::web_facade_tail();
  return out;
}

// Searches a type and everything it contains for ByteBuffer. `visiting` holds the nominal types on
// the current path; a caller starts with an empty set and gets it back empty.
bool web_type_contains_byte_buffer(Type t, const check::ModuleExports& entry,
                                   std::set<std::string, std::less<>>& visiting) {
  const auto any = [&](std::span<const Type> ts) {
    return std::any_of(ts.begin(), ts.end(),
                       [&](Type member) { return web_type_contains_byte_buffer(member, entry, visiting); });
  };
  switch (t.kind()) {
    case Kind::ByteBuffer: return true;
    case Kind::Union:
    case Kind::Record:
    case Kind::Ctor:
    case Kind::Named: return any(t.children());
    case Kind::Fn:
      if (any(t.params())) return true;
      if (std::optional<Type> rest = t.rest(); rest && web_type_contains_byte_buffer(*rest, entry, visiting))
        return true;
      return web_type_contains_byte_buffer(t.result(), entry, visiting);
    case Kind::EnumInst:
    case Kind::RecordInst:
    case Kind::NewtypeInst: {
      // The type arguments are searched on their own, since the declaration may be found by its
      // bare name and then mention type parameters in place of the actual arguments.
      if (any(t.args())) return true;
      const std::string display = check::display(t);
      const std::string_view kind =
          t.is(Kind::EnumInst) ? "enum:" : t.is(Kind::RecordInst) ? "record:" : "newtype:";
      // The prefix keeps an enum and a record with the same display text from being taken for one
      // another.
      std::string key = std::string(kind) + display;
      // Meeting the type again on its own path adds nothing: the outer visit is already going
      // through its contents, so `false` here cannot hide a buffer from the final answer.
      if (visiting.contains(key)) return false;
      visiting.insert(key);
      const std::string_view names[] = {display, t.name()};
      bool found = false;
      if (t.is(Kind::EnumInst)) {
        // Declarations come from the entry module's tables alone; a type not found there counts as
        // containing no buffer beyond its arguments.
        if (const check::ExportedEnum* e = find_declaration(entry.enums, names))
          for (const check::ExportedEnumVariant& v : e->variants) found = found || any(v.payload);
      } else if (t.is(Kind::RecordInst)) {
        if (const check::ExportedRecord* r = find_declaration(entry.records, names))
          for (const check::ExportedRecordField& f : r->fields)
            found = found || web_type_contains_byte_buffer(f.ty, entry, visiting);
      } else if (const check::ExportedNewtype* n = find_declaration(entry.newtypes, names)) {
        found = web_type_contains_byte_buffer(n->base, entry, visiting);
      }
      // Removed on the way out, so that the set describes the current path and not all types seen
      // so far.
      visiting.erase(key);
      return found;
    }
    default: return false;
  }
}

std::string web_byte_buffer_refusal(const check::ModuleExports& entry) {
  std::vector<std::string> names;
  // Looks at every exported value, not just the functions, and names all the offenders in one
  // message. An empty string means there is nothing to refuse.
  for (const auto& [name, value] : entry.values) {
    std::set<std::string, std::less<>> visiting;
    if (web_type_contains_byte_buffer(value.ty, entry, visiting)) names.push_back(name);
  }
  if (names.empty()) return {};
  std::sort(names.begin(), names.end());
  // Noun and verb change together: "export `a` contains" for one name, "exports `a`, `b` contain"
  // for two.
  const bool several = names.size() > 1;
  std::string list;
  for (size_t i = 0; i < names.size(); ++i) list += (i ? ", `" : "`") + names[i] + "`";
  return std::string("Web ABI export") + (several ? "s " : " ") + list + " contain" + (several ? "" : "s") +
         " `ByteBuffer`; snapshot to `Bytes` before the boundary";
}

}  // namespace quarn::build
