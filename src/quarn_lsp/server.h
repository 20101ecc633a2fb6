// `quarn lsp`: one editor served over standard input and output.
#pragma once

#include <optional>
#include <string>

#include "quarn_syntax/lang_version.h"

namespace quarn::lsp {

// Runs the server until `exit` or the end of input (status 0) or a transport
// failure (status 1, reported as "quarn lsp: {message}").
int lsp_stdio(syntax::LangVersion language, const std::optional<std::string>& root);

// The same over any pair of descriptors.
int lsp_serve(int in, int out, syntax::LangVersion language, const std::optional<std::string>& root);

}  // namespace quarn::lsp
