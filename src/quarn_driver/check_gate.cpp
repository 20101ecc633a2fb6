// The checking gate: the checker run over a resolved unit, with its report.
#include "quarn_driver/check_gate.h"

#include "quarn_check/resolved_input.h"
#include "quarn_driver/check_report.h"
#include "quarn_driver/output.h"
#include "quarn_kernel/execute.h"
#include "quarn_diag/render.h"

namespace quarn::driver {

std::string plural(size_t n, std::string_view word) {
  return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
}

// Each diagnostic is written as soon as it is rendered: every one echoes
// its source line, so a long line with many faults would otherwise hold
// the whole report in memory at once.
void print_diagnostics(const diag::Diagnostics& diagnostics, const diag::SourceMap& map, bool format_json) {
  for (const diag::Diagnostic& d : diagnostics) {
    std::string text = format_json ? diag::render_json(d, map) : diag::render(d, map);
    text += '\n';
    write_err(text);
  }
}

namespace {

// A budget `check` enforces on the current line, reported as `check`
// reports it: true when `observed` passes.
bool within(kernel::ResourceDimension d, uint64_t observed, std::string_view entry, bool format_json) {
  const uint64_t limit = kernel::default_budget(d);
  if (observed <= limit) return true;
  check_kernel_execution(kernel::ResourceLimit{limit, observed, d}, entry, format_json, false, false);
  return false;
}

}  // namespace

std::optional<check::CheckOutput> checked_unit(const resolve::ResolveOutput& unit, std::string_view entry,
                                               bool format_json, syntax::LangVersion language,
                                               size_t* diagnostic_count) {
  // On the current line `run`, `test` and `bench` refuse what `check`
  // refuses, its resource budgets included, in the order it meets them.
  const bool budgeted = language == syntax::CURRENT;
  if (budgeted) {
    uint64_t bytes = 0;
    for (const resolve::ResolvedModule& m : unit.modules) bytes += unit.source_map.file(m.file).src().size();
    const kernel::FrontEndCounts counts = kernel::front_end_counts(unit);
    using D = kernel::ResourceDimension;
    if (!within(D::SourceFacts, unit.modules.size(), entry, format_json) ||
        !within(D::TotalSourceBytes, bytes, entry, format_json) ||
        !within(D::RawTokens, counts.raw_tokens, entry, format_json) ||
        !within(D::LayoutTokens, counts.layout_tokens, entry, format_json) ||
        !within(D::AstNodes, counts.ast_nodes, entry, format_json))
      return std::nullopt;
  }
  check::CheckOutput checked = check::check_unit(unit, language, true);
  if (diagnostic_count) *diagnostic_count = checked.diagnostics.size();
  if (budgeted) {
    using D = kernel::ResourceDimension;
    if (!within(D::Diagnostics, unit.diagnostics.size() + checked.diagnostics.size(), entry, format_json))
      return std::nullopt;
    if (checked.typed && !within(D::HirNodes, checked.typed->nodes.size(), entry, format_json)) return std::nullopt;
  }
  print_diagnostics(checked.diagnostics, unit.source_map, format_json);
  if (diag::has_errors(checked.diagnostics)) {
    if (!format_json)
      write_err(std::string(entry) + ": " + plural(checked.diagnostics.size(), "type diagnostic") + "\n");
    return std::nullopt;
  }
  return checked;
}

bool check_resolved_unit(const resolve::ResolveOutput& unit, std::string_view entry, bool format_json,
                         syntax::LangVersion language, size_t* diagnostic_count) {
  return checked_unit(unit, entry, format_json, language, diagnostic_count).has_value();
}

}  // namespace quarn::driver
