// Building `textDocument/publishDiagnostics` notifications. Each diagnostic
// goes to the file it lies in, with positions in that file's text: the
// document's own to the document, other package files' to their own URIs.
#include "quarn_lsp/publish.h"

#include <algorithm>

#include "quarn_lsp/positions.h"
#include "quarn_lsp/workspace.h"
#include "quarn_diag/json_text.h"
#include "quarn_resolve/resolve.h"

namespace quarn::lsp {

using namespace driver;

namespace {

std::string message_head(std::string_view uri) {
  std::string out = R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"uri":)";
  diag::push_json_string(out, uri);
  out += ",\"diagnostics\":[";
  return out;
}

// The notification for the diagnostics of `list` that lie in `file`.
std::string message(std::string_view uri, const diag::Diagnostics& list, diag::FileId file,
                    const diag::SourceMap& map) {
  std::string out = message_head(uri);
  std::optional<LineIndex> index;
  bool first = true;
  for (const diag::Diagnostic& d : list) {
    if (d.primary.span.file != file) continue;
    if (!index) index.emplace(map.file(file).src());
    if (!first) out += ',';
    first = false;
    out += "{\"range\":";
    index->push_range(out, d.primary.span.lo, d.primary.span.hi);
    out += ",\"severity\":";
    out += d.severity == diag::Severity::Error ? '1' : '2';
    out += ",\"code\":";
    diag::push_json_string(out, d.code.as_str());
    out += ",\"source\":\"quarn\",\"message\":";
    diag::push_json_string(out, d.message);
    out += '}';
  }
  out += "]}}";
  return out;
}

const resolve::ResolvedModule* entry_module(const resolve::ResolveOutput& unit) {
  for (const resolve::ResolvedModule& m : unit.modules)
    if (m.is_entry) return &m;
  return nullptr;
}

// The document's notification. An entry that resolution refused is no
// module of the unit, but its text is the first file of the source map.
std::string document_message(std::string_view uri, const resolve::ResolveOutput& unit,
                             const diag::Diagnostics& list) {
  const resolve::ResolvedModule* entry = entry_module(unit);
  if (entry) return message(uri, list, entry->file, unit.source_map);
  if (unit.source_map.size() == 0) return empty_diagnostics_message(uri);
  return message(uri, list, diag::FileId{0}, unit.source_map);
}

bool is_std_module(std::string_view name) { return name == "std" || name.starts_with("std."); }

// The notifications of the unit's other files on disk that hold diagnostics
// and are not open.
std::vector<Notification> other_files(const resolve::ResolveOutput& unit, const diag::Diagnostics& list,
                                      const resolve::ResolvedModule* entry, const LspOverlayProvider& provider,
                                      const std::map<std::string, std::string>& overlays) {
  std::vector<Notification> out;
  for (const resolve::ResolvedModule& m : unit.modules) {
    if (&m == entry || m.is_extern || is_std_module(m.name) || overlays.count(resolve::normalize_path(m.path)))
      continue;
    if (std::none_of(list.begin(), list.end(),
                     [&](const diag::Diagnostic& d) { return d.primary.span.file == m.file; }))
      continue;
    std::optional<std::string> id = provider.physical_id(m.path);
    if (!id || !id->starts_with('/')) continue;
    std::string uri = lsp_file_uri(*id);
    out.push_back(Notification{uri, message(uri, list, m.file, unit.source_map)});
  }
  std::sort(out.begin(), out.end(), [](const Notification& a, const Notification& b) { return a.uri < b.uri; });
  return out;
}

}  // namespace

std::string empty_diagnostics_message(std::string_view uri) { return message_head(uri) + "]}}"; }

Published lsp_publish_diagnostics(std::string_view uri, std::string_view text, syntax::LangVersion language,
                                  const PackageTarget* workspace, const DocumentTable& documents) {
  std::optional<std::string> root = workspace ? canonical_path(workspace->root) : std::nullopt;
  std::optional<std::string> path = root ? lsp_workspace_relative_uri(*root, uri) : std::nullopt;
  if (path) {
    std::map<std::string, std::string> overlays;
    for (const auto& [open_uri, open_text] : documents) {
      if (auto open_path = lsp_workspace_relative_uri(*root, open_uri)) overlays[*open_path] = open_text;
    }
    overlays[*path] = std::string(text);
    PackageProvider package(*workspace);
    LspOverlayProvider provider(package, overlays);
    resolve::ResolveOutput unit = resolve::resolve_with_version(provider, *path, std::string_view(""),
                                                                workspace->language);
    diag::Diagnostics list = lsp_checked_diagnostics(unit, workspace->language);
    Published out;
    out.document = document_message(uri, unit, list);
    out.others = other_files(unit, list, entry_module(unit), provider, overlays);
    return out;
  }
  resolve::ResolveOutput unit = resolve_document(text, language);
  diag::Diagnostics list = lsp_checked_diagnostics(unit, language);
  return Published{document_message(uri, unit, list), {}};
}

}  // namespace quarn::lsp
