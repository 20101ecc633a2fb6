// Diagnostic rendering: fixed layouts so output compares byte for byte.
#include "quarn_diag/render.h"

#include <algorithm>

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

}  // namespace

void render_label(std::string& out, const SourceMap& map, const Label& label, char mark, size_t gutter) {
  const SourceFile& file = map.file(label.span.file);
  LineCol start = file.line_col(label.span.lo);
  LineCol end = file.line_col(label.span.hi);
  std::string pad(gutter, ' ');

  out += pad;
  out += "--> ";
  out += file.name();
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
  out += line;
  out.push_back('\n');

  size_t marks;
  if (end.line == start.line) {
    marks = end.col > start.col ? end.col - start.col : 0;
  } else {
    size_t line_len = count_scalars(line);
    size_t before = start.col - 1;
    marks = line_len > before ? line_len - before : 0;
  }
  marks = std::max<size_t>(marks, 1);
  out += pad;
  out += " | ";
  out.append(start.col - 1, ' ');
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
