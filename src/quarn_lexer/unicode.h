// Identifier classes by Unicode 16.0, the one rule every component applies
// when it asks whether a text is a Quarn name.
#pragma once

#include <string_view>

namespace quarn::lexer {

// The underscore, a letter (general category L), or a scalar above U+007F
// with the Emoji property.
bool is_identifier_start(char32_t c);
// An identifier-start scalar or a number (general category N).
bool is_identifier_continue(char32_t c);
// Whether the whole text is one identifier as the lexer reads it: valid
// UTF-8, a start scalar followed by continue scalars, neither a lone
// underscore nor one of the 21 keywords.
bool is_identifier(std::string_view text);

}  // namespace quarn::lexer
