// `bench`: how long resolution and checking of an entry's unit take. Nothing
// of the program runs.
#include <chrono>
#include <cstdio>
#include <string>

#include "quarn_driver/check_gate.h"
#include "quarn_driver/entry_path.h"
#include "quarn_driver/output.h"
#include "quarn_driver/package_target.h"
#include "quarn_cli/run_command.h"
#include "quarn_diag/json_text.h"

namespace quarn::cli {

using namespace driver;

// Prints one line in either form. Only the JSON form escapes the entry; the plain form writes it
// as given.
void print_bench_result(std::string_view entry, size_t modules, std::chrono::nanoseconds elapsed, bool json) {
  const double ms = static_cast<double>(elapsed.count()) / 1e6;
  char ms_text[64];
  // Three decimals keep whole microseconds: 1234567 ns becomes 1.234567 ms and prints as `1.235`.
  // In JSON the text goes in unquoted, as a number.
  std::snprintf(ms_text, sizeof ms_text, "%.3f", ms);
  std::string line;
  if (json) {
    line = "{\"status\":\"check-ok\",\"entry\":";
    diag::push_json_string(line, entry);
    line += ",\"modules\":" + std::to_string(modules) + ",\"elapsedMs\":" + ms_text + "}";
  } else {
    line = std::string(entry) + ": bench check-ok (" + plural(modules, "module") + ") elapsed_ms=" + ms_text;
  }
  write_out(line + "\n");
}

// Returns 1 without a result line when resolution or checking fails, so a printed time stands for
// a unit that passed both.
int bench_entry(std::string_view entry_arg, const std::optional<std::string>& root, syntax::LangVersion language,
                bool json) {
  if (language == syntax::LangVersion::V5_1) {
    report_error("`bench` needs v5.2+ (v5.11 is the default); `--language-version 5.1` has no module system");
    return 1;
  }
  // The steady clock cannot jump when the system time is set. It starts after the version refusal
  // and stops before printing, so neither is counted.
  const auto start = std::chrono::steady_clock::now();
  std::optional<resolve::ResolveOutput> unit = resolve_entry(entry_arg, root, language, true, "bench");
  if (!unit) return 1;
  const std::string entry = forward_slashes(entry_arg);
  if (!check_resolved_unit(*unit, entry, false, language)) return 1;
  const auto elapsed = std::chrono::steady_clock::now() - start;
  print_bench_result(entry, unit->modules.size(), std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed), json);
  return 0;
}

// Times the same two steps as `bench_entry`, but the entry and the language version come from the
// package target, not from arguments.
int bench_package_target(const PackageTarget& target, bool json) {
  const auto start = std::chrono::steady_clock::now();
  std::optional<resolve::ResolveOutput> unit = resolve_package(target, true);
  if (!unit) return 1;
  if (!check_resolved_unit(*unit, target.entry, false, target.language)) return 1;
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The module count is that of the whole resolved unit, not of the entry alone.
  print_bench_result(target.entry, unit->modules.size(),
                     std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed), json);
  return 0;
}

}  // namespace quarn::cli
