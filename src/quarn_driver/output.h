// Standard output and error for command functions. A failed write to
// standard output is a failure of the command: stdio keeps the error, and the
// driver checks it with the final flush (`finish_stdout`).
#pragma once

#include <cstdio>
#include <string_view>

namespace quarn::driver {

inline void write_out(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }
// Every message goes out here, so the control characters of whatever text
// it quotes (a manifest value, a path, an argument) are escaped here, as
// `\u{1b}`: none reaches the terminal. Line feeds and tabs are the
// message's own.
void write_err(std::string_view text);
// What a program itself says on standard error (the `Err` of its `main`, a
// fault and the text the fault quotes from it) goes out as it is, as it
// does from the programs the toolchain builds: it is the program's output,
// not a message of the toolchain's.
inline void write_program_err(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

// "quarn: {message}\n" on standard error, without the usage text.
void report_error(std::string_view message);

// For a command that has reported a failed write to standard output in its
// own words: the final check then stays silent.
void output_failure_reported();

// Flushes standard output. When that or any earlier write to it failed,
// reports it once ("quarn: cannot write to standard output") unless the
// command already did, and returns false.
bool finish_stdout();

}  // namespace quarn::driver
