// Did-you-mean replacements and the identifier test behind them.
#include "quarn_profile/lsp_quick_fix.h"

#include "quarn_lexer/lexer.h"

namespace quarn::profile {

std::optional<std::string> lsp_extract_did_you_mean(std::string_view text) {
  constexpr std::string_view kPhrase = "did you mean `";
  const size_t at = text.find(kPhrase);
  if (at == std::string_view::npos) return std::nullopt;
  // For a text holding "did you mean `len`" the result is `len`. When the two backticks are
  // adjacent the result is an empty string, not none.
  const size_t start = at + kPhrase.size();
  const size_t end = text.find('`', start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(start, end - start));
}

bool lsp_rename_name_is_valid(std::string_view name) {
  if (name == "_") return false;
  const lexer::LexOutput lexed = lexer::lex(diag::FileId{0}, name);
  if (!lexed.diagnostics.empty()) return false;
  const syntax::Token* only = nullptr;
  for (const syntax::Token& t : lexed.tokens) {
    // The end marker is not counted as a token. An empty name leaves `only` null and is refused
    // below.
    if (t.kind.tag == syntax::TokenTag::Eof) continue;
    if (only) return false;
    only = &t;
  }
  // The span test refuses text around the identifier that yields no token: for " foo" the
  // identifier would start at 1, not 0.
  return only && only->kind.tag == syntax::TokenTag::Ident && only->span.lo == 0 && only->span.hi == name.size();
}

std::optional<std::string> lsp_diagnostic_replacement(const diag::Diagnostic& d) {
  std::optional<std::string> found = lsp_extract_did_you_mean(d.message);
  // The loop stops at the first phrase found, even if the name in it then fails the identifier
  // test.
  for (size_t i = 0; !found && i < d.notes.size(); ++i) found = lsp_extract_did_you_mean(d.notes[i]);
  if (found && lsp_rename_name_is_valid(*found)) return found;
  return std::nullopt;
}

}  // namespace quarn::profile
