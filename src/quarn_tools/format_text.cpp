// Line-based formatting. Lines are views into the source: every rule only
// shortens a line from its end or moves whole lines, so no line is copied
// until the result is joined.
#include "quarn_tools/format_text.h"

#include <algorithm>
#include <utility>

#include "quarn_lexer/lexer.h"
#include "quarn_value/white_space.h"

namespace quarn::tools::fmt {

namespace {

bool is_blank(std::string_view line) { return value::trim_white_space(line).empty(); }

constexpr std::string_view kImport = "import ";

}  // namespace

// The text runs of the string literals that span a line break. Only
// multiline literals can: a single-line literal ends at the line's end. A
// text with no `"""` has none, which spares the lexer on most files.
std::vector<TextRange> multiline_text_runs(std::string_view text) {
  std::vector<TextRange> out;
  if (text.find("\"\"\"") == std::string_view::npos) return out;
  lexer::LexOutput lexed = lexer::lex(diag::FileId{0}, text);
  for (const syntax::Token& t : lexed.tokens) {
    if (t.kind.tag != syntax::TokenTag::StringText) continue;
    std::string_view run = text.substr(t.span.lo, t.span.hi - t.span.lo);
    if (run.find('\n') != std::string_view::npos) out.push_back({t.span.lo, t.span.hi});
  }
  return out;
}

void organize_import_lines(std::vector<std::string_view>& lines) {
  size_t i = 0;
  while (i < lines.size()) {
    if (is_blank(lines[i])) {
      ++i;
      continue;
    }
    if (!lines[i].starts_with(kImport)) return;
    size_t end = i + 1;
    while (end < lines.size() && lines[end].starts_with(kImport)) ++end;
    std::stable_sort(lines.begin() + static_cast<std::ptrdiff_t>(i), lines.begin() + static_cast<std::ptrdiff_t>(end));
    i = end;
  }
}

std::string format_source(std::string_view text) {
  if (text.empty()) return {};
  struct Line {
    size_t start, end, trimmed;  // end: the LF, or the text's length
    bool has_break;
  };
  std::vector<Line> raw;
  bool drops = false;
  for (size_t start = 0; start < text.size();) {
    size_t lf = text.find('\n', start);
    const bool has_break = lf != std::string_view::npos;
    const size_t end = has_break ? lf : text.size();
    // The CR of a CRLF goes with the break, and trailing spaces and tabs go.
    // A CR that trimming leaves at the line's end goes too: before the LF
    // the result ends with, it would read as a CRLF, and the next run would
    // drop it; a CR inside a line stays.
    size_t trimmed = end;
    while (trimmed > start && (text[trimmed - 1] == ' ' || text[trimmed - 1] == '\t' || text[trimmed - 1] == '\r'))
      --trimmed;
    drops = drops || trimmed != end;
    raw.push_back(Line{start, end, trimmed, has_break});
    start = has_break ? lf + 1 : text.size();
  }

  // Only a line that loses bytes can change a literal, so the text is lexed
  // only when there is one.
  const std::vector<TextRange> runs = drops ? multiline_text_runs(text) : std::vector<TextRange>{};
  size_t next_run = 0;  // runs are in source order, and so are the lines
  std::vector<std::string_view> lines;
  lines.reserve(raw.size());
  for (const Line& l : raw) {
    // A line whose break, or any byte that trimming would drop, lies in a
    // literal's text keeps its bytes: dropping them would change the string
    // (the last line only in a text that does not parse, as the literal is
    // never closed).
    while (next_run < runs.size() && runs[next_run].hi <= l.trimmed) ++next_run;
    const size_t dropped_end = l.has_break ? l.end + 1 : l.end;
    bool in_literal = next_run < runs.size() && runs[next_run].lo < dropped_end;
    lines.push_back(text.substr(l.start, (in_literal ? l.end : l.trimmed) - l.start));
  }

  organize_import_lines(lines);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();

  std::string out;
  size_t size = 0;
  for (std::string_view line : lines) size += line.size() + 1;
  out.reserve(size);
  for (std::string_view line : lines) {
    out.append(line);
    out.push_back('\n');
  }
  return out;
}

}  // namespace quarn::tools::fmt
