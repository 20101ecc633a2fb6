// Line splitting of quarn.toml for the editing commands.
#include "quarn_cli/manifest_lines.h"

namespace quarn::cli {

namespace {

// Cuts manifest text into views of the caller's buffer, so nothing is copied and that buffer must
// outlive the results.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::vector<std::string_view> split_manifest_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // For "a\r\nb\n" this gives "a" and "b"; start then equals the size, so no empty line follows.
    start = end + 1;
  }
  return lines;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

bool is_table_header(std::string_view line) {
  // Trimming first lets an indented header count, and "[[x]]" passes too.
  std::string_view t = trimmed(line);
  return !t.empty() && t.front() == '[' && t.back() == ']';
}

}  // namespace quarn::cli
