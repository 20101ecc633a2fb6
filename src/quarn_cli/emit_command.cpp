// The front end every Rust-producing command runs: resolve, gate, lower.
#include "quarn_cli/emit_command.h"

#include "quarn_cli/check_gate.h"
#include "quarn_diag/render.h"
#include "quarn_emit/emit.h"
#include "quarn_cli/entry_path.h"
#include "quarn_cli/output.h"
#include "quarn_cli/run_command.h"
#include "quarn_lower/lower.h"

namespace quarn::cli {

std::variant<hir::LoweredUnit, int> lower_rust_input(const resolve::ResolveOutput& unit,
                                                     const std::optional<check::CheckOutput>& checked) {
  lower::Lowered lowered = checked ? lower::lower_checked(unit, *checked) : lower::lower_resolved_compat(unit);
  if (auto* done = std::get_if<hir::LoweredUnit>(&lowered)) return std::move(*done);
  const lower::LowerError& error = std::get<lower::LowerError>(lowered);
  // An inconsistent resolve output is the toolchain's fault, not the
  // program's; both lowerings otherwise report in the same words.
  if (std::holds_alternative<lower::InternalError>(error)) report_error(lower::display(error));
  else report_error("cannot construct checked Lowered IR — " + lower::display(error));
  return 1;
}

std::variant<std::string, int> emit_rust(const hir::LoweredUnit& unit, const diag::SourceMap& map) {
  emit::Emitted emitted = emit::emit_module(unit);
  if (std::string* text = std::get_if<std::string>(&emitted)) return std::move(*text);
  const emit::Failure& failure = std::get<emit::Failure>(emitted);
  if (const auto* error = std::get_if<emit::EmitError>(&failure)) {
    if (std::optional<diag::Diagnostic> d = emit::diagnostic(*error)) write_err(diag::render(*d, map) + "\n");
    else report_error("cannot compile this program yet — " + emit::display(*error));
  } else {
    report_error(emit::describe(failure));
  }
  return 1;
}

int emit_entry(std::string_view entry, const std::optional<std::string>& root,
               const std::optional<std::string>& out_dir, syntax::LangVersion language, bool unchecked) {
  if (language == syntax::LangVersion::V5_1) {
    report_error("`emit` needs v5.2+ (v5.11 is the default); `--language-version 5.1` has no module system");
    return 1;
  }
  std::optional<resolve::ResolveOutput> unit = resolve_entry(entry, root, language, false);
  if (!unit) return 1;
  std::optional<check::CheckOutput> checked;
  if (!unchecked) {
    checked = checked_unit(*unit, forward_slashes(entry), false, language);
    if (!checked) return 1;
  }
  std::variant<hir::LoweredUnit, int> lowered = lower_rust_input(*unit, checked);
  if (const int* status = std::get_if<int>(&lowered)) return *status;
  std::variant<std::string, int> text = emit_rust(std::get<hir::LoweredUnit>(lowered), unit->source_map);
  if (const int* status = std::get_if<int>(&text)) return *status;
  if (!out_dir) {
    write_out(std::get<std::string>(text));
    return 0;
  }
  if (out_dir->empty()) {
    report_error("`--out-dir` requires a non-empty directory");
    return 1;
  }
  report_error("`emit --out-dir` is not available in this build yet");
  return 1;
}

}  // namespace quarn::cli
