// Resolve, gate, emit Python.
#include "quarn_driver/python_front_end.h"

#include "quarn_driver/check_gate.h"
#include "quarn_driver/entry_path.h"
#include "quarn_driver/output.h"
#include "quarn_driver/package_target.h"
#include "quarn_driver/run_support.h"
#include "quarn_diag/render.h"
#include "quarn_emit_py/emit_py.h"

namespace quarn::driver {

namespace {

// One decline: its kind, and its place as the toolchain's tools read it and
// as every diagnostic shows one: the file, line and column, and the line.
void report_decline(const emit_py::PyEmitError& error, const diag::SourceMap& map) {
  report_error("Python target cannot emit this program — " + emit_py::display(error));
  // A decline without a span ends here, with its message as the whole report.
  if (!error.span) return;
  report_error("Python target decline span: file " + std::to_string(error.span->file.value) + ", bytes " +
               std::to_string(error.span->lo) + ".." + std::to_string(error.span->hi));
  // The span is checked against the map before it is used to look up a line: its file must be in
  // the map, its bounds in order, and its end no later than the end of the text. In a text of 10
  // bytes, 4..10 passes, while 4..11 stops here with only the byte numbers printed.
  if (error.span->file.value >= map.size() || error.span->lo > error.span->hi ||
      error.span->hi > map.file(error.span->file).src().size())
    return;
  const size_t line = map.file(error.span->file).line_col(error.span->lo).line;
  std::string where;
  diag::render_label(where, map, diag::Label{*error.span, {}}, '^', std::to_string(line).size());
  write_err(where);
}

// What the emitter's error says on standard error: every decline the
// program meets, in the order the emission met them.
void report_emit_error(const emit_py::PyEmitError& error, const diag::SourceMap& map) {
  // An exhausted budget is reported by its own message alone: no span and no count of declined
  // constructs follows.
  if (error.kind == emit_py::PyEmitError::Kind::OverBudget) {
    report_error(emit_py::display(error));
    return;
  }
  report_decline(error, map);
  for (const emit_py::PyEmitError& also : error.also) report_decline(also, map);
  // `also` leaves out the first decline, hence the + 1: two entries there are reported as 3
  // constructs. A lone decline gets no total.
  if (!error.also.empty())
    report_error("the Python target declines " + std::to_string(error.also.size() + 1) + " constructs of this program");
}

}  // namespace

// Control passes from the checking gate to the emitter, and the first failure ends it with status
// 1. The caller tells success from failure by which alternative the result holds: text or int.
PythonProgram lower_python_resolved_unit(const resolve::ResolveOutput& unit, syntax::LangVersion language,
                                         bool unchecked, std::string_view entry,
                                         const std::optional<std::string>& replay,
                                         const std::vector<value::ExternSandboxPolicy>& policies,
                                         const std::optional<FsRoots>& roots) {
  // Resolution diagnostics were printed with the unit; an error left none.
  std::optional<check::CheckOutput> checked;
  if (!unchecked) {
    // The gate gives nothing when the unit does not pass, so emission is never reached.
    checked = checked_unit(unit, entry, false, language);
    if (!checked) return 1;
  }
  // Only the alias tables of the checked unit are read.
  emit_py::CheckedAliases aliases;
  // The tables are moved out first, because the reset that follows destroys the rest of the check
  // result before emission begins.
  if (checked) aliases = std::move(checked->aliases);
  checked.reset();
  // Null tells the emitter that no check ran, which is different from a checked unit whose tables
  // are empty. The pointer refers to the local above, which lives until this function returns.
  const emit_py::CheckedAliases* tables = unchecked ? nullptr : &aliases;
  // The presence of `roots` alone picks the run mode: roots with two empty lists still give an
  // application.
  emit_py::Emitted emitted =
      roots ? emit_py::emit_application_module_with_checked_aliases_and_extern_replay_and_policies(
                  unit, tables, replay, policies, roots->read, roots->write)
            : emit_py::emit_module_with_checked_aliases_and_extern_replay_and_policies(unit, tables, replay, policies);
  if (const auto* error = std::get_if<emit_py::PyEmitError>(&emitted)) {
    report_emit_error(*error, unit.source_map);
    return 1;
  }
  // The text is moved out of the emitter's result, so a large program is not copied.
  return std::move(std::get<std::string>(emitted));
}

PythonProgram resolve_and_emit_python_entry(std::string_view entry, const std::optional<std::string>& root,
                                            syntax::LangVersion language, bool unchecked) {
  // This language version is turned away before the entry is located or read.
  if (language == syntax::LangVersion::V5_1) {
    report_error(
        "the Python target needs v5.2+ (v5.11 is the default); `--language-version 5.1` has no module system");
    return 1;
  }
  // The same slash-normalised name serves resolution and the gate, so both speak of the entry
  // alike.
  const std::string normalised = forward_slashes(entry);
  std::optional<resolve::ResolveOutput> unit = resolve_entry(normalised, root, language, false);
  if (!unit) return 1;
  // A bare entry file has no package behind it, so it brings no replay text, no policies and no
  // roots, and the last of these selects trace mode.
  return lower_python_resolved_unit(*unit, language, unchecked, normalised, std::nullopt, {}, std::nullopt);
}

PythonProgram resolve_and_emit_python_package(const PackageTarget& package, bool unchecked, bool application) {
  std::optional<resolve::ResolveOutput> unit = resolve_package(package, false);
  if (!unit) return 1;
  std::optional<std::string> replay;
  // An empty replay text is handed on as absent, not as a present but empty string.
  if (!package.replay_text.empty()) replay = package.replay_text;
  std::optional<FsRoots> roots;
  // Roots are set even when the package lists none, since their presence is what asks for an
  // application.
  if (application) roots = FsRoots{package.fs_read, package.fs_write};
  return lower_python_resolved_unit(*unit, package.language, unchecked, package.entry, replay, package.policies, roots);
}

}  // namespace quarn::driver
