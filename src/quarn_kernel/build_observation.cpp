// The bundle builder: source identities first, then one pass per member
// family, each member encoded as its rows are made, then the documents and
// the manifest.
#include "quarn_kernel/build_observation.h"

#include <algorithm>
#include <map>

#include "quarn_data/json_writer.h"
#include "quarn_diag/str_cat.h"
#include "quarn_diag/huge_pages.h"
#include "quarn_kernel/observation_schema.h"
#include "quarn_kernel/observation_writers.h"
#include "quarn_kernel/rows.h"
#include "quarn_lexer/layout.h"
#include "quarn_lexer/lexer.h"

namespace quarn::kernel {

namespace {

using Result = data::Result<ObservationBundle, std::string>;

// Rows appended to a member's bytes as they are made, so that no member is
// held as a list of rows.
void append_rows(std::string& bytes, std::vector<JsonValue>& rows) {
  // Room for rows of a generous size, so the member is not moved row by row
  // as it grows (untouched capacity costs nothing).
  const size_t need = bytes.size() + rows.size() * 768;
  if (bytes.capacity() < need) bytes.reserve(std::max(need, 2 * bytes.capacity()));
  for (const JsonValue& row : rows) {
    data::write_json_node(bytes, row);
    bytes.push_back('\n');
  }
  rows.clear();
}

struct Member {
  std::string_view schema;
  std::string bytes;
  std::string sha256;  // digest text of the bytes, taken once
};

const KernelUnit* observed_unit(const KernelOutcome& outcome, bool& rejected, std::string& error) {
  if (const auto* c = std::get_if<Completed>(&outcome)) return c->unit.get();
  if (const auto* r = std::get_if<Rejected>(&outcome)) {
    rejected = true;
    return r->unit.get();
  }
  error = std::holds_alternative<NeedsFacts>(outcome) ? "cannot observe an incomplete host-fact request"
                                                      : "cannot observe a non-front-end terminal outcome";
  return nullptr;
}

}  // namespace

data::Result<ObservationBundle, std::string> build_observation(const KernelExecution& execution) {
  if (std::optional<std::string> bad = validate_schema_registry()) return Result::err(std::move(*bad));
  bool rejected = false;
  std::string refused;
  const KernelUnit* unit_ptr = observed_unit(execution.outcome, rejected, refused);
  if (!unit_ptr) return Result::err(std::move(refused));
  const KernelUnit& unit = *unit_ptr;
  const KernelRequest& request = execution.request;
  const resolve::ResolveOutput& resolved = unit.resolve;
  // A unit without a module has no source, tokens or tree to record, and a
  // bundle without a source is no bundle: the reason resolution gave is
  // the better answer.
  if (resolved.modules.empty()) {
    std::string message = "cannot observe a unit in which no module resolved";
    if (!resolved.diagnostics.empty()) message += ": " + resolved.diagnostics.front().message;
    return Result::err(std::move(message));
  }

  std::map<std::string, Member, std::less<>> members;
  const SourceIdentities identities = source_identities(resolved);
  const SourceNames sources(identities);
  std::map<uint32_t, const resolve::ResolvedModule*> module_of;
  for (const resolve::ResolvedModule& m : resolved.modules) module_of.emplace(m.file.value, &m);

  // Sources in ordinal order, each with its tokens and syntax tree.
  std::vector<std::pair<diag::FileId, const SourceIdentity*>> ordered;
  for (const auto& [file, identity] : identities) ordered.emplace_back(file, &identity);
  std::sort(ordered.begin(), ordered.end(),
            [](const auto& a, const auto& b) { return a.second->ordinal < b.second->ordinal; });

  SourceRecords records;
  std::map<std::string, std::string> source_texts;  // member path -> text
  std::string source_set, tokens, ast;
  // The two largest members grow by a row per token and per node. Capacity
  // reserved past their final size is never touched, so costs nothing,
  // while growing them step by step would move them and fault in fresh
  // pages again and again.
  {
    uint64_t token_count = 0, layout_count = 0;
    for (const resolve::ResolvedModule& m : resolved.modules) {
      token_count += m.token_count;
      layout_count += m.layout_token_count;
    }
    diag::reserve_large(tokens, (token_count + layout_count) * 400);
    diag::reserve_large(ast, layout_count * 600);
  }
  std::vector<JsonValue> rows;
  NodeIndex nodes;
  uint64_t next_ordinal = 0;
  auto record = [&](const SourceIdentity& identity, std::string_view text) -> const SourceRecord& {
    std::string member = source_member_path(identity.ordinal);
    source_texts.emplace(member, std::string(text));
    next_ordinal = identity.ordinal + 1;
    return records.try_emplace(identity.path, SourceRecord{std::move(member), digest_text(text), text.size()})
        .first->second;
  };
  for (const auto& [file, identity] : ordered) {
    std::string_view text = resolved.source_map.file(file).src();
    auto m = module_of.find(file.value);
    const resolve::ResolvedModule* module = m == module_of.end() ? nullptr : m->second;
    std::string_view role = !module ? "diagnostic" : module->is_extern ? "extern" : "source";
    const SourceRecord& r = record(*identity, text);
    rows.push_back(source_row(SourceRow{identity, text, role, module && module->is_entry}, r));
    append_rows(source_set, rows);
    if (!module) continue;
    // Resolution keeps only the token counts; lexing the text again gives
    // the very tokens the parser read.
    lexer::LexOutput raw = lexer::lex(file, text);
    lexer::LayoutOutput layout = lexer::normalize_with_options(raw.tokens, text, syntax::LangVersion::V5_11);
    append_token_rows(tokens, *identity, text, "raw", raw.tokens);
    append_token_rows(tokens, *identity, text, "layout", layout.tokens);
    AstProjector projector(identity->id, text, true);
    projector.write_rows_to(ast);
    projector.program(*module->program);
    nodes.add(file, projector.take_span_index());
  }

  // Sources the run read that are no module of the unit.
  std::vector<SourceIdentity> queried;
  for (const auto& [query, fact] : request.facts) {
    const SourceFact* source = std::get_if<SourceFact>(&fact);
    if (!source || source->status != SourceStatus::Present || records.contains(query.logical_path)) continue;
    SourceIdentity identity{source_id("queried-source", query.logical_path), "queried-source", query.logical_path,
                            next_ordinal};
    std::string_view text = source->text ? std::string_view(*source->text) : std::string_view();
    const SourceRecord& r = record(identity, text);
    rows.push_back(source_row(SourceRow{&identity, text, "queried-source", false}, r));
  }
  for (const auto& [query, fact] : request.facts) rows.push_back(host_fact_row(query, fact, records));
  append_rows(source_set, rows);

  for (const auto& [path, text] : source_texts) members.emplace(path, Member{SOURCE_TEXT_SCHEMA, text, digest_text(text)});
  std::map<std::string_view, std::string> projection_digests;
  auto add = [&](std::string_view path, std::string_view schema, std::string_view digest_key, std::string bytes) {
    std::string sha = digest_text(bytes);
    if (!digest_key.empty()) projection_digests.emplace(digest_key, sha);
    members.insert_or_assign(std::string(path), Member{schema, std::move(bytes), std::move(sha)});
  };
  add("source-set.jsonl", SOURCE_SET_SCHEMA, "sourceSet", std::move(source_set));
  add("tokens.jsonl", TOKENS_SCHEMA, "tokens", std::move(tokens));
  add("ast.jsonl", AST_SCHEMA, "ast", std::move(ast));

  std::string bytes;
  {
    const resolve::NameResolutionFacts& facts = resolved.facts;
    diag::reserve_large(bytes, (facts.scopes.size() + facts.declarations.size() + facts.references.size()) * 512);
    RowOutput out(bytes);
    resolved_rows(out, resolved, sources, nodes);
  }
  add("resolved.jsonl", RESOLVED_SCHEMA, "resolved", std::move(bytes));

  const KernelPhase terminal = request.terminal_phase;
  const hir::TypedUnit* typed = unit.checked && unit.checked->typed ? &*unit.checked->typed : nullptr;
  if (terminal >= KernelPhase::Typed) {
    bytes.clear();
    if (typed) {
      diag::reserve_large(bytes, (typed->nodes.size() + typed->calls.size() + typed->captures.size()) * 512);
      RowOutput out(bytes);
      if (auto deep = typed_rows(out, *typed, sources, nodes)) return Result::err(std::move(*deep));
    }
    add("typed.jsonl", TYPED_SCHEMA, "typed", std::move(bytes));
  }
  if (terminal >= KernelPhase::Lowered) {
    bytes.clear();
    if (unit.lowered) {
      if (auto deep = lowered_rows(rows, *unit.lowered, sources)) return Result::err(std::move(*deep));
      append_rows(bytes, rows);
    }
    add("lowered.jsonl", LOWERED_SCHEMA, "lowered", std::move(bytes));
  }
  if (terminal >= KernelPhase::RustSource) {
    bytes.clear();
    if (unit.rust_source) {
      rows.push_back(rust_source_row(*unit.rust_source));
      append_rows(bytes, rows);
    }
    add("rust-source.jsonl", RUST_SOURCE_SCHEMA, "rustSource", std::move(bytes));
  }

  bytes.clear();
  uint64_t ordinal = 0;
  for (const diag::Diagnostic& d : resolved.diagnostics) rows.push_back(diagnostic_row(d, ordinal++, sources));
  if (terminal >= KernelPhase::Typed && unit.checked)
    for (const diag::Diagnostic& d : unit.checked->diagnostics) rows.push_back(diagnostic_row(d, ordinal++, sources));
  append_rows(bytes, rows);
  add("diagnostics.jsonl", DIAGNOSTICS_SCHEMA, "diagnostics", std::move(bytes));

  std::string request_json = request_document(request, records);
  std::string digest = request_digest(request_json, source_texts);
  add("request.json", REQUEST_SCHEMA, "", std::move(request_json));
  add("provenance.json", PROVENANCE_SCHEMA, "",
      provenance_document(unit.provenance, unit.lowered ? &*unit.lowered : nullptr));
  PhaseProducts products{terminal, rejected, unit.checked.has_value(), unit.lowered.has_value(),
                         unit.rust_source.has_value()};
  add("response.json", RESPONSE_SCHEMA, "", response_document(products, digest, projection_digests));

  // The manifest lists every member written so far, in path order.
  std::map<std::string_view, DigestEntry> digests;
  std::vector<JsonValue> entries;
  uint64_t total = 0;
  for (const auto& [path, member] : members) {
    entries.push_back(json_object({{"byteLength", json_unsigned(member.bytes.size())},
                                   {"path", json_string(path)},
                                   {"schema", json_string(member.schema)},
                                   {"sha256", json_string(member.sha256)}}));
    digests.emplace(path, DigestEntry{member.sha256, member.bytes.size()});
    total += member.bytes.size();
  }
  std::string manifest;
  data::write_json_node(manifest, json_object({{"files", json_array(std::move(entries))},
                                               {"rootDigest", json_string(root_digest(digests))},
                                               {"schema", json_string(BUNDLE_SCHEMA)}}));
  manifest.push_back('\n');
  total += manifest.size();
  const uint64_t limit = request.budget(ResourceDimension::ProjectionBytes);
  if (total > limit)
    return Result::err(diag::str_cat({"projection-byte resource limit: observed ", std::to_string(total), ", limit ",
                                      std::to_string(limit)}));
  members.emplace(std::string(MANIFEST_PATH), Member{BUNDLE_SCHEMA, std::move(manifest), {}});

  ObservationBundle bundle;
  bundle.files.reserve(members.size());
  for (auto& [path, member] : members)
    bundle.files.push_back(ObservationFile{path, std::string(member.schema), std::move(member.bytes)});
  return Result::ok(std::move(bundle));
}

}  // namespace quarn::kernel
