// The Python target: resolve, gate, emit, then write the source set or
// install the bundle. Every message goes to standard error but the program
// text `emit` prints.
#include "quarn_cli/python_target.h"

#include <unistd.h>

#include <filesystem>

#include "quarn_build/artifact.h"
#include "quarn_build/artifact_fs.h"
#include "quarn_build/python_bundle.h"
#include "quarn_cli/check_gate.h"
#include "quarn_cli/entry_path.h"
#include "quarn_cli/output.h"
#include "quarn_cli/package_target.h"
#include "quarn_cli/run_command.h"
#include "quarn_emit_py/emit_py.h"

namespace quarn::cli {

namespace {

namespace fs = std::filesystem;

// What the emitter's error says on standard error.
void report_emit_error(const emit_py::PyEmitError& error) {
  if (error.kind == emit_py::PyEmitError::Kind::NotBuiltYet) {
    report_error("Python emission of " + error.what + " is not available in this build yet");
    return;
  }
  report_error("Python target cannot emit this program — " + emit_py::display(error));
  if (error.span)
    report_error("Python target decline span: file " + std::to_string(error.span->file.value) + ", bytes " +
                 std::to_string(error.span->lo) + ".." + std::to_string(error.span->hi));
}

// The directories a build's output directory and its missing parents would
// add, made now, so that a build failing before its commit takes away what
// it made; innermost first.
struct MadeDirectories {
  std::vector<fs::path> made;  // outermost first, as made
  void take_back() const {
    for (auto it = made.rbegin(); it != made.rend(); ++it) ::rmdir(it->c_str());
  }
};

int install_python_build(build::Destination destination, const std::string& out_dir, std::string_view entry,
                         syntax::LangVersion language, const std::string& program_text) {
  build::Plan plan = build::python_build_plan(entry, language, build::python_program(program_text, "build"));
  if (std::optional<std::string> error = std::move(destination).commit(std::move(plan))) {
    report_error("could not install Python artifact in `" + out_dir + "`: " + *error);
    return 1;
  }
  report_error("wrote Python deployment bundle to `" + out_dir + "` (`program.py` + `quarn_py_rt.py`)");
  return 0;
}

// Opens the managed directory, emits, installs; a failure before the
// install removes the directories the open made.
template <class Emit>
int build_python(const std::string& out_dir, std::string_view entry, syntax::LangVersion language, Emit&& emit) {
  MadeDirectories made;
  if (auto error = build::make_directories(out_dir, 0777, &made.made)) {
    report_error("cannot use output directory: cannot create " + build::quoted(out_dir) + ": " + *error);
    return 1;
  }
  auto destination = build::Destination::open(out_dir, build::Target::Python);
  if (!destination) {
    made.take_back();
    report_error("cannot use output directory: " + destination.error());
    return 1;
  }
  if (!destination.value().notice.empty()) write_err(destination.value().notice);
  PythonProgram program = emit();
  if (const int* status = std::get_if<int>(&program)) {
    made.take_back();
    return *status;
  }
  return install_python_build(std::move(destination.value()), out_dir, entry, language,
                              std::get<std::string>(program));
}

std::optional<std::string> replay_of(const PackageTarget& package) {
  if (package.replay_text.empty()) return std::nullopt;
  return package.replay_text;
}

}  // namespace

PythonProgram lower_python_resolved_unit(const resolve::ResolveOutput& unit, syntax::LangVersion language,
                                         bool unchecked, std::string_view entry,
                                         const std::optional<std::string>& replay,
                                         const std::vector<value::ExternSandboxPolicy>& policies,
                                         const std::optional<FsRoots>& roots) {
  // Resolution diagnostics were printed with the unit; an error left none.
  std::optional<check::CheckOutput> checked;
  if (!unchecked) {
    checked = checked_unit(unit, entry, false, language);
    if (!checked) return 1;
  }
  emit_py::CheckedAliases aliases;
  if (checked) aliases = std::move(checked->aliases);
  checked.reset();
  const emit_py::CheckedAliases* tables = unchecked ? nullptr : &aliases;
  emit_py::Emitted emitted =
      roots ? emit_py::emit_application_module_with_checked_aliases_and_extern_replay_and_policies(
                  unit, tables, replay, policies, roots->read, roots->write)
            : emit_py::emit_module_with_checked_aliases_and_extern_replay_and_policies(unit, tables, replay, policies);
  if (const auto* error = std::get_if<emit_py::PyEmitError>(&emitted)) {
    report_emit_error(*error);
    return 1;
  }
  return std::move(std::get<std::string>(emitted));
}

PythonProgram resolve_and_emit_python_entry(std::string_view entry, const std::optional<std::string>& root,
                                            syntax::LangVersion language, bool unchecked) {
  if (language == syntax::LangVersion::V5_1) {
    report_error(
        "the Python target needs v5.2+ (v5.11 is the default); `--language-version 5.1` has no module system");
    return 1;
  }
  const std::string normalised = forward_slashes(entry);
  std::optional<resolve::ResolveOutput> unit = resolve_entry(normalised, root, language, false);
  if (!unit) return 1;
  return lower_python_resolved_unit(*unit, language, unchecked, normalised, std::nullopt, {}, std::nullopt);
}

int emit_python_source(const std::optional<std::string>& out_dir, const std::string& program_text) {
  if (!out_dir) {
    write_out(build::python_program(program_text, "emit"));
    return 0;
  }
  if (out_dir->empty()) {
    report_error("`--out-dir` requires a non-empty directory");
    return 1;
  }
  if (std::optional<std::string> error =
          build::write_python_source_set(*out_dir, build::python_program(program_text, "emit"))) {
    report_error("could not write the Python source set to `" + *out_dir + "`: " + *error);
    return 1;
  }
  report_error("wrote Python source set to `" + *out_dir + "` (`program.py` + `quarn_py_rt.py`)");
  return 0;
}

int emit_python_entry(std::string_view entry, const std::optional<std::string>& root,
                      const std::optional<std::string>& out_dir, syntax::LangVersion language, bool unchecked) {
  PythonProgram program = resolve_and_emit_python_entry(entry, root, language, unchecked);
  if (const int* status = std::get_if<int>(&program)) return *status;
  return emit_python_source(out_dir, std::get<std::string>(program));
}

int emit_python_package(const PackageTarget& package, const std::optional<std::string>& out_dir, bool unchecked) {
  std::optional<resolve::ResolveOutput> unit = resolve_package(package, false);
  if (!unit) return 1;
  PythonProgram program = lower_python_resolved_unit(*unit, package.language, unchecked, package.entry,
                                                     replay_of(package), package.policies, std::nullopt);
  if (const int* status = std::get_if<int>(&program)) return *status;
  return emit_python_source(out_dir, std::get<std::string>(program));
}

int build_python_entry(const std::string& out_dir, std::string_view entry, const std::optional<std::string>& root,
                       syntax::LangVersion language, bool unchecked) {
  return build_python(out_dir, entry, language,
                      [&] { return resolve_and_emit_python_entry(entry, root, language, unchecked); });
}

int build_python_package(const std::string& out_dir, const PackageTarget& package, bool unchecked) {
  return build_python(out_dir, package.entry, package.language, [&]() -> PythonProgram {
    std::optional<resolve::ResolveOutput> unit = resolve_package(package, false);
    if (!unit) return 1;
    return lower_python_resolved_unit(*unit, package.language, unchecked, package.entry, replay_of(package),
                                      package.policies, FsRoots{package.fs_read, package.fs_write});
  });
}

}  // namespace quarn::cli
