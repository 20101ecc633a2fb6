// Writing TOML trees: the one-line inline form (also the rendering of a TOML
// value) and the document form with `[section]` headers.
#pragma once

#include <string>

#include "quarn_data/result.h"
#include "quarn_data/toml_value.h"

namespace quarn::data {

// Appends the inline form. Cannot fail.
void write_toml_inline(std::string& out, const TomlValue& value);

// Appends the document form: a table's plain entries as `key = value` lines,
// then each sub-table under its own `[path]` header; any other value inline
// with a line feed. Cannot fail, but not every tree reads back (see below).
void write_toml_document(std::string& out, const TomlValue& value);

// The document form of a tree that reads back as the same tree, else an
// error: "TOML.stringify: $: a TOML document must be a table", or
// "TOML.stringify: {path}: float `{text}` cannot be written as a TOML float"
// for a float text without `.`, `e` or `E` (the first in output order).
Result<std::string, std::string> toml_stringify(const TomlValue& value);

// Appends a double-quoted string: `"`, `\`, LF, CR and TAB escaped, every
// other character as it is.
void push_toml_string(std::string& out, std::string_view text);
// Appends a key: bare when it is non-empty ASCII letters, digits, `_` and
// `-`, else as a string.
void push_toml_key(std::string& out, std::string_view key);

}  // namespace quarn::data
