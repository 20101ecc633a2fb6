// `check` on single entries: on the current line through the
// compilation kernel, answering its host queries from the file system below
// the entry's base directory; on lines 5.2 to 5.10 the resolver path,
// resolution and then type checking.
#include "quarn_driver/check_report.h"

#include <string>

#include "quarn_driver/check_gate.h"
#include "quarn_driver/entry_path.h"
#include "quarn_driver/fact_host.h"
#include "quarn_driver/keep_until_exit.h"
#include "quarn_driver/output.h"
#include "quarn_driver/package_hint.h"
#include "quarn_driver/export_json.h"
#include "quarn_diag/render.h"
#include "quarn_diag/utf8.h"
#include "quarn_kernel/drive.h"
#include "quarn_resolve/provider.h"
#include "quarn_resolve/resolve.h"

namespace quarn::driver {

namespace {

// The summary of a clean unit: the export surfaces on standard output, or
// the two ok lines.
int report_clean(size_t module_count, const ExportSurfaces& surfaces, std::string_view entry,
                 bool format_json, bool exports_json, bool package_mode) {
  // The export surfaces take the place of the ok lines, so standard output carries the JSON and
  // nothing else. A rendering error is reported and gives status 1 before any of it is written.
  if (exports_json) {
    SurfaceText json = render_export_surface_json(surfaces);
    if (json.error) {
      report_error(*json.error);
      return 1;
    }
    json.text.push_back('\n');
    write_out(json.text);
    return 0;
  }
  // In JSON format or package mode a clean unit ends silently with status 0. Otherwise an entry
  // `a` with two modules prints `a: types-ok (2 modules)` and then `a: resolve-ok (2 modules)`.
  if (!format_json && !package_mode) {
    std::string modules_text = plural(module_count, "module");
    write_out(std::string(entry) + ": types-ok (" + modules_text + ")\n" + std::string(entry) + ": resolve-ok (" +
              modules_text + ")\n");
  }
  return 0;
}

}  // namespace

// Tries the four outcomes that carry no unit. An empty result is what lets
// `check_kernel_execution` take the outcome as completed or rejected, so a new kind of stop needs
// its own branch here.
std::optional<std::string> kernel_stop_message(const kernel::KernelOutcome& outcome) {
  if (const auto* needs = std::get_if<kernel::NeedsFacts>(&outcome))
    return "compiler kernel stopped with " + plural(needs->queries.size(), "unsatisfied host fact");
  if (const auto* declined = std::get_if<kernel::Declined>(&outcome))
    return "compiler kernel declined current check: " + std::string(declined->reason);
  // A limit of 100 passed by 101 reads "observed 101, limit 100" after the dimension's name. The
  // budget tests in `checked_unit` reach this text too, by handing a `ResourceLimit` to
  // `check_kernel_execution`.
  if (const auto* limit = std::get_if<kernel::ResourceLimit>(&outcome))
    return "compiler kernel resource limit " + std::string(kernel::variant_name(limit->dimension)) + ": observed " +
           std::to_string(limit->observed) + ", limit " + std::to_string(limit->limit);
  if (const auto* fault = std::get_if<kernel::Fault>(&outcome)) return "compiler kernel fault: " + fault->message;
  return std::nullopt;
}

namespace {

// Borrows the unit held by `outcome`, so it has to run before the outcome is moved away. A kernel
// stop has no unit and gets no hint.
void print_package_mode_hint(const kernel::KernelOutcome& outcome, const std::string& base, std::string_view entry) {
  const kernel::KernelUnit* unit = nullptr;
  if (const auto* done = std::get_if<kernel::Completed>(&outcome)) unit = done->unit.get();
  if (const auto* rejected = std::get_if<kernel::Rejected>(&outcome)) unit = rejected->unit.get();
  if (!unit) return;
  if (std::optional<std::string> hint = package_mode_hint(unit->resolve.diagnostics, base, "check", entry))
    write_err(*hint);
}

}  // namespace

int check_kernel_execution(const kernel::KernelOutcome& outcome, std::string_view entry, bool format_json,
                           bool exports_json, bool package_mode) {
  // Must come before the unit is taken out below: `std::get` throws on an outcome that is neither
  // completed nor rejected.
  if (std::optional<std::string> stop = kernel_stop_message(outcome)) {
    report_error(*stop);
    return 1;
  }
  const kernel::KernelUnit& unit = std::holds_alternative<kernel::Completed>(outcome)
                                       ? *std::get<kernel::Completed>(outcome).unit
                                       : *std::get<kernel::Rejected>(outcome).unit;
  const resolve::ResolveOutput& resolved = unit.resolve;
  // Printed before the error test, so that warnings of a unit that passes are shown as well.
  print_diagnostics(resolved.diagnostics, resolved.source_map, format_json);
  // Errors decide the failure, but the count line covers the whole list: one error and two
  // warnings give "3 diagnostics".
  if (diag::has_errors(resolved.diagnostics)) {
    if (!format_json && !package_mode)
      write_err(std::string(entry) + ": " + plural(resolved.diagnostics.size(), "diagnostic") + "\n");
    return 1;
  }
  // Resolution errors have already returned, so a missing check result here is a kernel
  // inconsistency. It ends with status 1 rather than being dereferenced below.
  if (!unit.checked) {
    report_error("compiler kernel completed a clean resolve without a check result");
    return 1;
  }
  print_diagnostics(unit.checked->diagnostics, resolved.source_map, format_json);
  if (diag::has_errors(unit.checked->diagnostics)) {
    // Package mode keeps this count line, unlike the resolution count above.
    if (!format_json)
      write_err(std::string(entry) + ": " + plural(unit.checked->diagnostics.size(), "type diagnostic") + "\n");
    return 1;
  }
  return report_clean(resolved.modules.size(), unit.checked->exports, entry, format_json, exports_json, package_mode);
}

namespace {

// The view borrows its characters from `where`, which therefore has to outlive its use.
std::optional<std::string_view> logical_root_of(const SplitEntry& where) {
  if (where.root) return std::string_view(*where.root);
  return std::nullopt;
}

}  // namespace

kernel::KernelExecution drive_entry_check(const SplitEntry& where, syntax::LangVersion language,
                                          const SourceOverlay& overlay) {
  kernel::KernelRequest request = kernel::KernelRequest::checked(where.entry, logical_root_of(where), language, {});
  PhysicalFactHost host(where.base);
  if (overlay.empty()) return kernel::drive_checked(host, std::move(request));
  // The overlay is layered over the file system host and declared after it, so it is destroyed
  // first.
  OverlayFactHost layered(host, overlay);
  return kernel::drive_checked(layered, std::move(request));
}

resolve::ResolveOutput resolve_entry_sources(const SplitEntry& where, syntax::LangVersion language,
                                             const SourceOverlay& overlay) {
  resolve::PhysicalProvider provider(where.base);
  if (overlay.empty()) return resolve::resolve_with_version(provider, where.entry, logical_root_of(where), language);
  OverlayProvider layered(provider, overlay);
  return resolve::resolve_with_version(layered, where.entry, logical_root_of(where), language);
}

int check_unit(std::string_view entry_arg, const std::optional<std::string>& root, syntax::LangVersion language,
               bool format_json, bool exports_json) {
  if (language == syntax::LangVersion::V5_1) {
    report_error(
        "`check` needs v5.2+ (v5.11 is the default); `--language-version 5.1` has no module system (use `parse`)");
    return 1;
  }
  // From here two spellings of the entry are in use: `where.entry` goes to the kernel or resolver,
  // while `entry`, the argument with forward slashes, labels the messages.
  std::optional<SplitEntry> located = locate_entry(entry_arg, root);
  if (!located) return 1;
  const SplitEntry& where = *located;
  const std::string entry = forward_slashes(entry_arg);

  if (language == syntax::CURRENT) {
    kernel::KernelExecution execution = drive_entry_check(where, language);
    int status = check_kernel_execution(execution.outcome, entry, format_json, exports_json, false);
    // Follows the report and reads the outcome, so it stays ahead of the move below.
    if (status != 0 && !format_json) print_package_mode_hint(execution.outcome, where.base, entry);
    keep_until_exit(std::move(execution));
    return status;
  }

  resolve::ResolveOutput unit = resolve_entry_sources(where, language);
  print_diagnostics(unit.diagnostics, unit.source_map, format_json);
  // The checking gate expects a unit without resolution errors, so a failing one stops here and is
  // never type-checked.
  if (diag::has_errors(unit.diagnostics)) {
    if (!format_json) write_err(entry + ": " + plural(unit.diagnostics.size(), "diagnostic") + "\n");
    keep_until_exit(std::move(unit));
    return 1;
  }
  int status = check_resolved(unit, entry, format_json, exports_json, language);
  // The unit is handed over only after `check_resolved`, which borrows it, has returned; the
  // status is a plain number and outlives the move.
  keep_until_exit(std::move(unit));
  return status;
}

int check_resolved(const resolve::ResolveOutput& unit, std::string_view entry, bool format_json, bool exports_json,
                   syntax::LangVersion language, bool package_mode) {
  // The gate has already printed the diagnostics and the reason for a failure, so an absent result
  // only needs turning into status 1.
  std::optional<check::CheckOutput> checked = checked_unit(unit, entry, format_json, language);
  if (!checked) return 1;
  return report_clean(unit.modules.size(), checked->exports, entry, format_json, exports_json, package_mode);
}

}  // namespace quarn::driver
