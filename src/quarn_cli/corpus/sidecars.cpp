// The two renderings the execution and v5.4 gates compare with their
// sidecar files.
#include "corpus-extract/text.h"
#include "quarn_cli/corpus/gates.h"

namespace quarn::cli::corpus {

std::vector<std::string> sidecar_lines(std::string_view text) {
  std::vector<std::string> lines;
  for (std::string_view line : quarn::corpus::split_lines(text))
    if (!quarn::corpus::trim(line).empty()) lines.emplace_back(line);
  return lines;
}

std::vector<std::string> file_state_lines(const std::map<std::string, std::string>& files) {
  std::vector<std::string> lines;
  for (const auto& [path, text] : files) lines.push_back(path + " = " + text);
  return lines;
}

}  // namespace quarn::cli::corpus
