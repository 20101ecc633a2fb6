// The Python target's writers around the driver's front end. Every message
// goes to standard error but the program text `emit` prints.
#include "quarn_cli/python_target.h"

#include <unistd.h>

#include <filesystem>
#include <vector>

#include "quarn_build/artifact.h"
#include "quarn_build/artifact_fs.h"
#include "quarn_build/process.h"
#include "quarn_build/python_bundle.h"
#include "quarn_driver/output.h"
#include "quarn_driver/package_target.h"
#include "quarn_driver/python_front_end.h"

namespace quarn::cli {

namespace {

namespace fs = std::filesystem;
using driver::PythonProgram;
using driver::report_error;

// `program.py` on standard output, or the source set in `out_dir`.
int emit_python_source(const std::optional<std::string>& out_dir, const std::string& program_text) {
  if (!out_dir) {
    driver::write_out(build::python_program(program_text, "emit"));
    return 0;
  }
  if (out_dir->empty()) {
    report_error("`--out-dir` requires a directory path, not an empty text");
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

int emitted(PythonProgram program, const std::optional<std::string>& out_dir) {
  if (const int* status = std::get_if<int>(&program)) return *status;
  return emit_python_source(out_dir, std::get<std::string>(program));
}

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

// Opens the managed directory, emits, installs. The directories the open
// needs are made here, so that a build failing before its install takes
// away what it made (innermost first; only while they are empty), and so
// does a build that SIGINT, SIGTERM or SIGHUP stop: it exits with 128 + the
// signal, as the builds that run cargo do. A stop waits while the
// directories are made and while the bundle is installed; once the install
// has committed the build has succeeded, and a stop waits until the exit.
template <class Emit>
int build_python(const std::string& out_dir, std::string_view entry, syntax::LangVersion language, Emit&& emit) {
  std::vector<fs::path> made;
  const auto take_back = [&made] {
    for (auto it = made.rbegin(); it != made.rend(); ++it) ::rmdir(it->c_str());
  };
  build::StopEndsBuild stops;
  stops.hold();
  std::optional<std::string> unmade = build::make_directories(out_dir, 0777, &made);
  stops.remove_on_stop(made);
  stops.release();
  if (unmade) {
    take_back();
    report_error("cannot use output directory: cannot create " + build::quoted(out_dir) + ": " + *unmade);
    return 1;
  }
  auto destination = build::Destination::open(out_dir, build::Target::Python);
  if (!destination) {
    take_back();
    report_error("cannot use output directory: " + destination.error());
    return 1;
  }
  if (!destination.value().notice.empty()) driver::write_err(destination.value().notice);
  PythonProgram program = emit();
  if (const int* status = std::get_if<int>(&program)) {
    take_back();
    return *status;
  }
  stops.hold();
  const int status = install_python_build(std::move(destination.value()), out_dir, entry, language,
                                          std::get<std::string>(program));
  if (status == 0) {
    stops.hold_until_exit();
    return 0;
  }
  stops.release();
  return status;
}

}  // namespace

int emit_python_entry(std::string_view entry, const std::optional<std::string>& root,
                      const std::optional<std::string>& out_dir, syntax::LangVersion language, bool unchecked) {
  return emitted(driver::resolve_and_emit_python_entry(entry, root, language, unchecked), out_dir);
}

int emit_python_package(const driver::PackageTarget& package, const std::optional<std::string>& out_dir,
                        bool unchecked) {
  return emitted(driver::resolve_and_emit_python_package(package, unchecked, false), out_dir);
}

int build_python_entry(const std::string& out_dir, std::string_view entry, const std::optional<std::string>& root,
                       syntax::LangVersion language, bool unchecked) {
  return build_python(out_dir, entry, language,
                      [&] { return driver::resolve_and_emit_python_entry(entry, root, language, unchecked); });
}

int build_python_package(const std::string& out_dir, const driver::PackageTarget& package, bool unchecked) {
  return build_python(out_dir, package.entry, package.language,
                      [&] { return driver::resolve_and_emit_python_package(package, unchecked, true); });
}

}  // namespace quarn::cli
