// Diagnostic codes of the parser (QRN2xxx).
#pragma once

#include "quarn_diag/diagnostic.h"

namespace quarn::parser::codes {

// A token that cannot start or continue the construct at its position.
inline constexpr diag::Code UNEXPECTED_TOKEN{"QRN2001"};
inline constexpr diag::Code UNKNOWN_TEMPLATE_TAG{"QRN2002"};
inline constexpr diag::Code INVALID_ASSIGNMENT_TARGET{"QRN2003"};
inline constexpr diag::Code INVALID_DEFER_BODY{"QRN2004"};
// Options, arms or `else` of a `concurrent` block outside its fixed form.
inline constexpr diag::Code CONCURRENT_FORM{"QRN2005"};
// An or-pattern alternative that binds a name, before binding or-patterns.
inline constexpr diag::Code OR_PATTERN_BINDING{"QRN2006"};
inline constexpr diag::Code EXPORT_BINDING_FORM{"QRN2007"};
// `use`, and string module paths: reserved module forms.
inline constexpr diag::Code RESERVED_MODULE_FORM{"QRN2008"};
// Re-exports, export lists, and an alias combined with a selection list.
inline constexpr diag::Code REJECTED_MODULE_FORM{"QRN2009"};
inline constexpr diag::Code IMPORT_PROLOGUE{"QRN2010"};
// Keywords, empty lists and duplicates in an import selection list.
inline constexpr diag::Code IMPORT_LIST_FORM{"QRN2011"};
// `None` as a binding name, `map` or `set` as a record name.
inline constexpr diag::Code RESERVED_BINDING_NAME{"QRN2012"};
// `~`: reserved, Quarn has no bitwise operators.
inline constexpr diag::Code RESERVED_OPERATOR{"QRN2013"};

}  // namespace quarn::parser::codes
