// The parser-only commands: `parse FILE` and `dump-ast FILE`.
#pragma once

#include <string>

#include "quarn_syntax/lang_version.h"

namespace quarn::cli {

// Reads and parses one file on `language`. With `dump`, prints its syntax
// tree on standard output before any diagnostic; otherwise prints
// "{file}: parse-ok" when the file has no error. Diagnostics go to standard
// error, followed by a count line when one is an error. Returns the exit
// status.
int parse_file(const std::string& file, bool dump, syntax::LangVersion language);

}  // namespace quarn::cli
