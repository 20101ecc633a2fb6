// Text from outside the toolchain (a name, a path, a manifest or command-line
// value, a line of source) as a message shows it on a terminal: no control
// character of it reaches the terminal, which could otherwise move the
// cursor, set the window title, clear the screen or begin a line that reads
// as a message of its own. Messages write such characters as rustc and cargo
// do, as escapes (`\u{1b}`); a source line in a diagnostic shows each as its
// control picture (U+241B for ESC), one column wide like the character, so
// that the marks under the line stay in place.
#pragma once

#include <string>
#include <string_view>

namespace quarn::diag {

// Whether `text` holds a control character: C0 (U+0000 to U+001F), DEL or
// C1 (U+0080 to U+009F), line feeds and tabs included unless
// `keep_line_breaks`. Bytes that are not UTF-8 are no characters: they stay.
bool has_control_characters(std::string_view text, bool keep_line_breaks);

// `text` with each control character written as `\u{XX}` (lower-case hex),
// line feeds and tabs kept when `keep_line_breaks` (for a whole message,
// whose own lines they are).
std::string escape_controls(std::string_view text, bool keep_line_breaks = false);

// `text` with each control character but the tab shown as its control
// picture (DEL as U+2421, a C1 character as U+FFFD).
std::string picture_controls(std::string_view text);

}  // namespace quarn::diag
