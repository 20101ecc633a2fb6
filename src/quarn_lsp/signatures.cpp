// Type labels and signature entries.
#include "quarn_lsp/signatures.h"

#include "quarn_lsp/definition_search.h"
#include "quarn_diag/source_map.h"
#include "quarn_parser/parser.h"
#include "quarn_resolve/stdlib.h"

namespace quarn::lsp {

namespace {

using check::Kind;
using check::Type;

// Renders a type by appending to one string owned by the caller; `label` recurses through `list`
// and `args`, so nested types share that buffer. `names` is a borrowed span and must outlive the
// labeller.
struct Labeller {
  std::span<const std::string> names;

  void list(std::string& out, std::span<const Type> types, std::string_view sep) const {
    for (size_t i = 0; i < types.size(); ++i) {
      if (i) out += sep;
      label(out, types[i]);
    }
  }
  // Writes the brackets even around an empty list, so the caller decides first whether the type
  // takes arguments.
  void args(std::string& out, std::span<const Type> types) const {
    out += '<';
    list(out, types, ", ");
    out += '>';
  }

  void label(std::string& out, Type t) const {
    switch (t.kind()) {
      case Kind::Prim: {
        // Indexed by the numeric value of the primitive kind, so the order here has to follow that
        // enum; a value beyond the last entry would read past the table.
        static constexpr std::string_view kPrims[] = {"int", "float", "string", "bool", "()"};
        out += kPrims[static_cast<size_t>(t.prim_kind())];
        return;
      }
      case Kind::Literal:
        switch (t.lit_kind()) {
          case check::LitKind::String:
            out += '"';
            out += t.lit_text();
            out += '"';
            return;
          case check::LitKind::Int: out += std::to_string(t.lit_int()); return;
          case check::LitKind::Float: out += t.lit_text(); return;
          case check::LitKind::Bool: out += t.lit_bool() ? "true" : "false"; return;
          case check::LitKind::Null: out += "null"; return;
        }
        return;
      case Kind::Union: list(out, t.members(), " | "); return;
      case Kind::Record: {
        out += "{ ";
        // Names and types are parallel lists matched by index, giving for example `{ a: int, b:
        // string }`.
        for (size_t i = 0; i < t.field_types().size(); ++i) {
          if (i) out += ", ";
          out += t.field_names()[i];
          out += ": ";
          label(out, t.field_types()[i]);
        }
        out += " }";
        return;
      }
      case Kind::Ctor: {
        // Indexed by the constructor kind's value, so this table is tied to its enum's order as
        // well.
        static constexpr std::string_view kCtors[] = {"Array", "Map", "Set", "Option", "Result", "range"};
        out += kCtors[static_cast<size_t>(t.ctor_kind())];
        // A range reads as the bare word, while a map reads like `Map<string, int>`.
        if (t.ctor_kind() != check::CtorKind::Range) args(out, t.args());
        return;
      }
      case Kind::Fn: {
        out += '(';
        list(out, t.params(), ", ");
        // The comma depends on fixed parameters coming first: `(string, ...int) -> bool` with one,
        // `(...int) -> bool` with none.
        if (std::optional<Type> rest = t.rest()) {
          if (!t.params().empty()) out += ", ";
          out += "...";
          label(out, *rest);
        }
        out += ") -> ";
        label(out, t.result());
        return;
      }
      case Kind::Named:
        out += t.name();
        if (!t.args().empty()) args(out, t.args());
        return;
      case Kind::Param: out += t.name(); return;
      case Kind::Template: out += "template"; return;
      case Kind::File: out += "File"; return;
      case Kind::JsonValue: out += "JSONValue"; return;
      case Kind::Bytes: out += "Bytes"; return;
      case Kind::ByteBuffer: out += "ByteBuffer"; return;
      case Kind::Path: out += "Path"; return;
      case Kind::Regex: out += "Regex"; return;
      case Kind::Match: out += "Match"; return;
      case Kind::TomlValue: out += "TOMLValue"; return;
      case Kind::Url: out += "URL"; return;
      case Kind::Date: out += "Date"; return;
      case Kind::BigInt: out += "BigInt"; return;
      case Kind::Decimal: out += "Decimal"; return;
      case Kind::RoundingMode: out += "RoundingMode"; return;
      case Kind::EnumInst:
      case Kind::RecordInst:
      case Kind::NewtypeInst: check::display_into(t, out); return;
      case Kind::Unknown: out += '?'; return;
      case Kind::Var: {
        const uint32_t n = t.var_index();
        // With names T and U, variable 1 reads "U" and variable 5 reads "T5"; an empty span sends
        // each variable to the numbered form.
        if (n < names.size()) out += names[n];
        else out += "T" + std::to_string(n);
        return;
      }
    }
  }
};

// Appends one parameter label to the signature.
void push_parameter(LspSignature& s, std::string parameter) {
  // The emptiness of `parameters` marks the first parameter, so the separator goes into the label
  // alone. The same text is then added to both places, which keeps each entry a substring of the
  // label; the append has to come before the move empties `parameter`.
  if (!s.parameters.empty()) s.label += ", ";
  s.label += parameter;
  s.parameters.push_back(std::move(parameter));
}

}  // namespace

std::string lsp_type_label(Type type, std::span<const std::string> var_names) {
  std::string out;
  Labeller{var_names}.label(out, type);
  return out;
}

LspSignature lsp_signature_from_scheme(std::string_view name, const check::Scheme& scheme) {
  static const std::vector<std::string> kDefault = {"T", "U", "V", "W", "X", "Y", "Z"};
  static const std::vector<std::string> kResult = {"T", "E", "U", "V"};
  static const std::vector<std::string> kMap = {"K", "V", "T", "U"};
  // The tests run in order and the first match wins. The assertion names are matched as suffixes,
  // so a qualified callee ending in `assertOk` gets the result pool too. A pool's position is the
  // scheme's variable index: for a `Map.` callee, variable 0 is K and variable 1 is V.
  const std::vector<std::string>& pool =
      name.size() >= 4 && name.starts_with("Map.")                                  ? kMap
      : name == "Ok" || name == "Err" || name.ends_with("assertOk") || name.ends_with("assertErr") ? kResult
                                                                                    : kDefault;
  std::vector<std::string> vars;
  // Gives each scheme variable a name, so a short pool never leaves a gap: the fifth variable of a
  // four-name pool becomes "T4".
  for (uint32_t i = 0; i < scheme.vars; ++i) vars.push_back(i < pool.size() ? pool[i] : "T" + std::to_string(i));
  LspSignature s;
  s.label = std::string(name) + "(";
  for (size_t i = 0; i < scheme.params.size(); ++i) {
    const std::string param = i < scheme.names.size() ? scheme.names[i] : "arg";
    push_parameter(s, param + ": " + lsp_type_label(scheme.params[i], vars));
  }
  if (scheme.rest) {
    // The rest parameter's name follows the fixed ones: with two fixed parameters it is
    // `names[2]`.
    const size_t at = scheme.params.size();
    const std::string param = at < scheme.names.size() ? scheme.names[at] : "value";
    push_parameter(s, "..." + param + ": " + lsp_type_label(*scheme.rest, vars));
  }
  s.label += ") -> " + lsp_type_label(scheme.ret, vars);
  return s;
}

// Slices names and annotations out of `text` by span, so `text` must be the source that `decl` was
// parsed from. Annotations keep their written form and do not pass through `lsp_type_label`.
LspSignature lsp_signature_for_function(std::string_view text, const syntax::FunctionDecl& decl,
                                        std::string_view label_name) {
  LspSignature s;
  s.label = std::string(label_name) + "(";
  for (const syntax::Param& p : decl.params) {
    std::string param = p.variadic ? "..." : "";
    param += span_text(text, p.name.span);
    param += ": ";
    param += span_text(text, p.ty.span);
    push_parameter(s, std::move(param));
  }
  s.label += ") -> ";
  s.label += decl.return_type ? std::string(span_text(text, decl.return_type->span)) : "()";
  return s;
}

std::optional<LspSignature> lsp_signature_from_std_module(std::span<const std::string> segments,
                                                          std::string_view function, std::string_view label_name,
                                                          syntax::LangVersion language) {
  std::optional<resolve::StdModuleSource> module = resolve::std_module_source(segments);
  if (!module) return std::nullopt;
  // The module is parsed anew on each call. Its spans are used solely against `module->source`,
  // which stays alive until the returned strings have been built, so the fixed file id does not
  // matter to the lookup.
  parser::ParseOutput parsed = parser::parse_with_options(diag::FileId{0}, module->source, language);
  if (diag::has_errors(parsed.diagnostics)) return std::nullopt;
  for (const syntax::Stmt& item : parsed.program.items) {
    // Export wrappers are peeled off, however deeply nested, to reach the declaration; a function
    // that is not exported matches as well.
    const syntax::Stmt* stmt = &item;
    while (auto* e = stmt->kind.get_if<syntax::StmtKind::Export>()) stmt = &*e->value;
    auto* f = stmt->kind.get_if<syntax::StmtKind::Function>();
    if (f && span_text(module->source, f->value.name.span) == function)
      return lsp_signature_for_function(module->source, f->value, label_name);
  }
  return std::nullopt;
}

}  // namespace quarn::lsp
