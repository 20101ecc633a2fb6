// Standard output and error for every command and tool: the `quarn:` line,
// and the one final check of standard output.
#include "quarn_driver/output.h"

#include <cstdio>
#include <string>

#include "quarn_diag/shown_text.h"

namespace quarn::driver {

void write_err(std::string_view text) {
  if (!diag::has_control_characters(text, true)) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    return;
  }
  const std::string shown = diag::escape_controls(text, true);
  std::fwrite(shown.data(), 1, shown.size(), stderr);
}

void report_error(std::string_view message) {
  std::string line = "quarn: ";
  line += message;
  line.push_back('\n');
  write_err(line);
}

namespace {
bool failure_reported = false;
}  // namespace

void output_failure_reported() { failure_reported = true; }

bool finish_stdout() {
  const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout);
  if (failed && !failure_reported) {
    report_error("cannot write to standard output");
    failure_reported = true;
  }
  return !failed;
}

}  // namespace quarn::driver
