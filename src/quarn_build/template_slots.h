// Texts the toolchain carries with named slots ("__NAME__") that each build
// fills in: the service program's main source, the web application's
// browser runtime.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn::build {

// `text` with every occurrence of each slot replaced by its value, in one
// pass: a value is never searched again, so a package text that happens to
// spell a slot's name arrives as it was written. Every slot starts with "__".
std::string fill_template_slots(std::string_view text,
                                const std::vector<std::pair<std::string_view, std::string>>& slots);

}  // namespace quarn::build
