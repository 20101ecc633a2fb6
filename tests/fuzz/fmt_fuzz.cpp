// libFuzzer harness for the formatter. Properties: no crash; formatting is
// idempotent; only whitespace and the order of lines change (the lines,
// trailing blanks and CRs aside and empty ones dropped, are the same
// multiset); a text without import lines that lexes cleanly keeps every
// token's kind and text; a text that parses formats to one that parses to
// the same statements (the formatter's own check finds no difference).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "quarn_tools/format_text.h"
#include "quarn_lexer/lexer.h"

namespace {

using namespace quarn;

std::vector<std::string_view> content_lines(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::string_view line : fuzzing::split(text, '\n')) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
      line.remove_suffix(1);
    if (!line.empty()) out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The tokens that carry text, each as its kind and bytes; line breaks and
// separators are layout, not tokens of the text.
std::vector<std::pair<syntax::TokenTag, std::string_view>> tokens(std::string_view text) {
  std::vector<std::pair<syntax::TokenTag, std::string_view>> out;
  for (const syntax::Token& t : lexer::lex(diag::FileId{0}, text).tokens) {
    if (t.kind.tag == syntax::TokenTag::Newline || t.kind.tag == syntax::TokenTag::Eof) continue;
    out.emplace_back(t.kind.tag, text.substr(t.span.lo, t.span.hi - t.span.lo));
  }
  return out;
}

bool has_import_line(std::string_view text) {
  for (std::string_view line : fuzzing::split(text, '\n'))
    if (line.starts_with("import ")) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const tools::fmt::FormattedText checked = tools::fmt::format_checked(text);
  fuzzing::check(!checked.meaning_changed, "formatting changes what the text means");
  const std::string& once = checked.text;
  fuzzing::check(tools::fmt::format_source(once) == once, "formatting twice changes the text");
  fuzzing::check(content_lines(text) == content_lines(once), "a line's content changed");
  fuzzing::check(once.empty() || once.back() == '\n', "a result without its final line feed");
  // `fmt` writes only texts that parse; a text the lexer already refuses
  // (an unclosed literal) is never written, so its tokens are not held.
  if (!has_import_line(text) && lexer::lex(diag::FileId{0}, text).diagnostics.empty())
    fuzzing::check(tokens(text) == tokens(once), "a token changed");
  return 0;
}
