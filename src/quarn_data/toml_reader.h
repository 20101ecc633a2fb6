// The configuration-TOML reader: the subset that is also the syntax of the
// package manifest and lockfile, read one line at a time.
#pragma once

#include <string>
#include <string_view>

#include "quarn_data/result.h"
#include "quarn_data/toml_value.h"

namespace quarn::data {

// The root table, or the first error as "TOML.parse: line {line}: {message}".
// Nesting is bounded like JSON's: a value may sit inside at most
// JSON_MAX_DEPTH tables and arrays ("nesting exceeds the depth limit"). Text
// that is not valid UTF-8 fails with "invalid UTF-8" on its line.
Result<TomlValue, std::string> toml_parse_text(std::string_view text);

// The entry that the package layer calls; the same reader.
inline Result<TomlValue, std::string> toml_parse_document(std::string_view text) { return toml_parse_text(text); }

}  // namespace quarn::data
