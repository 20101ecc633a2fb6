// The JSON string writer shared by every renderer of the toolchain.
#pragma once

#include <string>
#include <string_view>

namespace quarn::diag {

// Appends a JSON string literal: quote, backslash, LF, CR and TAB get
// two-character escapes, other controls \u00xx in lower case, everything else
// (non-ASCII, '/', U+2028) is copied unchanged.
void push_json_string(std::string& out, std::string_view raw);

}  // namespace quarn::diag
