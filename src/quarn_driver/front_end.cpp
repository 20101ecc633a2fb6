// The front end every Rust-producing command runs: resolve, gate, lower,
// emit.
#include "quarn_driver/front_end.h"

#include <algorithm>

#include "quarn_diag/huge_pages.h"
#include "quarn_diag/render.h"
#include "quarn_diag/str_cat.h"
#include "quarn_driver/check_gate.h"
#include "quarn_driver/entry_path.h"
#include "quarn_driver/output.h"
#include "quarn_driver/package_target.h"
#include "quarn_driver/run_support.h"
#include "quarn_emit/native/native.h"
#include "quarn_lower/lower.h"

namespace quarn::driver {

std::variant<hir::LoweredUnit, int> lower_rust_input(const resolve::ResolveOutput& unit,
                                                     std::optional<check::CheckOutput>&& checked) {
  // The emitters read no operation: the graph is left unbuilt.
  std::optional<check::CheckOutput> kept;
  if (checked) {
    // Lowering reads the gate's typed form and diagnostics alone: the rest
    // of its output (the checker's own node and local lists, the export
    // tables) is released first, so that lowering and emission reuse its
    // memory instead of touching fresh pages.
    kept.emplace();
    kept->diagnostics = std::move(checked->diagnostics);
    kept->typed = std::move(checked->typed);
    checked.reset();
  }
  lower::Lowered lowered = kept ? lower::lower_checked(unit, std::move(*kept), lower::Graph::Omitted)
                                : lower::lower_resolved_compat(unit, lower::Graph::Omitted);
  kept.reset();
  if (auto* done = std::get_if<hir::LoweredUnit>(&lowered)) return std::move(*done);
  const lower::LowerError& error = std::get<lower::LowerError>(lowered);
  // An inconsistent resolve output is the toolchain's fault, not the
  // program's; both lowerings otherwise report in the same words.
  if (std::holds_alternative<lower::InternalError>(error)) report_error(lower::display(error));
  else report_error("cannot construct checked Lowered IR — " + lower::display(error));
  return 1;
}

FrontEnd flat(ModuleOut&& out) {
  if (auto* text = std::get_if<emit::ModuleText>(&out)) return text->flatten();
  if (auto* text = std::get_if<std::string>(&out)) return std::move(*text);
  return std::get<int>(out);
}

namespace {

void report_emit_error(const emit::EmitError& error, const diag::SourceMap& map) {
  // A module past the budget is no shortcoming of this build: said as it is.
  if (std::optional<diag::Diagnostic> d = emit::diagnostic(error)) write_err(diag::render(*d, map) + "\n");
  else if (error.kind == emit::EmitError::Kind::OverBudget) report_error(emit::display(error));
  else report_error("cannot compile this program yet — " + emit::display(error));
}

std::variant<emit::ModuleText, int> emit_rust_text(const hir::LoweredUnit& unit, const diag::SourceMap& map) {
  emit::EmittedText emitted = emit::emit_module_text(unit);
  if (auto* text = std::get_if<emit::ModuleText>(&emitted)) return std::move(*text);
  const emit::Failure& failure = std::get<emit::Failure>(emitted);
  if (const auto* error = std::get_if<emit::EmitError>(&failure)) report_emit_error(*error, map);
  else report_error(emit::describe(failure));
  return 1;
}

// `spent`, when given, is `unit` itself, which the caller lets go once the
// module text is made: its name facts, which nothing reads past lowering,
// are released as soon as lowering is done.
ModuleOut lower_checked_unit_text(const resolve::ResolveOutput& unit, syntax::LangVersion language,
                                  const FrontEndFlags& flags, std::optional<check::CheckOutput>&& checked,
                                  bool native_allowed, std::string_view capture_word, std::string_view target_label,
                                  resolve::ResolveOutput* spent = nullptr) {
  std::variant<hir::LoweredUnit, int> lowered = lower_rust_input(unit, std::move(checked));
  if (spent) spent->facts = resolve::NameResolutionFacts{};
  if (const int* status = std::get_if<int>(&lowered)) return *status;
  hir::LoweredUnit& done = std::get<hir::LoweredUnit>(lowered);
  if (flags.native && native_allowed) {
    // Any failure of the native backend sends the unit on to the boxed
    // emitter, which reports it in its own words; nothing is captured.
    std::variant<emit::NativeEmitted, emit::Failure> native = emit::emit_native_or_hybrid(
        done, flags.exports_called ? emit::NativeScope::FunctionsOnly : emit::NativeScope::WholeUnitFirst);
    if (auto* emitted = std::get_if<emit::NativeEmitted>(&native)) {
      if (flags.session) flags.session->capture(capture_word, target_label, language, std::move(emitted->decision));
      return std::move(emitted->text);
    }
  }
  // The boxed emitter reads no typed fact of the unit: released before it
  // writes, the module text takes their memory rather than fresh pages.
  done.typed.reset();
  done.typed_calls = {};
  done.typed_captures = {};
  std::variant<emit::ModuleText, int> text = emit_rust_text(done, unit.source_map);
  if (auto* pieces = std::get_if<emit::ModuleText>(&text)) return std::move(*pieces);
  return std::get<int>(text);
}

// The steps after resolution: the gate, lowering, then the native backend
// when asked for and allowed, else the boxed emitter. `capture_word` is the
// command word the report records.
ModuleOut lower_and_emit(resolve::ResolveOutput& unit, std::string_view entry, syntax::LangVersion language,
                         const FrontEndFlags& flags, bool native_allowed, std::string_view capture_word,
                         std::string_view target_label) {
  // The phases ahead build a few hundred bytes for each byte of source, all
  // of it fresh memory: reserved once rather than faulted in page by page.
  constexpr size_t bytes_per_source_byte = 256;
  size_t source_bytes = 0;
  for (size_t f = 0; f < unit.source_map.size(); ++f)
    source_bytes += unit.source_map.file(diag::FileId{static_cast<uint32_t>(f)}).src().size();
  diag::reserve_heap(source_bytes * bytes_per_source_byte);
  std::optional<check::CheckOutput> checked;
  if (!flags.unchecked) {
    checked = checked_unit(unit, entry, false, language);
    if (!checked) return 1;
  }
  for (const resolve::ResolvedModule& m : unit.modules) {
    if (std::optional<emit::EmitError> refused = emit::closure_nesting_refusal(*m.program)) {
      report_emit_error(*refused, unit.source_map);
      return 1;
    }
  }
  return lower_checked_unit_text(unit, language, flags, std::move(checked), native_allowed, capture_word,
                                 target_label, &unit);
}

}  // namespace

ModuleOut resolve_and_lower_text(std::string_view entry, const std::optional<std::string>& root,
                                 syntax::LangVersion language, std::string_view command, const FrontEndFlags& flags,
                                 std::string_view target_label) {
  if (language == syntax::LangVersion::V5_1) {
    report_error(diag::str_cat({"`", command, "` needs v5.2+ (v5.11 is the default); `--language-version 5.1` has no module system"}));
    return 1;
  }
  std::optional<resolve::ResolveOutput> unit = resolve_entry(entry, root, language, false);
  if (!unit) return 1;
  return lower_and_emit(*unit, forward_slashes(entry), language, flags, true, command == "emit" ? "emit" : "build",
                        target_label);
}

ModuleOut resolve_and_lower_package_text(const PackageTarget& package, const FrontEndFlags& flags,
                                         std::string_view command, std::string_view target_label) {
  std::optional<resolve::ResolveOutput> unit = resolve_package(package, false);
  if (!unit) return 1;
  // Extern modules run through the boxed runtime's replay host only.
  const bool has_extern = std::any_of(unit->modules.begin(), unit->modules.end(),
                                      [](const resolve::ResolvedModule& m) { return m.is_extern; });
  return lower_and_emit(*unit, package.entry, package.language, flags, !has_extern, command, target_label);
}

std::variant<std::string, int> emit_rust(const hir::LoweredUnit& unit, const diag::SourceMap& map) {
  std::variant<emit::ModuleText, int> text = emit_rust_text(unit, map);
  if (const auto* pieces = std::get_if<emit::ModuleText>(&text)) return pieces->flatten();
  return std::get<int>(text);
}

FrontEnd lower_checked_unit_with_report(const resolve::ResolveOutput& unit, syntax::LangVersion language,
                                        const FrontEndFlags& flags, std::optional<check::CheckOutput>&& checked,
                                        bool native_allowed, std::string_view capture_word,
                                        std::string_view target_label) {
  return flat(lower_checked_unit_text(unit, language, flags, std::move(checked), native_allowed, capture_word,
                                      target_label));
}

FrontEnd resolve_and_lower(std::string_view entry, const std::optional<std::string>& root,
                           syntax::LangVersion language, std::string_view command, const FrontEndFlags& flags,
                           std::string_view target_label) {
  return flat(resolve_and_lower_text(entry, root, language, command, flags, target_label));
}

ServiceFrontEnd resolve_and_lower_package_for_service(const PackageTarget& package) {
  std::optional<resolve::ResolveOutput> unit = resolve_package(package, false);
  if (!unit) return 1;
  std::optional<check::CheckOutput> checked = checked_unit(*unit, package.entry, false, package.language);
  if (!checked) return 1;
  ServiceLowered lowered;
  for (const resolve::ResolvedModule& m : unit->modules) {
    if (!m.is_entry) continue;
    if (auto it = checked->exports.find(m.name); it != checked->exports.end()) lowered.exports = it->second;
    break;
  }
  FrontEnd text = flat(lower_checked_unit_text(*unit, package.language, FrontEndFlags{}, std::move(checked), false,
                                               "service", "native", &*unit));
  if (const int* status = std::get_if<int>(&text)) return *status;
  lowered.module_text = std::move(std::get<std::string>(text));
  return lowered;
}

FrontEnd resolve_and_lower_package_with_report(const PackageTarget& package, const FrontEndFlags& flags,
                                               std::string_view command, std::string_view target_label) {
  return flat(resolve_and_lower_package_text(package, flags, command, target_label));
}

build::PackageRuntime package_runtime(const PackageTarget& package) {
  return build::PackageRuntime{package.fs_read, package.fs_write, package.replay_text, package.policies};
}

}  // namespace quarn::driver
