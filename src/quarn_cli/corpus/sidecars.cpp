// The two renderings the execution and v5.4 gates compare with their
// sidecar files, and the checker's module list the gates hand the checker.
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

// The same list the checking gate builds for a resolved unit; to be one
// shared function with it.
std::vector<check::UnitModule> corpus_unit_modules(const resolve::ResolveOutput& unit) {
  std::vector<check::UnitModule> modules;
  modules.reserve(unit.modules.size());
  for (const resolve::ResolvedModule& m : unit.modules)
    modules.push_back(check::UnitModule{m.name, m.extern_replay_error, unit.source_map.file(m.file).src(), &m.program,
                                        m.is_entry, m.is_extern});
  return modules;
}

}  // namespace quarn::cli::corpus
