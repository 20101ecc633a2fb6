// The check command on single entries: the resolver path of lines 5.2 to
// 5.10 as far as this build goes (the type checker and the compilation
// kernel are not part of it yet).
#include "quarn_cli/check_command.h"

#include <string>

#include "quarn_cli/entry_path.h"
#include "quarn_cli/output.h"
#include "quarn_diag/render.h"
#include "quarn_diag/utf8.h"
#include "quarn_resolve/provider.h"
#include "quarn_resolve/resolve.h"

namespace quarn::cli {

namespace {

std::string plural(size_t n, std::string_view word) {
  return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
}

}  // namespace

int check_unit(std::string_view entry_arg, const std::optional<std::string>& root, syntax::LangVersion language,
               bool format_json, bool exports_json) {
  (void)exports_json;  // only a clean, type-checked unit prints its export surface
  if (language == syntax::LangVersion::V5_1) {
    report_error(
        "`check` needs v5.2+ (v5.11 is the default); `--language-version 5.1` has no module system (use `parse`)");
    return 1;
  }
  std::optional<SplitEntry> located = locate_entry(entry_arg, root);
  if (!located) return 1;
  const SplitEntry& where = *located;
  const std::string entry = forward_slashes(entry_arg);

  if (language == syntax::CURRENT) {
    report_error("the compilation kernel is not available in this build yet");
    return 1;
  }

  resolve::PhysicalProvider provider(where.base);
  std::optional<std::string_view> logical_root;
  if (where.root) logical_root = *where.root;
  resolve::ResolveOutput unit = resolve::resolve_with_version(provider, where.entry, logical_root, language);
  std::string text;
  for (const diag::Diagnostic& d : unit.diagnostics) {
    text += format_json ? diag::render_json(d, unit.source_map) : diag::render(d, unit.source_map);
    text += "\n";
  }
  write_err(text);
  if (diag::has_errors(unit.diagnostics)) {
    if (!format_json) write_err(entry + ": " + plural(unit.diagnostics.size(), "diagnostic") + "\n");
    return 1;
  }
  report_error("type checking is not available in this build yet");
  return 1;
}

}  // namespace quarn::cli
