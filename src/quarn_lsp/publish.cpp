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

// One error without a code at `lo`..`hi` of `text`: what stopped the check
// before it had a unit to report on.
void push_stop(std::string& out, const LineIndex& lines, uint32_t lo, uint32_t hi, std::string_view what) {
  out += "{\"range\":";
  lines.push_range(out, lo, hi);
  out += ",\"severity\":1,\"source\":\"quarn\",\"message\":";
  diag::push_json_string(out, what);
  out += '}';
}

// The dotted paths of the import statements that begin lines of `text`, by
// their spans, read without parsing (a text that does not parse has them
// too).
std::vector<std::pair<diag::Span, std::string_view>> import_paths(std::string_view text) {
  std::vector<std::pair<diag::Span, std::string_view>> out;
  for (size_t at = 0; at < text.size();) {
    const size_t lf = std::min(text.find('\n', at), text.size());
    const size_t lead = std::min(text.find_first_not_of(" \t", at), lf);
    if (text.substr(lead, lf - lead).starts_with("import ")) {
      const size_t from = std::min(text.find_first_not_of(' ', lead + 7), lf);
      const size_t to = std::min(text.find_first_of(" \t\r{", from), lf);
      if (to > from)
        out.emplace_back(diag::Span{diag::FileId{0}, static_cast<uint32_t>(from), static_cast<uint32_t>(to)},
                         text.substr(from, to - from));
    }
    at = lf + 1;
  }
  return out;
}

// The notification for a document whose package did not load: the reason,
// on every import that names one of the package's dependencies (a package
// graph that fails fails there), else at the document's start.
std::string package_failure_message(std::string_view uri, std::string_view text,
                                    const CheckedDocument::PackageFailure& failure) {
  std::string out = message_head(uri);
  const LineIndex lines(text);
  bool any = false;
  for (const auto& [span, path] : import_paths(text)) {
    if (!failure.dependencies.contains(path.substr(0, path.find('.')))) continue;
    if (any) out += ',';
    any = true;
    push_stop(out, lines, span.lo, span.hi, failure.message);
  }
  if (!any) push_stop(out, lines, 0, 0, failure.message);
  out += "]}}";
  return out;
}

}  // namespace

std::string empty_diagnostics_message(std::string_view uri) { return message_head(uri) + "]}}"; }

Published lsp_publish_diagnostics(std::string_view uri, std::string_view text, const CheckedDocument& checked,
                                  const OpenTexts& open) {
  Published out;
  if (checked.package_failure) {
    out.document = package_failure_message(uri, text, *checked.package_failure);
    return out;
  }
  if (checked.stop()) {
    out.document = message_head(uri);
    push_stop(out.document, LineIndex(text), 0, 0, *checked.stop());
    out.document += "]}}";
    return out;
  }
  const diag::Diagnostics list = checked.diagnostics();
  out.document = checked.file ? message(uri, list, *checked.file, checked.unit().source_map)
                              : empty_diagnostics_message(uri);
  for (const auto& [file, path] : checked.disk_files()) {
    if (!path.starts_with('/') || open.contains(path) || (checked.file && file == *checked.file)) continue;
    const diag::FileId in = file;
    if (std::none_of(list.begin(), list.end(), [in](const diag::Diagnostic& d) { return d.primary.span.file == in; }))
      continue;
    std::string other = lsp_file_uri(path);
    out.others.push_back(Notification{other, message(other, list, in, checked.unit().source_map)});
  }
  std::sort(out.others.begin(), out.others.end(),
            [](const Notification& a, const Notification& b) { return a.uri < b.uri; });
  return out;
}

}  // namespace quarn::lsp
