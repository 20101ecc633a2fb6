// Resolution rows: the unit's modules and import edges, then the name
// facts (scopes, declarations, references, exports) with scope and symbol
// identities built from source ids and syntax-node ids.
#include "quarn_kernel/observation_schema.h"
#include "quarn_kernel/observation_writers.h"
#include "quarn_kernel/rows.h"

namespace quarn::kernel {

namespace {

using resolve::NameNamespace;

std::string scope_id(std::string_view source, uint32_t number) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string digits;
  for (uint32_t v = number; v != 0; v >>= 4) digits.insert(digits.begin(), HEX[v & 15]);
  if (digits.size() < 8) digits.insert(0, 8 - digits.size(), '0');
  std::string out = "scope:";
  out.append(source).append(":").append(digits);
  return out;
}

// "sym:{node}:{namespace}:0", or null when the span names no node.
JsonValue symbol_id(const NodeIndex& nodes, diag::FileId file, diag::Span span, NameNamespace ns) {
  const std::string* node = nodes.find(file, span);
  if (!node) return json_null();
  std::string out = "sym:";
  out.append(*node).append(":").append(resolve::as_str(ns)).append(":0");
  return json_string(out);
}

JsonValue optional_text(const resolve::OptFactText& text) {
  return text ? json_string(text->view()) : json_null();
}

JsonValue row(std::string_view kind, std::vector<data::JsonEntry> members) {
  members.emplace_back("rowKind", json_string(kind));
  members.emplace_back("schema", json_string(RESOLVED_SCHEMA));
  return json_object(std::move(members));
}

}  // namespace

std::vector<JsonValue> resolved_rows(const resolve::ResolveOutput& unit, const SourceNames& sources,
                                     const NodeIndex& nodes) {
  const resolve::NameResolutionFacts& facts = unit.facts;
  std::vector<JsonValue> out;
  out.reserve(unit.modules.size() + unit.import_edges.size() + facts.scopes.size() + facts.declarations.size() +
              facts.references.size() + facts.exports.size());
  uint64_t ordinal = 0;
  for (const resolve::ResolvedModule& m : unit.modules)
    out.push_back(row("module", {{"entry", json_bool(m.is_entry)},
                                 {"extern", json_bool(m.is_extern)},
                                 {"externIdentity", m.is_extern ? json_string("extern:" + m.name) : json_null()},
                                 {"identity", json_string(m.name)},
                                 {"initializationOrdinal", json_unsigned(ordinal++)},
                                 {"path", json_string(m.path)},
                                 {"sourceId", json_string(sources.id(m.file))}}));
  ordinal = 0;
  for (const resolve::ImportEdge& e : unit.import_edges)
    out.push_back(row("import-edge",
                      {{"from", json_string(e.importer)}, {"ordinal", json_unsigned(ordinal++)}, {"to", json_string(e.imported)}}));
  for (const resolve::ResolvedScopeFact& s : facts.scopes) {
    std::string_view source = sources.id(s.file);
    out.push_back(row("scope", {{"kind", json_string(resolve::as_str(s.kind))},
                                {"ownerNodeId", nodes.node(s.file, s.span)},
                                {"parentScopeId", s.parent ? json_string(scope_id(source, *s.parent)) : json_null()},
                                {"scopeId", json_string(scope_id(source, s.id))},
                                {"sourceId", json_string(source)},
                                {"span", span(source, s.span)}}));
  }
  for (const resolve::ResolvedDeclarationFact& d : facts.declarations) {
    std::string_view source = sources.id(d.file);
    JsonValue symbol = symbol_id(nodes, d.file, d.span, d.name_namespace);
    JsonValue nominal = d.kind == resolve::DeclarationKind::NominalType && !symbol.is_null()
                            ? json_string("nominal:" + std::string(symbol.as_string()))
                            : json_null();
    out.push_back(row("declaration", {{"declarationKind", json_string(resolve::as_str(d.kind))},
                                      {"declarationNodeId", nodes.node(d.file, d.span)},
                                      {"exported", json_bool(d.exported)},
                                      {"name", json_string(d.name.view())},
                                      {"namespace", json_string(resolve::as_str(d.name_namespace))},
                                      {"nominalIdentity", std::move(nominal)},
                                      {"scopeId", json_string(scope_id(source, d.scope))},
                                      {"sourceId", json_string(source)},
                                      {"span", span(source, d.span)},
                                      {"symbolId", std::move(symbol)},
                                      {"targetModule", optional_text(d.target_module)},
                                      {"targetName", optional_text(d.target_name)}}));
  }
  for (const resolve::ResolvedReferenceFact& r : facts.references) {
    std::string_view source = sources.id(r.file);
    JsonValue target = r.target_file && r.target_span
                           ? symbol_id(nodes, *r.target_file, *r.target_span, r.target_namespace.value_or(r.name_namespace))
                           : json_null();
    out.push_back(row("reference",
                      {{"name", json_string(r.name.view())},
                       {"namespace", json_string(resolve::as_str(r.name_namespace))},
                       {"referenceNodeId", nodes.node(r.file, r.span)},
                       {"role", json_string(resolve::as_str(r.role))},
                       {"scopeId", json_string(scope_id(source, r.scope))},
                       {"sourceId", json_string(source)},
                       {"span", span(source, r.span)},
                       {"targetModule", optional_text(r.target_module)},
                       {"targetName", optional_text(r.target_name)},
                       {"targetNamespace",
                        r.target_namespace ? json_string(resolve::as_str(*r.target_namespace)) : json_null()},
                       {"targetSymbolId", std::move(target)}}));
  }
  for (const resolve::ResolvedExportFact& e : facts.exports)
    out.push_back(row("export", {{"name", json_string(e.name.view())},
                                 {"namespace", json_string(resolve::as_str(e.name_namespace))},
                                 {"sourceId", json_string(sources.id(e.file))},
                                 {"symbolId", symbol_id(nodes, e.file, e.span, e.name_namespace)}}));
  return out;
}

}  // namespace quarn::kernel
