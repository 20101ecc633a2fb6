// Resolution's use of the staged parser.
#include "quarn_resolve/module_parse.h"

#include "quarn_parser/parser.h"

namespace quarn::resolve {

ModuleParse parse_module(diag::FileId file, std::string_view src, syntax::LangVersion version) {
  parser::StagedParse staged = parser::parse_staged(file, src, version);
  ModuleParse out;
  out.diagnostics = std::move(staged.lexed.diagnostics);
  out.diagnostics.insert(out.diagnostics.end(), std::make_move_iterator(staged.layout.diagnostics.begin()),
                         std::make_move_iterator(staged.layout.diagnostics.end()));
  out.diagnostics.insert(out.diagnostics.end(), std::make_move_iterator(staged.parsed.diagnostics.begin()),
                         std::make_move_iterator(staged.parsed.diagnostics.end()));
  out.tokens = std::move(staged.lexed.tokens);
  out.layout_tokens = std::move(staged.layout.tokens);
  out.program = std::move(staged.parsed.program);
  return out;
}

}  // namespace quarn::resolve
