// The checking gate: the checker run over a resolved unit, with its report.
#include "quarn_cli/check_gate.h"

#include "quarn_check/resolved_input.h"
#include "quarn_cli/output.h"
#include "quarn_diag/render.h"

namespace quarn::cli {

// Runs the type checker over a resolved unit, prints what it found and tells the caller whether
// the unit may go on. checked_unit does the work and keeps the checker's output for callers that
// need it, while check_resolved_unit reduces the same run to a yes or no. Diagnostics pass through
// print_diagnostics, and plural words the closing count.
std::string plural(size_t n, std::string_view word) {
  return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
}

void print_diagnostics(const diag::Diagnostics& diagnostics, const diag::SourceMap& map, bool format_json) {
  std::string text;
  for (const diag::Diagnostic& d : diagnostics) {
    text += format_json ? diag::render_json(d, map) : diag::render(d, map);
    text += "\n";
  }
  write_err(text);
}

std::optional<check::CheckOutput> checked_unit(const resolve::ResolveOutput& unit, std::string_view entry,
                                               bool format_json, syntax::LangVersion language) {
  check::CheckOutput checked = check::check_unit_with_version(check::unit_modules(unit), language, true);
  print_diagnostics(checked.diagnostics, unit.source_map, format_json);
  if (diag::has_errors(checked.diagnostics)) {
    if (!format_json)
      write_err(std::string(entry) + ": " + plural(checked.diagnostics.size(), "type diagnostic") + "\n");
    // An empty result means the errors are already printed, so a caller has only to stop.
    return std::nullopt;
  }
  return checked;
}

bool check_resolved_unit(const resolve::ResolveOutput& unit, std::string_view entry, bool format_json,
                         syntax::LangVersion language) {
  return checked_unit(unit, entry, format_json, language).has_value();
}

}  // namespace quarn::cli
