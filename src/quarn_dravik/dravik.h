// The two commands of the companion-language bridge.
#pragma once

#include <string>
#include <string_view>

namespace quarn::dravik {

// `dravik run <file>`: 0, 1 or 2 as the observation says, 1 on any failure.
int run_program(std::string_view file);
// `dravik info --json`: 0 after printing the line, 1 when discovery fails.
int info_json();

struct InstalledDkq;
// The line `dravik info --json` prints for a verified component.
std::string info_line(const InstalledDkq& dkq);

}  // namespace quarn::dravik
