// The Python target of `emit` and `build`: resolution and the checking gate,
// the Python emitter in the run mode the command asks for, and the writers
// of the source set and the managed bundle.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quarn_resolve/output.h"
#include "quarn_syntax/lang_version.h"
#include "quarn_value/extern_replay.h"

namespace quarn::cli {

struct PackageTarget;

// The program text, or the exit status after the failure was reported.
using PythonProgram = std::variant<std::string, int>;

// An entry file resolved over the file system, checked (unless
// `unchecked`) and emitted in trace mode.
PythonProgram resolve_and_emit_python_entry(std::string_view entry, const std::optional<std::string>& root,
                                            syntax::LangVersion language, bool unchecked);

// File-system roots of an application build: read roots, then write roots.
struct FsRoots {
  std::vector<std::string> read;
  std::vector<std::string> write;
};

// A resolved unit through the gate and the emitter: the application run
// mode when `roots` are given, else the trace mode.
PythonProgram lower_python_resolved_unit(const resolve::ResolveOutput& unit, syntax::LangVersion language,
                                         bool unchecked, std::string_view entry,
                                         const std::optional<std::string>& replay,
                                         const std::vector<value::ExternSandboxPolicy>& policies,
                                         const std::optional<FsRoots>& roots);

// `emit --target python`: `program.py` on standard output, or the source
// set in `out_dir`. The exit status.
int emit_python_source(const std::optional<std::string>& out_dir, const std::string& program_text);

// `emit --target python` with an entry file and in package mode.
int emit_python_entry(std::string_view entry, const std::optional<std::string>& root,
                      const std::optional<std::string>& out_dir, syntax::LangVersion language, bool unchecked);
int emit_python_package(const PackageTarget& package, const std::optional<std::string>& out_dir, bool unchecked);

// `build --target python` once the command's refusals have passed: the
// managed output directory opened, the program emitted (trace mode for an
// entry file, application mode for a package) and the bundle installed.
int build_python_entry(const std::string& out_dir, std::string_view entry, const std::optional<std::string>& root,
                       syntax::LangVersion language, bool unchecked);
int build_python_package(const std::string& out_dir, const PackageTarget& package, bool unchecked);

}  // namespace quarn::cli
