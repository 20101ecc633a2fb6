// What the execution and v5.4 gates read from a row and its sidecars: the
// sidecar names, the language line, the clock tick and the input files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quarn_syntax/lang_version.h"

namespace quarn::interp {
class TestHost;
}

namespace quarn::corpus {

// The row's `file` with every ".qrn" replaced by `suffix`.
std::string sidecar_name(std::string_view file, std::string_view suffix);

// The text at `path`, or nothing when it cannot be read.
std::optional<std::string> read_if(const std::string& path);

// A row's `versions`: "both" is the 5.1/5.2 pair of the v5.2 corpus, and the
// programs run on its newer line; lines 5.1 to 5.7 stand for themselves.
// Anything else is no line.
std::optional<syntax::LangVersion> row_line(std::string_view versions);

// An unsigned decimal with at most one leading "+"; anything else (a sign,
// a fraction, an overflow, nothing) is no tick.
std::optional<uint64_t> clock_tick(std::string_view text);

// Each non-blank line is "path = text", split at the first " = "; a line
// without one places an empty file. A later line for a path replaces it.
void place_input_files(interp::TestHost& host, std::string_view sidecar);

}  // namespace quarn::corpus
