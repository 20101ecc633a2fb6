// `refactor organize-imports`: the runs of import statements at the head of
// one file sorted as `fmt` sorts them, nothing else touched (trailing blanks
// stay, unlike `fmt`).
#include "quarn_tools/format_text.h"
#include "quarn_driver/output.h"
#include "quarn_tools/refactor_commands.h"

namespace quarn::tools {

using namespace driver;

std::string organized_imports(std::string_view text, const syntax::Program& program, std::vector<size_t>* order) {
  if (text.empty()) return {};
  // Only a CRLF can lose its CR, so only then is the text lexed for the
  // literals whose line breaks must keep theirs.
  const std::vector<fmt::TextRange> runs =
      text.find("\r\n") == std::string_view::npos ? std::vector<fmt::TextRange>{} : fmt::multiline_text_runs(text);
  size_t next_run = 0;
  std::vector<std::string_view> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    size_t end = lf;
    if (end > start && text[end - 1] == '\r') {
      while (next_run < runs.size() && runs[next_run].hi <= end - 1) ++next_run;
      const bool in_literal = next_run < runs.size() && runs[next_run].lo <= end - 1;
      if (!in_literal) --end;
    }
    lines.push_back(text.substr(start, end - start));
    start = lf + 1;
  }
  std::vector<size_t> moved = fmt::organize_import_statements(text, program, lines);
  if (order) *order = std::move(moved);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out.push_back('\n');
    out.append(lines[i]);
  }
  if (text.back() == '\n') out.push_back('\n');
  return out;
}

int refactor_organize_imports(const std::optional<std::string>& root,
                              std::optional<syntax::LangVersion> language_given,
                              const std::optional<std::string>& entry, syntax::LangVersion language) {
  auto source = load_refactor_source(root, language_given, entry, language);
  if (!source) return 1;
  std::vector<size_t> order;
  std::string organized = organized_imports(source->text, source->program, &order);
  if (organized == source->text) {
    report_error("organized imports in 1 file(s), 0 changed");
    return 0;
  }
  // Only whole import statements move: a result that reads otherwise is
  // the command's own fault, and nothing is written.
  if (auto changed = fmt::meaning_changed(source->text, source->program, order, organized, source->target.language)) {
    report_error("internal error: organizing the imports of `" + display_path(source->target.path) +
                 "` would change what it means (" + *changed + "); no files changed");
    return 1;
  }
  return finish_refactor(source->target.path, source->target.language, organized, "organize-imports", nullptr, "",
                         "organized imports in 1 file(s), 1 changed");
}

}  // namespace quarn::tools
