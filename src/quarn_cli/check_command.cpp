// The check command on single entries: the resolver path of lines 5.2 to
// 5.10, resolution and then type checking (the compilation kernel of the
// current line is not part of this build yet).
#include "quarn_cli/check_command.h"

#include <string>

#include "quarn_check/unit.h"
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

// Each diagnostic on standard error, in the chosen format.
void print_diagnostics(const diag::Diagnostics& diagnostics, const diag::SourceMap& map, bool format_json) {
  std::string text;
  for (const diag::Diagnostic& d : diagnostics) {
    text += format_json ? diag::render_json(d, map) : diag::render(d, map);
    text += "\n";
  }
  write_err(text);
}

}  // namespace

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

  if (language == syntax::CURRENT) {
    report_error("the compilation kernel is not available in this build yet");
    return 1;
  }

  resolve::PhysicalProvider provider(where.base);
  std::optional<std::string_view> logical_root;
  if (where.root) logical_root = *where.root;
  resolve::ResolveOutput unit = resolve::resolve_with_version(provider, where.entry, logical_root, language);
  print_diagnostics(unit.diagnostics, unit.source_map, format_json);
  if (diag::has_errors(unit.diagnostics)) {
    if (!format_json) write_err(entry + ": " + plural(unit.diagnostics.size(), "diagnostic") + "\n");
    return 1;
  }
  return check_resolved(unit, entry, format_json, exports_json, language);
}

int check_resolved(const resolve::ResolveOutput& unit, std::string_view entry, bool format_json, bool exports_json,
                   syntax::LangVersion language) {
  std::vector<check::UnitModule> modules;
  modules.reserve(unit.modules.size());
  for (const resolve::ResolvedModule& m : unit.modules)
    modules.push_back(check::UnitModule{m.name, m.extern_replay_error, unit.source_map.file(m.file).src(), &m.program,
                                        m.is_entry, m.is_extern});
  check::CheckOutput checked = check::check_unit_with_version(modules, language, true);
  print_diagnostics(checked.diagnostics, unit.source_map, format_json);
  if (diag::has_errors(checked.diagnostics)) {
    if (!format_json) write_err(std::string(entry) + ": " + plural(checked.diagnostics.size(), "type diagnostic") + "\n");
    return 1;
  }
  // A unit that uses a construct checked only by a later build is never
  // reported clean.
  if (checked.unsupported) {
    report_error("type checking of " + *checked.unsupported + " is not available in this build yet");
    return 1;
  }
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
