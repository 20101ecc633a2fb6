// Line-based formatting. Lines are views into the source: every rule only
// shortens a line from its end or moves whole lines, so no line is copied
// until the result is joined. The import statements it moves are the ones
// the parser delimits, and what it writes is parsed again and compared with
// what it read.
#include "quarn_tools/format_text.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "quarn_lexer/lexer.h"
#include "quarn_parser/parser.h"
#include "quarn_syntax/ast_debug.h"
#include "quarn_value/white_space.h"

namespace quarn::tools::fmt {

namespace {

bool is_blank(std::string_view line) { return value::trim_white_space(line).empty(); }

// What follows a statement on its last line holds nothing that moving the
// statement's lines could tear apart: blanks, or a line comment, which ends
// where the line does.
bool clean_tail(std::string_view tail) {
  size_t at = 0;
  while (at < tail.size() && (tail[at] == ' ' || tail[at] == '\t' || tail[at] == '\r')) ++at;
  return at == tail.size() || tail.substr(at).starts_with("//");
}

// An import statement that is a block of whole lines, movable as one.
struct ImportUnit {
  size_t first, last;  // its lines, inclusive
  size_t item;         // its index among the program's items
  std::string key;     // its lines joined by line feeds: what it sorts by
};

// `item` as an import unit beginning at line `line`, when it is one: an
// import statement that starts at the line's first byte and ends on a line
// where nothing but blanks or a line comment follows it.
std::optional<ImportUnit> import_unit(const syntax::Program& program, size_t item, size_t line,
                                      const std::vector<size_t>& starts, const std::vector<std::string_view>& lines) {
  if (item >= program.items.size()) return std::nullopt;
  const syntax::Stmt& s = program.items[item];
  if (!s.kind.is<syntax::StmtKind::Import>() || s.span.lo != starts[line] || s.span.hi <= s.span.lo) return std::nullopt;
  const size_t last = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), s.span.hi - 1) - starts.begin()) - 1;
  if (last >= lines.size() || s.span.hi - starts[last] > lines[last].size()) return std::nullopt;
  if (!clean_tail(lines[last].substr(s.span.hi - starts[last]))) return std::nullopt;
  ImportUnit unit{line, last, item, std::string(lines[line])};
  for (size_t l = line + 1; l <= last; ++l) {
    unit.key.push_back('\n');
    unit.key.append(lines[l]);
  }
  return unit;
}

// The tokens of a text as its lexer gives them, for comparing two texts
// token by token.
std::vector<syntax::Token> tokens_of(std::string_view text) { return lexer::lex(diag::FileId{0}, text).tokens; }

// The tokens of `tokens` inside `span`, as (first, end) indices.
std::pair<size_t, size_t> tokens_within(const std::vector<syntax::Token>& tokens, diag::Span span) {
  auto starts_before = [](const syntax::Token& t, uint32_t at) { return t.span.lo < at; };
  const size_t first = static_cast<size_t>(
      std::lower_bound(tokens.begin(), tokens.end(), span.lo, starts_before) - tokens.begin());
  const size_t end = static_cast<size_t>(
      std::lower_bound(tokens.begin(), tokens.end(), span.hi, starts_before) - tokens.begin());
  return {first, end};
}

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

std::vector<size_t> organize_import_statements(std::string_view text, const syntax::Program& program,
                                               std::vector<std::string_view>& lines) {
  std::vector<size_t> order(program.items.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::vector<size_t> starts;
  starts.reserve(lines.size());
  for (size_t at = 0; at < text.size() && starts.size() < lines.size();) {
    starts.push_back(at);
    const size_t lf = text.find('\n', at);
    at = lf == std::string_view::npos ? text.size() : lf + 1;
  }
  if (starts.size() != lines.size()) return order;
  size_t line = 0, item = 0;
  std::vector<ImportUnit> run;
  std::vector<std::string_view> moved;
  for (;;) {
    while (line < lines.size() && is_blank(lines[line])) ++line;
    run.clear();
    // A run: import units one right below the other.
    while (line < lines.size()) {
      std::optional<ImportUnit> unit = import_unit(program, item, line, starts, lines);
      if (!unit) break;
      line = unit->last + 1;
      ++item;
      run.push_back(std::move(*unit));
    }
    // The first line that begins no import unit (a comment, a declaration,
    // an import that shares its lines with something else) ends the pass.
    if (run.empty()) return order;
    const size_t first_line = run.front().first, first_item = run.front().item;
    std::stable_sort(run.begin(), run.end(), [](const ImportUnit& a, const ImportUnit& b) { return a.key < b.key; });
    moved.clear();
    for (size_t k = 0; k < run.size(); ++k) {
      for (size_t l = run[k].first; l <= run[k].last; ++l) moved.push_back(lines[l]);
      order[first_item + k] = run[k].item;
    }
    std::copy(moved.begin(), moved.end(), lines.begin() + static_cast<std::ptrdiff_t>(first_line));
  }
}

std::optional<std::string> meaning_changed(std::string_view before, const syntax::Program& before_program,
                                           const std::vector<size_t>& order, std::string_view after,
                                           syntax::LangVersion language) {
  parser::ParseOutput reparsed = parser::parse_with_options(diag::FileId{0}, after, language);
  if (diag::has_errors(reparsed.diagnostics)) return std::string("the result does not parse");
  const syntax::Program& after_program = reparsed.program;
  if (after_program.items.size() != order.size())
    return "the result has " + std::to_string(after_program.items.size()) + " statements, not " +
           std::to_string(order.size());
  std::optional<std::vector<syntax::Token>> before_tokens, after_tokens;
  for (size_t j = 0; j < order.size(); ++j) {
    const syntax::Stmt& was = before_program.items[order[j]];
    const syntax::Stmt& is = after_program.items[j];
    // The same bytes parse to the same statement (one that does not parse
    // there failed above).
    if (before.substr(was.span.lo, was.span.hi - was.span.lo) == after.substr(is.span.lo, is.span.hi - is.span.lo))
      continue;
    if (!before_tokens) {
      before_tokens = tokens_of(before);
      after_tokens = tokens_of(after);
    }
    const std::string where = "statement " + std::to_string(j + 1) + " of the result";
    // The tree, spans aside; then the tokens, whose texts are the names and
    // literals the tree holds only as spans.
    if (syntax::debug_string(was, syntax::DebugLayout::Shape) != syntax::debug_string(is, syntax::DebugLayout::Shape))
      return where + " is shaped differently";
    const auto [was_first, was_end] = tokens_within(*before_tokens, was.span);
    const auto [is_first, is_end] = tokens_within(*after_tokens, is.span);
    if (was_end - was_first != is_end - is_first) return where + " has other tokens";
    for (size_t k = 0; k < was_end - was_first; ++k) {
      const syntax::Token& a = (*before_tokens)[was_first + k];
      const syntax::Token& b = (*after_tokens)[is_first + k];
      if (a.kind.tag != b.kind.tag) return where + " has other tokens";
      // A line break is a break, with or without its carriage return.
      if (a.kind.tag == syntax::TokenTag::Newline) continue;
      if (before.substr(a.span.lo, a.span.hi - a.span.lo) != after.substr(b.span.lo, b.span.hi - b.span.lo))
        return where + " has other tokens";
    }
  }
  return std::nullopt;
}

namespace {

// `program`: the text's tree, or null for a text that does not parse.
FormattedText format_parsed(std::string_view text, const syntax::Program* program, syntax::LangVersion language) {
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
    // A CR that trimming leaves at the end of a line goes too, also at the
    // end of the text: the LF that follows it (the result's final one there)
    // would make it a CRLF, which the next run would drop. A CR inside a
    // line stays.
    size_t trimmed = end;
    auto drops_at = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (trimmed > start && drops_at(text[trimmed - 1])) --trimmed;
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

  // Statements are known only in a text that parses; one that does not is
  // never written, and has none of its lines moved.
  std::vector<size_t> order;
  if (program) order = organize_import_statements(text, *program, lines);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();

  FormattedText out;
  size_t size = 0;
  for (std::string_view line : lines) size += line.size() + 1;
  out.text.reserve(size);
  for (std::string_view line : lines) {
    out.text.append(line);
    out.text.push_back('\n');
  }
  // A text left as it was means what it meant.
  if (program && out.text != text) out.meaning_changed = meaning_changed(text, *program, order, out.text, language);
  return out;
}

}  // namespace

FormattedText format_checked(std::string_view text, syntax::LangVersion language) {
  if (text.empty()) return {};
  parser::ParseOutput parsed = parser::parse_with_options(diag::FileId{0}, text, language);
  return format_parsed(text, diag::has_errors(parsed.diagnostics) ? nullptr : &parsed.program, language);
}

FormattedText format_checked(std::string_view text, const syntax::Program& program, syntax::LangVersion language) {
  return format_parsed(text, &program, language);
}

std::string format_source(std::string_view text, syntax::LangVersion language) {
  return format_checked(text, language).text;
}

}  // namespace quarn::tools::fmt
