// The compact canonical JSON writer: no white space, keys in byte order,
// numbers exactly as held, strings in one escape form.
#pragma once

#include <string>
#include <string_view>

#include "quarn_data/json_value.h"

namespace quarn::data {

// Appends the compact canonical form of the tree. Cannot fail.
void write_json_node(std::string& out, const JsonValue& value);

// Appends `text` as one JSON string literal, quotation marks included: `"`,
// `\`, LF, CR and TAB get two-character escapes, other controls `\u00xx` in
// lower case, everything else (`/`, U+007F, U+2028, non-ASCII) unchanged.
void push_json_escaped(std::string& out, std::string_view text);

}  // namespace quarn::data
