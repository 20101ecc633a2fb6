// libFuzzer harness for the two line editors of quarn.toml: `add`'s
// insertion of a dependency line and `migrate`'s rewrite of the language
// lines. Properties on any text: no crash; the insertion only adds its line
// (and, when the table is missing, an empty line and the header); the
// rewrite changes exactly the lines it counts, each only in the quoted
// version, and keeps the final line feed or its absence.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "quarn_cli/manifest_lines.h"
#include "quarn_cli/package_commands.h"

namespace {

using quarn::fuzzing::check;

constexpr std::string_view kLine = "added = \"1.0.0\"";

// The lines of an editor's output, which joins its lines with line feeds
// and ends with one when it says so.
std::vector<std::string_view> output_lines(std::string_view out) {
  std::vector<std::string_view> lines = quarn::fuzzing::split(out, '\n');
  if (out.ends_with('\n')) lines.pop_back();
  if (out.empty()) lines.clear();
  return lines;
}

void check_insertion(std::string_view text) {
  const std::vector<std::string_view> before = quarn::cli::split_manifest_lines(text);
  const std::string out = quarn::cli::insert_dependency_line(text, kLine);
  check(out.ends_with('\n'), "insertion ends with a line feed");
  std::vector<std::string_view> after = output_lines(out);
  bool has_table = false;
  for (std::string_view line : before) has_table = has_table || quarn::cli::trimmed(line) == "[dependencies]";
  if (!has_table) {
    std::vector<std::string_view> expected = before;
    if (!before.empty() && !quarn::cli::trimmed(before.back()).empty()) expected.push_back("");
    expected.push_back("[dependencies]");
    expected.push_back(kLine);
    check(after == expected, "a missing table is appended after the text");
    return;
  }
  // Every line is kept, and one copy of the new line is added.
  size_t at = 0;
  while (at < before.size() && before[at] == after[at]) ++at;
  check(at < after.size() && after[at] == kLine, "the new line is where the output first differs");
  after.erase(after.begin() + static_cast<std::ptrdiff_t>(at));
  check(after == before, "every other line is kept");
}

void check_rewrite(std::string_view text) {
  const std::vector<std::string_view> before = quarn::cli::split_manifest_lines(text);
  const quarn::cli::ManifestRewrite r = quarn::cli::migrate_manifest_language(text, "5.6", "5.7");
  check(r.text.ends_with('\n') == text.ends_with('\n'), "the final line feed is kept");
  const std::vector<std::string_view> after = output_lines(r.text);
  check(after.size() == before.size(), "no line is added or dropped");
  size_t changed = 0;
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i] == after[i]) continue;
    ++changed;
    size_t quoted = before[i].find("\"5.6\"");
    check(quoted != std::string_view::npos, "a changed line held the quoted version");
    std::string expected(before[i]);
    expected.replace(quoted, 5, "\"5.7\"");
    check(after[i] == expected, "only the quoted version changes");
  }
  check(changed == r.changed, "the count is the number of changed lines");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_insertion(text);
  check_rewrite(text);
  return 0;
}
