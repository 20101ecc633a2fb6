// Diagnostic codes of the raw lexer, the string lexer (QRN0xxx) and the
// layout pass (QRN1xxx).
#pragma once

#include "quarn_diag/diagnostic.h"

namespace quarn::lexer::codes {

// Unknown character, bare apostrophe, or bytes that are not UTF-8.
inline constexpr diag::Code UNKNOWN_CHARACTER{"QRN0001"};
inline constexpr diag::Code UNTERMINATED_BLOCK_COMMENT{"QRN0002"};
// Unterminated literal, or a single-line literal cut by a line break.
inline constexpr diag::Code UNTERMINATED_STRING{"QRN0003"};
inline constexpr diag::Code INVALID_ESCAPE{"QRN0004"};
inline constexpr diag::Code UNESCAPED_CLOSE_BRACE{"QRN0005"};
inline constexpr diag::Code CLOSING_INDENT{"QRN0006"};

inline constexpr diag::Code SEMICOLON_IN_DELIMITER_LIST{"QRN1001"};

}  // namespace quarn::lexer::codes
