// Resolution rows: the unit's modules and import edges, then the name
// facts (scopes, declarations, references, exports) with scope and symbol
// identities built from source ids and syntax-node ids.
#include "quarn_kernel/observation_schema.h"
#include "quarn_kernel/observation_writers.h"
#include "quarn_kernel/rows.h"

namespace quarn::kernel {

namespace {

using resolve::NameNamespace;

// Writes one unit's resolution results as rows, in the order modules, import edges, scopes,
// declarations, references, exports. Each row goes through its own RowWriter, gets its members in
// ascending key order and is closed by end(), so a new member belongs at its sorted place. Scope
// and symbol ids are computed afresh from file, span, number and namespace instead of being looked
// up from earlier rows. Rows that name the same thing agree because they feed the same inputs to
// scope_id or symbol_id.
std::string scope_id(std::string_view source, uint32_t number) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string digits;
  // Takes the lowest four bits each time and puts the digit in front, so 26 becomes "a" and then
  // "1a". Zero yields no digits at all.
  for (uint32_t v = number; v != 0; v >>= 4) digits.insert(digits.begin(), HEX[v & 15]);
  // Pads to a fixed eight digits, the most a 32-bit number can need: 26 ends as "0000001a" and 0
  // as "00000000".
  if (digits.size() < 8) digits.insert(0, 8 - digits.size(), '0');
  std::string out = "scope:";
  out.append(source).append(":").append(digits);
  return out;
}

// "sym:{node}:{namespace}:0", or none when the span names no node.
std::optional<std::string> symbol_id(const NodeIndex& nodes, diag::FileId file, diag::Span span, NameNamespace ns) {
  const std::string* node = nodes.find(file, span);
  if (!node) return std::nullopt;
  std::string out = "sym:";
  out.append(*node).append(":").append(resolve::as_str(ns)).append(":0");
  return out;
}

// The pointer refers into the optional passed in, so that optional must outlive its use; the
// callers keep it in a named local until the row is written.
const std::string* maybe(const std::optional<std::string>& text) { return text ? &*text : nullptr; }

void optional_text(RowWriter& row, std::string_view key, const resolve::OptFactText& text) {
  if (text)
    row.text(key, text->view());
  else
    row.null(key);
}

// The members every row ends with, past every other key.
void finish(RowWriter& row, std::string_view kind) { row.text("rowKind", kind).text("schema", RESOLVED_SCHEMA); }

}  // namespace

void resolved_rows(RowOutput& out, const resolve::ResolveOutput& unit, const SourceNames& sources,
                   const NodeIndex& nodes) {
  const resolve::NameResolutionFacts& facts = unit.facts;
  uint64_t ordinal = 0;
  for (const resolve::ResolvedModule& m : unit.modules) {
    RowWriter row(out);
    row.boolean("entry", m.is_entry).boolean("extern", m.is_extern);
    // The key is present for every module: an extern module named a.b gets "extern:a.b", others
    // get null.
    if (m.is_extern)
      row.text("externIdentity", "extern:" + m.name);
    else
      row.null("externIdentity");
    row.text("identity", m.name).number("initializationOrdinal", ordinal++).text("path", m.path);
    // finish adds two members but does not close the row. Keys that sort after "schema", such as
    // sourceId, must be written after it and before end().
    finish(row, "module");
    row.text("sourceId", sources.id(m.file)).end();
  }
  // Import edges are numbered from 0 on their own, not continued from the modules.
  ordinal = 0;
  for (const resolve::ImportEdge& e : unit.import_edges) {
    RowWriter row(out);
    row.text("from", e.importer).number("ordinal", ordinal++);
    finish(row, "import-edge");
    row.text("to", e.imported).end();
  }
  for (const resolve::ResolvedScopeFact& s : facts.scopes) {
    std::string_view source = sources.id(s.file);
    RowWriter row(out);
    row.text("kind", resolve::as_str(s.kind)).text("ownerNodeId", nodes.find(s.file, s.span));
    // The parent's id is built with the child's source id, so a parent scope is taken to lie in
    // the same file. A scope without a parent gets null.
    if (s.parent)
      row.text("parentScopeId", scope_id(source, *s.parent));
    else
      row.null("parentScopeId");
    finish(row, "scope");
    row.text("scopeId", scope_id(source, s.id)).text("sourceId", source).span("span", source, s.span).end();
  }
  for (const resolve::ResolvedDeclarationFact& d : facts.declarations) {
    std::string_view source = sources.id(d.file);
    std::optional<std::string> symbol = symbol_id(nodes, d.file, d.span, d.name_namespace);
    RowWriter row(out);
    row.text("declarationKind", resolve::as_str(d.kind))
        .text("declarationNodeId", nodes.find(d.file, d.span))
        .boolean("exported", d.exported)
        .text("name", d.name.view())
        .text("namespace", resolve::as_str(d.name_namespace));
    // A nominal identity needs both a nominal type and a span that names a node; it is the symbol
    // id with "nominal:" in front.
    if (d.kind == resolve::DeclarationKind::NominalType && symbol)
      row.text("nominalIdentity", "nominal:" + *symbol);
    else
      row.null("nominalIdentity");
    finish(row, "declaration");
    row.text("scopeId", scope_id(source, d.scope))
        .text("sourceId", source)
        .span("span", source, d.span)
        .text("symbolId", maybe(symbol));
    optional_text(row, "targetModule", d.target_module);
    optional_text(row, "targetName", d.target_name);
    row.end();
  }
  for (const resolve::ResolvedReferenceFact& r : facts.references) {
    std::string_view source = sources.id(r.file);
    std::optional<std::string> target;
    // A target symbol needs both file and span. If the target's namespace is not recorded, the
    // reference's own namespace is used to build the id.
    if (r.target_file && r.target_span)
      target = symbol_id(nodes, *r.target_file, *r.target_span, r.target_namespace.value_or(r.name_namespace));
    RowWriter row(out);
    row.text("name", r.name.view())
        .text("namespace", resolve::as_str(r.name_namespace))
        .text("referenceNodeId", nodes.find(r.file, r.span))
        .text("role", resolve::as_str(r.role));
    finish(row, "reference");
    row.text("scopeId", scope_id(source, r.scope)).text("sourceId", source).span("span", source, r.span);
    optional_text(row, "targetModule", r.target_module);
    optional_text(row, "targetName", r.target_name);
    // This writes the recorded namespace without that fallback, so a row can show null here and
    // still carry a target symbol id.
    if (r.target_namespace)
      row.text("targetNamespace", resolve::as_str(*r.target_namespace));
    else
      row.null("targetNamespace");
    row.text("targetSymbolId", maybe(target)).end();
  }
  for (const resolve::ResolvedExportFact& e : facts.exports) {
    // Built from the export's own file, span and namespace, so it equals a declaration's symbolId
    // only where all of these lead to the same node and namespace.
    std::optional<std::string> symbol = symbol_id(nodes, e.file, e.span, e.name_namespace);
    RowWriter row(out);
    row.text("name", e.name.view()).text("namespace", resolve::as_str(e.name_namespace));
    finish(row, "export");
    row.text("sourceId", sources.id(e.file)).text("symbolId", maybe(symbol)).end();
  }
}

}  // namespace quarn::kernel
