// Diagnostic rendering: fixed layouts so output compares byte for byte.
#include "quarn_diag/render.h"

#include <algorithm>

#include "quarn_diag/shown_text.h"
#include "quarn_diag/utf8.h"

namespace quarn::diag {

namespace {

size_t digits(uint32_t n) {
  size_t d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

void append_number(std::string& out, uint64_t n) { out += std::to_string(n); }

// A line longer than this many bytes is shown as an excerpt around the span:
// a diagnostic that printed its whole line would make the output of many
// diagnostics on one long line (a minified file, a generated one) grow with
// their number times its length. The excerpt holds at most kSpanBytes of
// the span and kContextBytes on each side, cut at character boundaries, and
// "…" where the line goes on.
constexpr size_t kLongLineBytes = 256;
constexpr size_t kContextBytes = 64;
constexpr size_t kSpanBytes = 128;
constexpr std::string_view kEllipsis = "\u2026";

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The excerpt line and the marker line's indent and mark count, in scalars.
struct Excerpt {
  std::string text;
  size_t indent = 0;
  size_t marks = 0;
};

// `lo` is the span's start within `line`, `hi` its end (clamped to the line).
Excerpt long_line_excerpt(std::string_view line, size_t lo, size_t hi) {
  size_t from = lo > kContextBytes ? lo - kContextBytes : 0;
  while (from > 0 && from < line.size() && is_continuation(line[from])) --from;
  size_t span_end = std::min(hi, lo + kSpanBytes);
  while (span_end < line.size() && span_end > lo && is_continuation(line[span_end])) ++span_end;
  size_t to = std::min(line.size(), span_end + kContextBytes);
  while (to < line.size() && is_continuation(line[to])) ++to;
  Excerpt out;
  if (from > 0) out.text += kEllipsis;
  out.text.append(line.substr(from, to - from));
  if (to < line.size()) out.text += kEllipsis;
  out.indent = (from > 0 ? 1 : 0) + count_scalars(line.substr(from, lo - from));
  out.marks = count_scalars(line.substr(lo, span_end - lo));
  return out;
}

}  // namespace

void render_label(std::string& out, const SourceMap& map, const Label& label, char mark, size_t gutter) {
  const SourceFile& file = map.file(label.span.file);
  LineCol start = file.line_col(label.span.lo);
  LineCol end = file.line_col(label.span.hi);
  std::string pad(gutter, ' ');

  out += pad;
  out += "--> ";
  // A file's name comes from outside as much as its lines do: every command
  // that prints a diagnostic, a run's fault as well as `check`, shows its
  // control characters as escapes.
  if (has_control_characters(file.name(), false)) out += escape_controls(file.name());
  else out += file.name();
  out.push_back(':');
  append_number(out, start.line);
  out.push_back(':');
  append_number(out, start.col);
  out.push_back('\n');

  out += pad;
  out += " |\n";

  std::string number = std::to_string(start.line);
  out.append(gutter - std::min(gutter, number.size()), ' ');
  out += number;
  out += " | ";
  std::string_view line = file.line_text(start.line);
  size_t indent = start.col - 1;
  size_t marks;
  if (line.size() > kLongLineBytes) {
    const size_t line_start = file.line_starts()[start.line - 1];
    const size_t lo = std::min<size_t>(label.span.lo - line_start, line.size());
    const size_t hi = end.line == start.line ? std::max<size_t>(lo, label.span.hi - line_start) : line.size();
    Excerpt excerpt = long_line_excerpt(line, lo, std::min(hi, line.size()));
    out += picture_controls(excerpt.text);
    indent = excerpt.indent;
    marks = excerpt.marks;
  } else {
    // The line as it is, but for its control characters, each shown as a
    // picture one column wide: nothing of a source reaches the terminal as
    // a control sequence, and the marks below stay under their characters.
    out += picture_controls(line);
    if (end.line == start.line) {
      marks = end.col > start.col ? end.col - start.col : 0;
    } else {
      size_t line_len = count_scalars(line);
      size_t before = start.col - 1;
      marks = line_len > before ? line_len - before : 0;
    }
  }
  out.push_back('\n');
  marks = std::max<size_t>(marks, 1);
  out += pad;
  out += " | ";
  out.append(indent, ' ');
  out.append(marks, mark);
  if (!label.message.empty()) {
    out.push_back(' ');
    out += label.message;
  }
  out.push_back('\n');
}

std::string render(const Diagnostic& d, const SourceMap& map) {
  std::string out;
  out += as_str(d.severity);
  out.push_back('[');
  out += d.code.as_str();
  out += "]: ";
  out += d.message;
  out.push_back('\n');

  uint32_t widest = map.file(d.primary.span.file).line_col(d.primary.span.lo).line;
  for (const Label& l : d.secondary) widest = std::max(widest, map.file(l.span.file).line_col(l.span.lo).line);
  size_t gutter = digits(widest);

  render_label(out, map, d.primary, '^', gutter);
  for (const Label& l : d.secondary) render_label(out, map, l, '-', gutter);
  for (const std::string& note : d.notes) {
    out.append(gutter, ' ');
    out += " = note: ";
    out += note;
    out.push_back('\n');
  }
  return out;
}

void push_label_json(std::string& out, const SourceMap& map, const Label& label) {
  const SourceFile& file = map.file(label.span.file);
  LineCol start = file.line_col(label.span.lo);
  LineCol end = file.line_col(label.span.hi);
  out += "{\"file\":";
  push_json_string(out, file.name());
  out += ",\"line\":";
  append_number(out, start.line);
  out += ",\"col\":";
  append_number(out, start.col);
  out += ",\"endLine\":";
  append_number(out, end.line);
  out += ",\"endCol\":";
  append_number(out, end.col);
  out += ",\"lo\":";
  append_number(out, label.span.lo);
  out += ",\"hi\":";
  append_number(out, label.span.hi);
  out += ",\"message\":";
  push_json_string(out, label.message);
  out.push_back('}');
}

std::string render_json(const Diagnostic& d, const SourceMap& map) {
  std::string out;
  out += "{\"code\":";
  push_json_string(out, d.code.as_str());
  out += ",\"severity\":";
  push_json_string(out, as_str(d.severity));
  out += ",\"message\":";
  push_json_string(out, d.message);
  out += ",\"primary\":";
  push_label_json(out, map, d.primary);
  out += ",\"secondary\":[";
  for (size_t i = 0; i < d.secondary.size(); ++i) {
    if (i) out.push_back(',');
    push_label_json(out, map, d.secondary[i]);
  }
  out += "],\"notes\":[";
  for (size_t i = 0; i < d.notes.size(); ++i) {
    if (i) out.push_back(',');
    push_json_string(out, d.notes[i]);
  }
  out += "]}";
  return out;
}

}  // namespace quarn::diag
