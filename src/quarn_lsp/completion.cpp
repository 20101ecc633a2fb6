// Completion and signature help. Both scan the text around the cursor byte by
// byte, then try their sources in a fixed order; nothing is cached between
// requests.
#include "quarn_lsp/completion.h"

#include <algorithm>

#include "quarn_check/signatures.h"
#include "quarn_lsp/definition_search.h"
#include "quarn_lsp/workspace.h"
#include "quarn_diag/json_text.h"
#include "quarn_diag/source_map.h"
#include "quarn_diag/utf8.h"
#include "quarn_lexer/unicode.h"
#include "quarn_parser/parser.h"
#include "quarn_resolve/stdlib.h"

namespace quarn::lsp {

using namespace driver;

namespace sx = syntax;

namespace {

// CompletionItemKind numbers.
constexpr uint32_t kMethod = 2, kFunction = 3, kVariable = 6, kClass = 7, kModule = 9, kProperty = 10, kEnum = 13,
                   kKeyword = 14, kStruct = 22;

// The pieces are views into `words`, so the text passed in must outlive the result. A run of
// spaces yields no empty entries because `end > at` fails there: "a  b" gives "a" and "b".
std::vector<std::string_view> split_words(std::string_view words) {
  std::vector<std::string_view> out;
  for (size_t at = 0; at < words.size();) {
    size_t end = words.find(' ', at);
    if (end == std::string_view::npos) end = words.size();
    if (end > at) out.push_back(words.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// Each macro turns one kind of entry in the included table into a `push_back` or `emplace_back` on
// `t`, so the macros have to be defined before the include. `#` spells names as string literals,
// which keeps the stored views valid after this returns; `"std." #name` joins two literals into
// one dotted name.
CompletionTables build_tables() {
  CompletionTables t;
#define LSP_NAMESPACE(ns, members) t.namespaces.push_back({#ns, split_words(members)});
#define LSP_RECEIVER(receiver, members) t.receivers.push_back({#receiver, split_words(members)});
#define LSP_KEYWORD(word) t.keywords.push_back(#word);
#define LSP_BUILTIN(name, kind) t.builtins.emplace_back(#name, kind);
#define LSP_STD_MODULE(name) t.std_modules.push_back("std." #name);
#include "quarn_lsp/completion_tables.def"
  return t;
}

// ASCII only. Bytes of a multi-byte character fail each range whether `char` is signed or not, so
// callers must handle those characters themselves, as `ident_start` does.
bool ident_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The start of the run of identifier characters that ends at `end`: ASCII
// letters, digits and `_`, and every other character an identifier may
// hold (`größe`).
size_t ident_start(std::string_view text, size_t end) {
  // Traced on `größe` (7 bytes) with `end` 7: `e` moves it to 6, the two bytes of `ß` to 4, those
  // of `ö` to 2, then `r` and `g` to 0. When no identifier character precedes `end`, it comes back
  // unchanged, which callers read as "no name here".
  while (end > 0) {
    if (ident_byte(text[end - 1])) {
      --end;
      continue;
    }
    if (static_cast<unsigned char>(text[end - 1]) < 0x80) break;
    // UTF-8 continuation bytes have the form 10xxxxxx, so stepping back over them reaches the byte
    // the character starts with.
    size_t lead = end - 1;
    while (lead > 0 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    size_t at = lead;
    // `decode_at` moves `at` past the character it read. Requiring it to land exactly on `end`
    // stops the run at a malformed or cut sequence, so a name never begins in the middle of a
    // character.
    if (!lexer::is_identifier_continue(diag::decode_at(text, at)) || at != end) break;
    end = lead;
  }
  return end;
}

// Peels `export` wrappers so that a declaration is matched the same way with or without them. The
// reference points into the tree of `s` and lives no longer than it does.
const sx::Stmt& unwrap(const sx::Stmt& s) {
  const sx::Stmt* at = &s;
  while (auto* e = at->kind.get_if<sx::StmtKind::Export>()) at = &*e->value;
  return *at;
}

// Refuses a text above the source length limit instead of parsing it. A text with syntax errors
// still yields its tree, and the diagnostics are left for the caller: a document being typed in is
// rarely complete. Spans in the tree are offsets into `text`.
std::optional<parser::ParseOutput> parse_any(std::string_view text, syntax::LangVersion language) {
  if (text.size() > diag::MAX_SOURCE_LEN) return std::nullopt;
  return parser::parse_with_options(diag::FileId{0}, text, language);
}

// A top-level namespace import of a standard-library module: its path's
// segments and the name it binds.
struct StdImport {
  // The segments are copies, while `binding` is a view into the text that was scanned and must not
  // outlive it.
  std::vector<std::string> segments;
  std::string_view binding;
};

// `program` must be the parse of this same `text`, since names are read back through their spans.
std::vector<StdImport> std_namespace_imports(std::string_view text, const sx::Program& program) {
  std::vector<StdImport> out;
  for (const sx::Stmt& item : program.items) {
    auto* imp = item.kind.get_if<sx::StmtKind::Import>();
    if (!imp) continue;
    auto* ns = imp->value.kind.get_if<sx::ImportKind::Namespace>();
    const auto& path = imp->value.path.segments;
    // The first segment must be exactly `std`; a module called `stdx` is not taken for the
    // library.
    if (!ns || path.empty() || span_text(text, path[0].span) != "std") continue;
    StdImport found;
    for (const sx::Ident& s : path) found.segments.emplace_back(span_text(text, s.span));
    // Without an alias the last path segment is the bound name: `std.a.b` binds `b`.
    found.binding = span_text(text, ns->alias ? ns->alias->span : path.back().span);
    out.push_back(std::move(found));
  }
  return out;
}

// The name and completion kind of a module's top-level declaration: a
// function, type alias, enum, record or newtype; with `values`, a `const` or
// a `let` of one name too.
std::optional<std::pair<diag::Span, uint32_t>> module_declaration(const sx::StmtKind& k, bool values) {
  using SK = sx::StmtKind;
  if (auto* f = k.get_if<SK::Function>()) return std::make_pair(f->value.name.span, kFunction);
  if (auto* a = k.get_if<SK::TypeAlias>()) return std::make_pair(a->value.name.span, kClass);
  if (auto* e = k.get_if<SK::Enum>()) return std::make_pair(e->value.name.span, kEnum);
  if (auto* r = k.get_if<SK::Record>()) return std::make_pair(r->value.name.span, kStruct);
  if (auto* n = k.get_if<SK::Newtype>()) return std::make_pair(n->value.name.span, kClass);
  // Standard-library completion stops here, offering functions and types; completion of the
  // document's own modules passes `values` and goes on to constants and variables.
  if (!values) return std::nullopt;
  if (auto* c = k.get_if<SK::Const>()) return std::make_pair(c->name.span, kVariable);
  // A `let` counts when its pattern is a single name, plain or with a type. Patterns of other
  // shapes have no one name to offer and fall through to nothing.
  if (auto* l = k.get_if<SK::Let>()) {
    if (auto* b = l->pattern.kind.get_if<sx::PatternKind::Binding>()) return std::make_pair(b->value.span, kVariable);
    if (auto* t = l->pattern.kind.get_if<sx::PatternKind::Typed>()) return std::make_pair(t->name.span, kVariable);
  }
  return std::nullopt;
}

// The module of the checked unit that the document's top-level import
// statement `item` names (a module of its own, not the standard library's),
// or null.
const resolve::ResolvedModule* imported_module(const CheckedDocument& checked, const sx::Stmt* item) {
  const resolve::ResolvedModule* own = checked.module();
  if (!own) return nullptr;
  // `own->imports` runs parallel to the top-level import statements, so `k` counts those
  // statements alone. For import, function, import, the second import has `k` 1, not 2.
  size_t k = 0;
  for (const sx::Stmt& s : own->program->items) {
    if (!s.kind.is<sx::StmtKind::Import>()) continue;
    // Compared by address: `item` has to come from the checked module's own program. The same
    // statement from a separate parse would never match, and the result would be null.
    if (&s == item) {
      // An import may have no usable entry in the list, or an index past the unit's modules;
      // either way there is no module to return.
      if (k >= own->imports.size() || own->imports[k] >= checked.unit().modules.size()) return nullptr;
      const resolve::ResolvedModule& m = checked.unit().modules[own->imports[k]];
      return m.name == "std" || m.name.starts_with("std.") ? nullptr : &m;
    }
    ++k;
  }
  return nullptr;
}

// The document's top-level imports of modules of its own, with the name
// each binds for the module (a namespace import) or for one of its
// declarations (a selected one: that declaration's name in the module).
struct OwnImport {
  const resolve::ResolvedModule* module;
  std::string_view binding;
  std::string_view declared;  // empty for a namespace import
};
// The result borrows from both arguments: `module` points into the checked unit, the names are
// views into `text`. Both must outlive it, and `text` must be the very text that was checked, or
// the spans would cut out the wrong names.
std::vector<OwnImport> own_imports(const CheckedDocument& checked, std::string_view text) {
  std::vector<OwnImport> out;
  const resolve::ResolvedModule* own = checked.module();
  if (!own) return out;
  for (const sx::Stmt& item : own->program->items) {
    const auto* imp = item.kind.get_if<sx::StmtKind::Import>();
    if (!imp) continue;
    const resolve::ResolvedModule* module = imported_module(checked, &item);
    if (!module) continue;
    // An empty `declared` marks the namespace form, and callers tell the two forms apart by it. A
    // selected `a` with alias `b` gives binding `b` and declared `a`.
    if (const auto* ns = imp->value.kind.get_if<sx::ImportKind::Namespace>()) {
      if (imp->value.path.segments.empty()) continue;
      out.push_back({module, span_text(text, ns->alias ? ns->alias->span : imp->value.path.segments.back().span), {}});
    } else {
      for (const sx::ImportSpec& spec : imp->value.kind.get<sx::ImportKind::Selected>().specs)
        out.push_back({module, span_text(text, spec.alias ? spec.alias->span : spec.name.span),
                       span_text(text, spec.name.span)});
    }
  }
  return out;
}

// The exported function `name` of a module of the unit, with its source.
const sx::FunctionDecl* exported_function(const CheckedDocument& checked, const resolve::ResolvedModule& module,
                                          std::string_view name) {
  // Spans in the module's tree are offsets into that module's file, not into the open document, so
  // names have to be cut from this source.
  const std::string_view source = checked.unit().source_map.file(module.file).src();
  for (const sx::Stmt& item : module.program->items) {
    const auto* exported = item.kind.get_if<sx::StmtKind::Export>();
    if (!exported) continue;
    const auto* f = exported->value->kind.get_if<sx::StmtKind::Function>();
    if (f && span_text(source, f->value.name.span) == name) return &f->value;
  }
  return nullptr;
}

// The receiver row's name for a type, or empty when it offers no members.
std::string_view receiver_row(check::Type t) {
  using check::Kind;
  switch (t.kind()) {
    case Kind::Prim:
      return t.prim_kind() == check::PrimKind::Int      ? "int"
             : t.prim_kind() == check::PrimKind::String ? "string"
                                                        : "";
    case Kind::Literal:
      // A literal type shares the row of its base type: the type of `5` offers what `int` does.
      return t.lit_kind() == check::LitKind::Int ? "int" : t.lit_kind() == check::LitKind::String ? "string" : "";
    case Kind::Ctor: {
      // Indexed by the numeric value of the constructor kind, so the entries must stay in the
      // enum's order and cover each value. The empty last entry gives its constructor no row.
      static constexpr std::string_view kCtors[] = {"Array", "Map", "Set", "Option", "Result", ""};
      return kCtors[static_cast<size_t>(t.ctor_kind())];
    }
    case Kind::Template: return "template";
    case Kind::File: return "File";
    case Kind::JsonValue: return "JSONValue";
    case Kind::Bytes: return "Bytes";
    case Kind::ByteBuffer: return "ByteBuffer";
    case Kind::Path: return "Path";
    case Kind::Regex: return "Regex";
    case Kind::Match: return "Match";
    case Kind::Url: return "URL";
    case Kind::Date: return "Date";
    case Kind::BigInt: return "BigInt";
    case Kind::Decimal: return "Decimal";
    default: return "";
  }
}

// The first row with this owner wins. The pointer leads into `rows` and is good as long as that
// vector is left alone.
const CompletionTables::Row* find_row(const std::vector<CompletionTables::Row>& rows, std::string_view owner) {
  for (const CompletionTables::Row& r : rows)
    if (r.owner == owner) return &r;
  return nullptr;
}

// The member sources after `receiver.`, in order; the first that offers
// anything decides.
CompletionMap member_candidates(std::string_view text, size_t receiver_at, size_t dot,
                                const DocumentChecker& checker) {
  const syntax::LangVersion language = checker.language();
  CompletionMap out;
  const std::string_view receiver = text.substr(receiver_at, dot - receiver_at);
  // Built-in namespaces are looked up by spelling alone, before any parse or check. A local
  // variable of the same name therefore gets the namespace's members.
  if (const CompletionTables::Row* row = find_row(completion_tables().namespaces, receiver)) {
    for (std::string_view m : row->members) out.emplace(m, kFunction);
    if (!out.empty()) return out;
  }
  // Only a text that spells `std` can import a standard-library module:
  // the others skip a parse.
  std::optional<parser::ParseOutput> parsed;
  if (text.find("std") != std::string_view::npos) parsed = parse_any(text, language);
  if (parsed) {
    for (const StdImport& imp : std_namespace_imports(text, parsed->program)) {
      if (imp.binding != receiver) continue;
      std::optional<resolve::StdModuleSource> module = resolve::std_module_source(imp.segments);
      if (!module) continue;
      parser::ParseOutput source = parser::parse_with_options(diag::FileId{0}, module->source, language);
      // A library module that does not parse cleanly contributes nothing, rather than a partial
      // list of its names.
      if (diag::has_errors(source.diagnostics)) continue;
      for (const sx::Stmt& item : source.program.items) {
        std::optional<std::pair<diag::Span, uint32_t>> decl = module_declaration(unwrap(item).kind, false);
        if (!decl) continue;
        std::string_view name = span_text(module->source, decl->first);
        if (!name.empty()) out.emplace(name, decl->second);
      }
    }
    if (!out.empty()) return out;
  }
  // Taking the dot out turns an unfinished `x.` at the end of a line into the plain expression
  // `x`, which the checker can give a type. Text before the dot does not move, so `receiver_at` is
  // still the receiver's offset in `undotted`; later offsets shift by one, and spans from this
  // check belong to `undotted`, not `text`.
  std::string undotted(text.substr(0, dot));
  undotted.append(text.substr(dot + 1));
  const CheckedDocument checked = checker.check(undotted);
  // A module of the document's own that a namespace import binds: what it
  // exports.
  for (const OwnImport& imp : own_imports(checked, undotted)) {
    // Names from a selected import stand for a declaration, not a module, so they are left to the
    // type lookup below.
    if (!imp.declared.empty() || imp.binding != receiver) continue;
    const std::string_view source = checked.unit().source_map.file(imp.module->file).src();
    for (const sx::Stmt& item : imp.module->program->items) {
      const auto* exported = item.kind.get_if<sx::StmtKind::Export>();
      if (!exported) continue;
      std::optional<std::pair<diag::Span, uint32_t>> decl = module_declaration(exported->value->kind, true);
      if (!decl) continue;
      std::string_view name = span_text(source, decl->first);
      if (!name.empty()) out.emplace(name, decl->second);
    }
  }
  if (!out.empty()) return out;
  std::optional<check::Type> type = binding_type(checked, undotted, receiver_at);
  if (!type) return out;
  const CompletionTables::Row* row = find_row(completion_tables().receivers, receiver_row(*type));
  if (!row) return out;
  for (std::string_view m : row->members) {
    // The row merely proposes names; the checker decides whether this particular type has the
    // member. Names it does not know for the type are dropped, and its answer also settles
    // property or method.
    std::optional<check::Member> member = check::receiver_member(*type, m);
    if (member) out.emplace(m, member->is_property() ? kProperty : kMethod);
  }
  return out;
}

// Takes a code point, not a byte. Zero-width characters such as U+200B are not blanks here: the
// range ends at U+200A.
bool unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Whether the cursor's line, up to the cursor and without leading blanks,
// is `import` or starts `import `.
bool on_import_line(std::string_view text, size_t offset) {
  const size_t lf = text.substr(0, offset).rfind('\n');
  size_t at = lf == std::string_view::npos ? 0 : lf + 1;
  while (at < offset) {
    size_t next = at;
    // `next > offset` rejects a blank whose bytes reach past the cursor; without it `at` could
    // pass `offset` and the length `offset - at` below would wrap around.
    if (!unicode_space(diag::decode_at(text, next)) || next > offset) break;
    at = next;
  }
  const std::string_view rest = text.substr(at, offset - at);
  // The space in `import ` keeps a longer word such as `imports` from counting, while the bare
  // word counts as soon as it is complete.
  return rest == "import" || rest.starts_with("import ");
}

}  // namespace

// Built on the first call and kept for the life of the program, so references and views taken from
// the tables stay valid between requests.
const CompletionTables& completion_tables() {
  static const CompletionTables tables = build_tables();
  return tables;
}

CompletionMap lsp_completion(std::string_view text, size_t offset, syntax::LangVersion language) {
  return lsp_completion(text, offset, DocumentChecker::alone(language));
}

// Tries members when the word at the cursor follows a dot, then module names on an import line,
// then the general list. The result is not narrowed to the letters already typed: `word` serves to
// find the dot. In `xs.pu` with the cursor at 5, `word` is 3, the dot is at 2 and the receiver
// starts at 0.
CompletionMap lsp_completion(std::string_view text, size_t offset, const DocumentChecker& checker) {
  const syntax::LangVersion language = checker.language();
  offset = std::min(offset, text.size());
  const CompletionTables& tables = completion_tables();
  const size_t word = ident_start(text, offset);
  if (word > 0 && text[word - 1] == '.') {
    const size_t dot = word - 1;
    const size_t receiver = ident_start(text, dot);
    // After something like `f().` no name stands before the dot, and with no receiver to look up
    // the general list is offered. The same happens when the member sources find nothing.
    if (receiver < dot) {
      CompletionMap members = member_candidates(text, receiver, dot, checker);
      if (!members.empty()) return members;
    }
  }
  CompletionMap out;
  if (on_import_line(text, offset)) {
    for (const std::string& m : tables.std_modules) out.emplace(m, kModule);
    return out;
  }
  for (const LspDocumentSymbol& s : lsp_document_symbols(text, language)) insert_completion_symbol(out, s);
  const DefinitionIndex index(text, language);
  if (index.parsed()) {
    // Each identifier that resolves to a definition adds the name at that definition, which brings
    // in bindings the document symbols may not list. Without a successful parse this source is
    // skipped and the others still answer.
    for (const diag::Span& c : lsp_identifier_candidate_spans(text)) {
      std::optional<diag::Span> binding = index.definition_at(c.lo);
      if (!binding) continue;
      std::string_view name = span_text(text, *binding);
      if (!name.empty()) out.emplace(name, kVariable);
    }
  }
  for (std::string_view k : tables.keywords) out.emplace(k, kKeyword);
  for (const auto& [name, kind] : tables.builtins) out.emplace(name, kind);
  for (const std::string& m : tables.std_modules) out.emplace(m, kModule);
  return out;
}

// Writes a JSON array in the map's order, `[]` when there are no candidates. Labels go through the
// JSON string writer for quoting and escaping; kinds are plain numbers.
std::string completion_result(const CompletionMap& candidates) {
  std::string out = "[";
  bool first = true;
  for (const auto& [label, kind] : candidates) {
    if (!first) out += ',';
    first = false;
    out += "{\"label\":";
    diag::push_json_string(out, label);
    out += ",\"kind\":";
    out += std::to_string(kind);
    out += '}';
  }
  out += ']';
  return out;
}

// ---------------------------------------------------------------- signature help

namespace {

// `commas` counts the separators between `paren` and the cursor at the call's own level, which
// makes it the zero-based index of the argument being typed.
struct OpenCall {
  size_t paren;
  uint32_t commas;
};

// The parenthesis of the innermost call still open before `offset`. Every
// bracket counts, those inside strings too.
std::optional<OpenCall> open_call(std::string_view text, size_t offset) {
  // Scanning backwards, `depth` is the number of closing brackets whose opening one has not been
  // reached. In `f(a, g(b, c), d` the comma before `d` counts, `)` raises the depth so the comma
  // inside `g` does not, `(` lowers it again, the comma after `a` counts, and the parenthesis of
  // `f` is returned with 2.
  uint32_t depth = 0, commas = 0;
  for (size_t at = offset; at-- > 0;) {
    switch (text[at]) {
      case ')':
      case ']':
      case '}': ++depth; break;
      case '(':
        if (depth == 0) {
          // A parenthesis at the very start of the text has nothing before it to be a callee.
          if (at == 0) return std::nullopt;
          return OpenCall{at, commas};
        }
        --depth;
        break;
      case '[':
      case '{':
        // An unclosed `[` or `{` does not end the search: with the cursor after `f([a`, the call
        // found is still `f`. The guard keeps the unsigned depth from wrapping below zero.
        if (depth > 0) --depth;
        break;
      case ',':
        if (depth == 0) ++commas;
        break;
      default: break;
    }
  }
  return std::nullopt;
}

// Sources run from the checker's built-in tables to the document and its imports, and the first
// match returns. `name` is the callee as written, dots included, starting at `callee_at`; it stays
// the displayed name even when the function is declared under another one.
std::optional<LspSignature> find_signature(std::string_view text, size_t offset, size_t callee_at,
                                           std::string_view name, const DocumentChecker& checker) {
  const syntax::LangVersion language = checker.language();
  if (const check::Scheme* s = check::free_function(name)) return lsp_signature_from_scheme(name, *s);
  // Splits at the last dot: `a.b.c` is member `c` of `a.b`.
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    if (const check::Scheme* s = check::static_member(name.substr(0, dot), name.substr(dot + 1)))
      return lsp_signature_from_scheme(name, *s);
    // Cuts from the last dot up to the cursor, so `xs.push(1, ` leaves `xs` for the checker
    // instead of a half-written call. `callee_at` lies before the cut and remains valid in the
    // shortened text.
    std::string shortened(text.substr(0, callee_at + dot));
    shortened.append(text.substr(offset));
    const CheckedDocument checked = checker.check(shortened);
    if (std::optional<check::Type> type = binding_type(checked, shortened, callee_at)) {
      std::optional<check::Member> member = check::receiver_member(*type, name.substr(dot + 1));
      // A property has no parameters to show, so the search goes on to the imports.
      if (member && !member->is_property()) return lsp_signature_from_scheme(name, member->scheme);
    }
    // A function of a module of the document's own, through the name a
    // namespace import binds.
    for (const OwnImport& imp : own_imports(checked, shortened))
      if (imp.declared.empty() && imp.binding == name.substr(0, dot))
        if (const sx::FunctionDecl* f = exported_function(checked, *imp.module, name.substr(dot + 1)))
          return lsp_signature_for_function(checked.unit().source_map.file(imp.module->file).src(), *f, name);
  }
  std::optional<parser::ParseOutput> parsed = parse_any(text, language);
  if (!parsed) return std::nullopt;
  for (const sx::Stmt& item : parsed->program.items) {
    auto* f = unwrap(item).kind.get_if<sx::StmtKind::Function>();
    if (f && span_text(text, f->value.name.span) == name) return lsp_signature_for_function(text, f->value, name);
  }
  // A function a selected import brings from a module of the document's
  // own: the document checked without the call's tail.
  if (dot == std::string_view::npos && text.find("import") != std::string_view::npos) {
    std::string shortened(text.substr(0, callee_at + name.size()));
    shortened.append(text.substr(offset));
    const CheckedDocument checked = checker.check(shortened);
    for (const OwnImport& imp : own_imports(checked, shortened))
      if (!imp.declared.empty() && imp.binding == name)
        if (const sx::FunctionDecl* f = exported_function(checked, *imp.module, imp.declared))
          return lsp_signature_for_function(checked.unit().source_map.file(imp.module->file).src(), *f, name);
  }
  // A dotted name ends here either way. The first library import bound to the part before the dot
  // gives the answer, even if that answer is empty.
  if (dot != std::string_view::npos) {
    for (const StdImport& imp : std_namespace_imports(text, parsed->program))
      if (imp.binding == name.substr(0, dot))
        return lsp_signature_from_std_module(imp.segments, name.substr(dot + 1), name, language);
    return std::nullopt;
  }
  for (const sx::Stmt& item : parsed->program.items) {
    auto* imp = item.kind.get_if<sx::StmtKind::Import>();
    if (!imp) continue;
    auto* selected = imp->value.kind.get_if<sx::ImportKind::Selected>();
    const auto& path = imp->value.path.segments;
    if (!selected || path.empty() || span_text(text, path[0].span) != "std") continue;
    for (const sx::ImportSpec& spec : selected->specs) {
      if (span_text(text, spec.alias ? spec.alias->span : spec.name.span) != name) continue;
      std::vector<std::string> segments;
      for (const sx::Ident& s : path) segments.emplace_back(span_text(text, s.span));
      // Looked up by the name the module declares, shown under the name the document calls it by,
      // which differ when the import has an alias.
      return lsp_signature_from_std_module(segments, span_text(text, spec.name.span), name, language);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<SignatureHelp> lsp_signature_help(std::string_view text, size_t offset, syntax::LangVersion language) {
  return lsp_signature_help(text, offset, DocumentChecker::alone(language));
}

// For `xs.push(1, ` the parenthesis is at 7 with one comma before the cursor; the callee is walked
// back from 7 to 3, over the dot to 2, and to 0, giving `xs.push`. A missing call, callee or
// signature yields nothing.
std::optional<SignatureHelp> lsp_signature_help(std::string_view text, size_t offset, const DocumentChecker& checker) {
  offset = std::min(offset, text.size());
  std::optional<OpenCall> call = open_call(text, offset);
  if (!call) return std::nullopt;
  size_t end = call->paren;
  // Blanks may stand between the callee and its parenthesis, so `f (` still finds `f`.
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\n' ||
                     text[end - 1] == '\f' || text[end - 1] == '\r'))
    --end;
  if (end == 0) return std::nullopt;
  size_t start = end;
  // The callee: names and the dots between them.
  while (start > 0) {
    const size_t before = text[start - 1] == '.' ? start - 1 : ident_start(text, start);
    if (before == start) break;
    start = before;
  }
  // A parenthesis that merely groups, as in `x = (a`, has no name before it.
  if (start == end) return std::nullopt;
  std::optional<LspSignature> signature = find_signature(text, offset, start, text.substr(start, end - start), checker);
  if (!signature) return std::nullopt;
  const uint32_t count = static_cast<uint32_t>(signature->parameters.size());
  // Without parameters the index is 0, and testing for that first keeps the unsigned `count - 1`
  // from wrapping. Surplus arguments stay on the last parameter: 4 commas against 2 parameters
  // give 1.
  const uint32_t active = count == 0 ? 0 : std::min(call->commas, count - 1);
  return SignatureHelp{std::move(*signature), active};
}

// No help becomes the JSON value `null`. Otherwise one signature is written, which is why
// `activeSignature` is fixed at 0.
std::string signature_help_result(const std::optional<SignatureHelp>& help) {
  if (!help) return "null";
  std::string out = "{\"signatures\":[{\"label\":";
  diag::push_json_string(out, help->signature.label);
  out += ",\"parameters\":[";
  for (size_t i = 0; i < help->signature.parameters.size(); ++i) {
    if (i) out += ',';
    out += "{\"label\":";
    diag::push_json_string(out, help->signature.parameters[i]);
    out += '}';
  }
  out += "]}],\"activeSignature\":0,\"activeParameter\":";
  out += std::to_string(help->active_parameter);
  out += '}';
  return out;
}

}  // namespace quarn::lsp
