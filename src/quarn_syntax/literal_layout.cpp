/*
 * Works out a multiline literal's closing indent from its last text run, then strips that indent
 * line by line from each run passed through. The layout holds a view into the last run, whose text
 * must outlive it. A result may view `scratch`, so it must be used before the next run overwrites
 * that buffer.
 */
#include "quarn_syntax/literal_layout.h"

#include <algorithm>

namespace quarn::syntax {

namespace {

bool blank(std::string_view s) { return s.find_first_not_of(" \t") == std::string_view::npos; }

}  // namespace

LiteralLayout multiline_layout(std::optional<std::string_view> last_run) {
  LiteralLayout out;
  out.multiline = true;
  if (!last_run) return out;
  const size_t lf = last_run->rfind('\n');
  if (lf == std::string_view::npos) return out;
  const std::string_view closing = last_run->substr(lf + 1);
  // Quotes at the very start of their line give an empty indent: present, but with nothing to
  // strip.
  if (blank(closing)) out.indent = closing;
  return out;
}

std::string_view lay_out_run(const LiteralLayout& layout, std::string_view raw, bool first, std::string& scratch) {
  if (!layout.multiline) return raw;
  if (first) {
    if (raw.starts_with('\n')) raw.remove_prefix(1);
    else if (raw.starts_with("\r\n")) raw.remove_prefix(2);
  }
  if (!layout.indent || layout.indent->empty()) return raw;
  // Only the first run begins at a line's start; any other begins where an
  // interpolation ended.
  if (!first && raw.find('\n') == std::string_view::npos) return raw;
  const std::string_view indent = *layout.indent;
  scratch.clear();
  size_t at = 0;
  bool line_start = first;
  // With a two-space indent, a first run of "  a\n  " comes out as "a\n".
  for (;;) {
    if (line_start) {
      const size_t end = std::min(raw.find('\n', at), raw.size());
      std::string_view line = raw.substr(at, end - at);
      if (line.starts_with(indent)) {
        at += indent.size();
      } else {
        // The CR is set aside for the blank test only, so an emptied CR LF line keeps its whole
        // line break.
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (blank(line)) at += line.size();
      }
    }
    const size_t lf = raw.find('\n', at);
    if (lf == std::string_view::npos) {
      scratch.append(raw.substr(at));
      return scratch;
    }
    scratch.append(raw.substr(at, lf + 1 - at));
    at = lf + 1;
    line_start = true;
  }
}

}  // namespace quarn::syntax
