// Text forms of token lists and diagnostics for test expectations.
#include "token_text.h"

namespace quarn::lexer::testing {

namespace {

// Spells out the flags of a StringStart; other kinds use the syntax library's own text. The
// combined case is tested first, since either single-flag branch would otherwise hide the other
// flag.
std::string kind_name(syntax::TokenKind kind) {
  if (kind.tag != syntax::TokenTag::StringStart) return syntax::debug_string(kind);
  if (kind.tagged() && kind.multiline()) return "StringStart(tagged,multiline)";
  if (kind.tagged()) return "StringStart(tagged)";
  if (kind.multiline()) return "StringStart(multiline)";
  return "StringStart";
}

std::string span_text(diag::Span s) { return "[" + std::to_string(s.lo) + "," + std::to_string(s.hi) + ")"; }

}  // namespace

std::string render_tokens(std::span<const syntax::Token> tokens) {
  std::string out;
  for (const auto& t : tokens) {
    if (!out.empty()) out += ' ';
    out += kind_name(t.kind) + span_text(t.span);
  }
  return out;
}

// Shows tokens as source text, so `src` must be the text their spans index. Empty tokens have no
// text and print their kind. Sep is tested before that, so it keeps its position whether or not
// its span is empty.
std::string render_layout(std::span<const syntax::Token> tokens, std::string_view src) {
  std::string out;
  for (const auto& t : tokens) {
    if (!out.empty()) out += ' ';
    if (t.kind.tag == syntax::TokenTag::Sep)
      out += "Sep" + span_text(t.span);
    else if (t.span.is_empty())
      out += kind_name(t.kind);
    else
      out += src.substr(t.span.lo, t.span.len());
  }
  return out;
}

// Severity, file, secondary labels and notes are not rendered; tests that care must check them
// directly.
std::string render_diagnostics(const diag::Diagnostics& diags) {
  std::string out;
  for (const auto& d : diags) {
    if (!out.empty()) out += '\n';
    out += std::string(d.code.as_str()) + span_text(d.primary.span) + " " + d.message;
    if (!d.primary.message.empty()) out += " / " + d.primary.message;
  }
  return out;
}

}  // namespace quarn::lexer::testing
