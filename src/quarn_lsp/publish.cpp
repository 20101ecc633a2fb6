// Building `textDocument/publishDiagnostics` notifications. Each diagnostic
// goes to the file it lies in, with positions in that file's text: the
// document's own to the document, other files' on disk to their own URIs.
#include "quarn_lsp/publish.h"

#include <algorithm>

#include "quarn_lsp/positions.h"
#include "quarn_lsp/workspace.h"
#include "quarn_diag/json_text.h"

namespace quarn::lsp {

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

}  // namespace

std::string empty_diagnostics_message(std::string_view uri) { return message_head(uri) + "]}}"; }

Published lsp_publish_diagnostics(std::string_view uri, const CheckedDocument& checked, const OpenTexts& open) {
  const diag::Diagnostics list = checked.diagnostics();
  Published out;
  out.document = checked.file ? message(uri, list, *checked.file, checked.unit.source_map)
                              : empty_diagnostics_message(uri);
  for (const auto& entry : checked.disk_files) {
    const auto& file = entry.first;
    const auto& path = entry.second;
    if (!path.starts_with('/') || open.contains(path)) continue;
    if (std::none_of(list.begin(), list.end(), [&](const diag::Diagnostic& d) { return d.primary.span.file == file; }))
      continue;
    std::string other = lsp_file_uri(path);
    out.others.push_back(Notification{other, message(other, list, file, checked.unit.source_map)});
  }
  std::sort(out.others.begin(), out.others.end(),
            [](const Notification& a, const Notification& b) { return a.uri < b.uri; });
  return out;
}

}  // namespace quarn::lsp
