// TEMPORARY STAND-IN until the parser library lands on this branch: lexes and
// lays out the text, and yields an empty program (so no imports are seen).
#include "quarn_lexer/layout.h"
#include "quarn_lexer/lexer.h"
#include "quarn_resolve/module_parse.h"

namespace quarn::resolve {

ModuleParse parse_module(diag::FileId file, std::string_view src, syntax::LangVersion version) {
  lexer::LexOutput lexed = lexer::lex(file, src);
  lexer::LayoutOutput layout = lexer::normalize_with_options(lexed.tokens, src, version);
  ModuleParse out;
  out.diagnostics = std::move(lexed.diagnostics);
  out.diagnostics.insert(out.diagnostics.end(), layout.diagnostics.begin(), layout.diagnostics.end());
  out.tokens = std::move(lexed.tokens);
  out.layout_tokens = std::move(layout.tokens);
  out.program.span = diag::Span{file, 0, static_cast<uint32_t>(src.size())};
  return out;
}

}  // namespace quarn::resolve
