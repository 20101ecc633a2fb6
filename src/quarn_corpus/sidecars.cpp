// The two renderings the execution and v5.4 gates compare with their
// sidecar files, and what those gates read from a row and its sidecars.
#include <charconv>

#include "corpus-extract/io.h"
#include "corpus-extract/text.h"
#include "quarn_corpus/gates.h"
#include "quarn_corpus/row_inputs.h"
#include "quarn_interp/test_host.h"

namespace quarn::corpus {

// Turns sidecar text and row fields into values a gate can compare or load into a test host. An
// expected listing passes through sidecar_lines, which drops blank lines but keeps the rest
// untrimmed, and the host's final files pass through file_state_lines, so both sides end as
// vectors compared with ==. The other functions locate, read and interpret inputs and answer
// nullopt for what is absent or malformed. No state is shared between calls.
std::vector<std::string> sidecar_lines(std::string_view text) {
  std::vector<std::string> lines;
  for (std::string_view line : quarn::corpus::split_lines(text))
    if (!quarn::corpus::trim(line).empty()) lines.emplace_back(line);
  return lines;
}

// The map iterates in path order, so a sidecar must list its paths in that order to compare equal.
std::vector<std::string> file_state_lines(const std::map<std::string, std::string>& files) {
  std::vector<std::string> lines;
  for (const auto& [path, text] : files) lines.push_back(path + " = " + text);
  return lines;
}

using syntax::LangVersion;

std::string sidecar_name(std::string_view file, std::string_view suffix) {
  std::string name;
  for (size_t at = 0;;) {
    size_t hit = file.find(".qrn", at);
    // For "a.qrn" and ".stdout", the hit at 1 appends "a" and the suffix, and the search resumes
    // at 5, where the empty tail ends the loop.
    name += file.substr(at, hit == std::string_view::npos ? std::string_view::npos : hit - at);
    if (hit == std::string_view::npos) return name;
    name += suffix;
    at = hit + 4;
  }
}

std::optional<std::string> read_if(const std::string& path) {
  auto read = quarn::corpus::read_text(path);
  if (auto* text = std::get_if<std::string>(&read)) return std::move(*text);
  return std::nullopt;
}

std::optional<LangVersion> row_line(std::string_view versions) {
  static constexpr std::pair<std::string_view, LangVersion> kLines[] = {
      {"both", LangVersion::V5_2}, {"5.1", LangVersion::V5_1}, {"5.2", LangVersion::V5_2},
      {"5.3", LangVersion::V5_3},  {"5.4", LangVersion::V5_4}, {"5.5", LangVersion::V5_5},
      {"5.6", LangVersion::V5_6},  {"5.7", LangVersion::V5_7},
  };
  for (const auto& [name, line] : kLines)
    if (versions == name) return line;
  return std::nullopt;
}

std::optional<uint64_t> clock_tick(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  uint64_t tick = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), tick);
  // from_chars stops at the first non-digit without an error: "12x" gives 12 with end short of the
  // text, so end must be compared too.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return tick;
}

void place_input_files(interp::TestHost& host, std::string_view sidecar) {
  for (std::string_view line : quarn::corpus::split_lines(sidecar)) {
    if (quarn::corpus::trim(line).empty()) continue;
    size_t eq = line.find(" = ");
    if (eq == std::string_view::npos)
      host.add_file(quarn::corpus::trim(line), "");
    else
      host.add_file(quarn::corpus::trim(line.substr(0, eq)), line.substr(eq + 3));
  }
}

}  // namespace quarn::corpus
