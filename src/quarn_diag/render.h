// Human and JSON renderings of one diagnostic.
#pragma once

#include <string>

#include "quarn_diag/diagnostic.h"
#include "quarn_diag/json_text.h"
#include "quarn_diag/source_map.h"

namespace quarn::diag {

// "error[QRN2001]: message", then each label as four lines, then the notes;
// every line ends with a line feed.
std::string render(const Diagnostic& d, const SourceMap& map);
// One JSON object on one line, no trailing line feed.
std::string render_json(const Diagnostic& d, const SourceMap& map);

void render_label(std::string& out, const SourceMap& map, const Label& label, char mark, size_t gutter);
void push_label_json(std::string& out, const SourceMap& map, const Label& label);

}  // namespace quarn::diag
