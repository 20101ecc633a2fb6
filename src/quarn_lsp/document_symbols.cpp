// Outline entries from the syntax tree, their JSON form and their
// completion kinds.
#include "quarn_lsp/document_symbols.h"

#include "quarn_lsp/definition_search.h"
#include "quarn_diag/json_text.h"
#include "quarn_diag/source_map.h"
#include "quarn_parser/parser.h"

namespace quarn::lsp {

namespace sx = syntax;

namespace {

// SymbolKind numbers.
constexpr uint32_t kNamespace = 3, kClass = 5, kMethod = 6, kField = 8, kEnum = 10, kInterface = 11, kFunction = 12,
                   kVariable = 13, kConstant = 14, kEnumMember = 22, kStruct = 23;

// Turns one statement into an outline entry, cutting names out of `text` by their spans. `text`
// must therefore be the same text the tree was parsed from, and must stay alive while the builder
// is used. The entries hold their own copies of the names.
struct Builder {
  std::string_view text;

  LspDocumentSymbol entry(const sx::Ident& name, uint32_t kind, diag::Span range) const {
    return LspDocumentSymbol{std::string(span_text(text, name.span)), {}, kind, range, name.span};
  }

  // Tests the statement kinds one by one and gives nothing for a kind without an outline entry. An
  // export wrapper is such a kind, so the caller has to peel it off first.
  std::optional<LspDocumentSymbol> of(const sx::Stmt& stmt) const {
    using SK = sx::StmtKind;
    const SK& k = stmt.kind;
    const diag::Span range = stmt.span;
    if (auto* f = k.get_if<SK::Function>()) return entry(f->value.name, kFunction, range);
    if (auto* a = k.get_if<SK::TypeAlias>()) return entry(a->value.name, kClass, range);
    if (auto* n = k.get_if<SK::Newtype>()) return entry(n->value.name, kClass, range);
    if (auto* e = k.get_if<SK::Enum>()) {
      LspDocumentSymbol s = entry(e->value.name, kEnum, range);
      for (const sx::EnumVariant& v : e->value.variants) s.children.push_back(entry(v.name, kEnumMember, v.span));
      return s;
    }
    if (auto* r = k.get_if<SK::Record>()) {
      LspDocumentSymbol s = entry(r->value.name, kStruct, range);
      for (const sx::RecordFieldDecl& f : r->value.fields) s.children.push_back(entry(f.name, kField, f.span));
      return s;
    }
    if (auto* p = k.get_if<SK::Protocol>()) {
      LspDocumentSymbol s = entry(p->value.name, kInterface, range);
      // A protocol method's range is just its name, so its range and selection range are equal.
      // Impl methods below use the span of the whole method.
      for (const sx::FunctionDecl& m : p->value.methods) s.children.push_back(entry(m.name, kMethod, m.name.span));
      return s;
    }
    if (auto* im = k.get_if<SK::Impl>()) {
      const sx::ImplDecl& decl = im->value;
      LspDocumentSymbol s = entry(decl.name, kNamespace, range);
      // With name `Show` and target `Point` the label becomes `impl Show<Point>`; without a
      // target, name `Point` gives `impl Point`. Only the label changes: the selection range still
      // covers the bare name.
      s.name = "impl " + s.name;
      if (decl.target) s.name += "<" + std::string(span_text(text, decl.target->span)) + ">";
      for (const sx::ImplMethod& m : decl.methods) s.children.push_back(entry(m.decl.name, kMethod, m.span));
      return s;
    }
    if (auto* l = k.get_if<SK::Let>()) {
      // Only a plain or a typed binding has a single name to show; a `let` with any other pattern
      // gets no entry.
      if (auto* b = l->pattern.kind.get_if<sx::PatternKind::Binding>()) return entry(b->value, kVariable, range);
      if (auto* t = l->pattern.kind.get_if<sx::PatternKind::Typed>()) return entry(t->name, kVariable, range);
      return std::nullopt;
    }
    if (auto* c = k.get_if<SK::Const>()) return entry(c->name, kConstant, range);
    return std::nullopt;
  }
};

// The two protocol enumerations number the same ideas differently, so a symbol kind can't be
// passed through: 6 is a method as a symbol but a variable as a completion.
uint32_t completion_kind(uint32_t symbol_kind) {
  switch (symbol_kind) {
    case kNamespace: return 9;
    case kClass: return 7;
    case kMethod: return 2;
    case kField: return 5;
    case kEnum: return 13;
    case kInterface: return 8;
    case kFunction: return 3;
    case kVariable: return 6;
    case kConstant: return 21;
    case kEnumMember: return 20;
    case kStruct: return 22;
    default: return 1;
  }
}

}  // namespace

std::vector<LspDocumentSymbol> lsp_document_symbols(std::string_view text, syntax::LangVersion language) {
  std::vector<LspDocumentSymbol> out;
  if (text.size() > diag::MAX_SOURCE_LEN) return out;
  parser::ParseOutput parsed = parser::parse_with_options(diag::FileId{0}, text, language);
  if (diag::has_errors(parsed.diagnostics)) return out;
  const Builder builder{text};
  for (const sx::Stmt& item : parsed.program.items) {
    // Peels nested export wrappers, so an exported declaration is listed like a plain one and its
    // range is the inner statement's span.
    const sx::Stmt* stmt = &item;
    while (auto* e = stmt->kind.get_if<sx::StmtKind::Export>()) stmt = &*e->value;
    if (auto symbol = builder.of(*stmt)) out.push_back(std::move(*symbol));
  }
  return out;
}

// Appends to `out` and calls itself for the children, so nesting in the JSON follows the nesting
// of the entries.
void push_lsp_document_symbol(std::string& out, const LineIndex& lines, const LspDocumentSymbol& symbol) {
  out += "{\"name\":";
  diag::push_json_string(out, symbol.name);
  out += ",\"kind\":";
  out += std::to_string(symbol.kind);
  out += ",\"range\":";
  lines.push_range(out, symbol.range.lo, symbol.range.hi);
  out += ",\"selectionRange\":";
  lines.push_range(out, symbol.selection_range.lo, symbol.selection_range.hi);
  if (!symbol.children.empty()) {
    out += ",\"children\":[";
    for (size_t i = 0; i < symbol.children.size(); ++i) {
      if (i) out += ',';
      push_lsp_document_symbol(out, lines, symbol.children[i]);
    }
    out += ']';
  }
  out += '}';
}

void insert_completion_symbol(CompletionMap& map, const LspDocumentSymbol& symbol) {
  // `emplace` leaves an existing label alone, so insertion order decides: an enum sharing its name
  // with one of its variants keeps 13, not 20, because the parent goes in first. An unnamed symbol
  // is skipped, but its children are still added.
  if (!symbol.name.empty()) map.emplace(symbol.name, completion_kind(symbol.kind));
  for (const LspDocumentSymbol& child : symbol.children) insert_completion_symbol(map, child);
}

}  // namespace quarn::lsp
