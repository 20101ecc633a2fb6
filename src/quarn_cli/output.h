// Standard output and error for command functions.
#pragma once

#include <cstdio>
#include <string_view>

namespace quarn::cli {

inline void write_out(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }
inline void write_err(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

// "quarn: {message}\n" on standard error, without the usage text.
void report_error(std::string_view message);

}  // namespace quarn::cli
