// The check command on single entries: the resolver path of lines 5.2 to
// 5.10, resolution and then type checking (the compilation kernel of the
// current line is not part of this build yet).
#include "quarn_cli/check_command.h"

#include <string>

#include "quarn_cli/check_gate.h"
#include "quarn_cli/entry_path.h"
#include "quarn_cli/output.h"
#include "quarn_diag/render.h"
#include "quarn_diag/utf8.h"
#include "quarn_resolve/provider.h"
#include "quarn_resolve/resolve.h"

namespace quarn::cli {

// Takes one entry path through location, resolution and type checking, and turns the outcome into
// an exit status: 1 at the first stage that fails, 0 when they all pass. check_unit makes the
// early refusals and resolves the unit, then hands it to check_resolved, which runs the checking
// gate and writes the summary. Resolution must come out free of errors before the checker sees the
// unit.
int check_unit(std::string_view entry_arg, const std::optional<std::string>& root, syntax::LangVersion language,
               bool format_json, bool exports_json) {
  if (language == syntax::LangVersion::V5_1) {
    report_error(
        "`check` needs v5.2+ (v5.11 is the default); `--language-version 5.1` has no module system (use `parse`)");
    return 1;
  }
  std::optional<SplitEntry> located = locate_entry(entry_arg, root);
  if (!located) return 1;
  const SplitEntry& where = *located;
  const std::string entry = forward_slashes(entry_arg);

  // Tested after locate_entry, so an entry that cannot be located is reported first, even on the
  // current line.
  if (language == syntax::CURRENT) {
    report_error("the compilation kernel is not available in this build yet");
    return 1;
  }

  resolve::PhysicalProvider provider(where.base);
  std::optional<std::string_view> logical_root;
  if (where.root) logical_root = *where.root;
  resolve::ResolveOutput unit = resolve::resolve_with_version(provider, where.entry, logical_root, language);
  print_diagnostics(unit.diagnostics, unit.source_map, format_json);
  // Diagnostics that hold no error are printed and the check goes on. On a stop, the count covers
  // the whole list, not just the errors.
  if (diag::has_errors(unit.diagnostics)) {
    if (!format_json) write_err(entry + ": " + plural(unit.diagnostics.size(), "diagnostic") + "\n");
    return 1;
  }
  return check_resolved(unit, entry, format_json, exports_json, language);
}

int check_resolved(const resolve::ResolveOutput& unit, std::string_view entry, bool format_json, bool exports_json,
                   syntax::LangVersion language) {
  if (!check_resolved_unit(unit, entry, format_json, language)) return 1;
  // Refused only after the gate has passed, so type errors are reported ahead of this message.
  if (exports_json) {
    report_error("`--exports-json` is not available in this build yet");
    return 1;
  }
  if (!format_json) {
    std::string modules_text = plural(unit.modules.size(), "module");
    write_out(std::string(entry) + ": types-ok (" + modules_text + ")\n" + std::string(entry) + ": resolve-ok (" +
              modules_text + ")\n");
  }
  return 0;
}

}  // namespace quarn::cli
