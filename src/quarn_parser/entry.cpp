// The entry points: the three-stage pipeline (raw lexer, layout pass,
// parser) and the parser stage alone.
#include <utility>

#include "quarn_parser/parser.h"
#include "quarn_parser/parser_state.h"
#include "quarn_syntax/ast_walk.h"

namespace quarn::parser {

ParseOutput parse(diag::FileId file, std::string_view src) {
  return parse_with_options(file, src, syntax::DEFAULT_LANG);
}

ParseOutput parse_with_options(diag::FileId file, std::string_view src, syntax::LangVersion version) {
  StagedParse staged = parse_staged(file, src, version);
  diag::Diagnostics all = std::move(staged.lexed.diagnostics);
  all.reserve(all.size() + staged.layout.diagnostics.size() + staged.parsed.diagnostics.size());
  for (auto& d : staged.layout.diagnostics) all.push_back(std::move(d));
  for (auto& d : staged.parsed.diagnostics) all.push_back(std::move(d));
  return ParseOutput{std::move(staged.parsed.program), std::move(all)};
}

StagedParse parse_staged(diag::FileId file, std::string_view src, syntax::LangVersion version) {
  StagedParse out;
  out.lexed = lexer::lex(file, src);
  out.layout = lexer::normalize_with_options(out.lexed.tokens, src, version);
  out.parsed = parse_layout_tokens(file, src, out.layout.tokens, version);
  return out;
}

ParseOutput parse_layout_tokens(diag::FileId file, std::string_view src, std::span<const syntax::Token> tokens,
                                syntax::LangVersion version) {
  Parser p(file, src, tokens, version);
  syntax::NodeNumbering numbering;
  syntax::Program program = p.parse_program();
  program.node_count = numbering.count();
  // The parser bounds its own nesting and each chain; when what it counted
  // cannot bound the tree's depth, a walk measures it and has the last word.
  std::optional<diag::Span> deep;
  if (!p.depth_bounded()) deep = syntax::deeper_than(program, p.max_depth());
  if (deep) {
    p.too_deep(*deep);
    const diag::Span whole = program.span;
    syntax::dismantle(std::move(program));
    program = syntax::Program{{}, whole};
  }
  return ParseOutput{std::move(program), p.take_diagnostics()};
}

}  // namespace quarn::parser
