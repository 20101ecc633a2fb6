// The quick-fix helpers shared by the usage-profile reports and the language
// server: the did-you-mean name a diagnostic proposes, and whether a text is
// one identifier that a rename or a replacement may write.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quarn_diag/diagnostic.h"

namespace quarn::profile {

// The text between the first "did you mean `" and the next backtick (maybe
// empty); none without the phrase or without the closing backtick.
std::optional<std::string> lsp_extract_did_you_mean(std::string_view text);

// True when `name` lexes as exactly one identifier covering all of it, and
// is not `_`.
bool lsp_rename_name_is_valid(std::string_view name);

// The replacement a quick fix writes for `d`: the did-you-mean name of its
// message, else of its first note that has one, when that name is a valid
// identifier; none otherwise (later notes are not tried).
std::optional<std::string> lsp_diagnostic_replacement(const diag::Diagnostic& d);

}  // namespace quarn::profile
