// `quarn fmt`: formats one entry file, or every `.qrn` file of a package,
// after every file of the work list has passed the parse gate.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_syntax/lang_version.h"

namespace quarn::tools::fmt {

// `fmt <entry>`: the one file, whatever its extension.
int fmt_entry(std::string_view entry, const std::optional<std::string>& root, syntax::LangVersion language,
              bool check);

// `fmt` without an entry: the package at `root` (default "."), at its
// manifest's language line.
int fmt_package(const std::optional<std::string>& root, std::optional<syntax::LangVersion> language_given,
                bool check);

// Reads and gates every file, then reports (`check`) or writes the ones whose
// formatted text differs. Nothing is written unless every file passed.
int fmt_files(const std::vector<std::string>& paths, syntax::LangVersion language, bool check);

}  // namespace quarn::tools::fmt
