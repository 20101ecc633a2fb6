// The staged parse of one module as resolution keeps it: both token lists,
// the tree, and the diagnostics of the three stages in stage order.
#pragma once

#include <string_view>
#include <vector>

#include "quarn_diag/diagnostic.h"
#include "quarn_syntax/ast.h"
#include "quarn_syntax/lang_version.h"
#include "quarn_syntax/token.h"

namespace quarn::resolve {

struct ModuleParse {
  std::vector<syntax::Token> tokens;
  std::vector<syntax::Token> layout_tokens;
  syntax::Program program;
  // Lexer, then layout, then parser diagnostics.
  diag::Diagnostics diagnostics;
};

ModuleParse parse_module(diag::FileId file, std::string_view src, syntax::LangVersion version);

}  // namespace quarn::resolve
