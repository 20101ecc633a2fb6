// The layout a multiline string literal (`"""` ... `"""`) sheds before its
// escapes are resolved. Its text runs are kept as written in the tree; every
// engine that builds the literal's value lays each run out through here, so
// all of them see the same text:
// - a line break (LF, or CR LF) right after the opening quotes is dropped;
// - when the closing quotes stand alone on their line, after spaces and tabs
//   only (the closing indent), every line of the text loses that indent at
//   its start, and a line of spaces and tabs alone that lacks it becomes
//   empty. The closing line itself so becomes empty: the value ends with the
//   line break before it. When anything else stands before the closing
//   quotes on their line, no line is dedented.
// Lines are the literal's own line feeds: an escape written `\n` breaks no
// line, and a line break inside an interpolation is code, not text. A
// single-line literal's runs are its text as written.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quarn_syntax/ast.h"

namespace quarn::syntax {

struct LiteralLayout {
  bool multiline = false;
  // The closing indent, a view of the last run's text; absent when the
  // closing quotes do not stand alone on their line.
  std::optional<std::string_view> indent;
};

// A multiline literal's layout, from the raw text of its last part when that
// is a text run (the closing line lies in it).
LiteralLayout multiline_layout(std::optional<std::string_view> last_run);

// The layout of `lit`; `text_of(span)` gives a text run's raw source text.
template <class TextOf>
LiteralLayout literal_layout(const StringLit& lit, TextOf&& text_of) {
  if (!lit.multiline) return {};
  const auto* last = lit.parts.empty() ? nullptr : lit.parts.back().get_if<StringPart::Text>();
  return multiline_layout(last ? std::optional<std::string_view>(text_of(last->value)) : std::nullopt);
}

// One text run as the literal's value holds it, escapes still unresolved:
// `raw` itself, or a view of it, when the layout removes nothing inside it,
// else the text written into `scratch`. `first`: the run is the literal's
// first part, so it begins the literal's first line.
std::string_view lay_out_run(const LiteralLayout& layout, std::string_view raw, bool first, std::string& scratch);

}  // namespace quarn::syntax
