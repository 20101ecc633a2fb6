// Commands answered by the driver alone: help, version, explain, license and
// notice.
#pragma once

#include <string_view>

#include "quarn_syntax/lang_version.h"

namespace quarn::cli {

std::string_view usage_text();

// One `quarn:` line, an empty line and the usage text, on standard error.
void report_usage_error(std::string_view message);
int print_usage();
int print_version(bool verbose, syntax::LangVersion language);
int explain_diagnostic(std::string_view code, bool json);
int print_license();
int print_notice();

}  // namespace quarn::cli
