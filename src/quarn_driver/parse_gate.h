// The parse gate of the source tools: a text must parse without an error
// before a tool rewrites it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quarn_syntax/ast.h"
#include "quarn_syntax/lang_version.h"

namespace quarn::driver {

// Parses `text` (displayed as `path`) at `language` in a fresh source map and
// prints every diagnostic, warnings too, to standard error, one line each.
// True exactly when none is an error. A text the source map refuses prints
// "quarn: {error}" and gives false.
bool parse_source_ok(std::string_view path, std::string text, syntax::LangVersion language);

// The same gate, handing back the syntax tree of a text that passes it. Its
// spans are byte offsets into `text`.
std::optional<syntax::Program> parse_source_program(std::string_view path, std::string text,
                                                   syntax::LangVersion language);

}  // namespace quarn::driver
