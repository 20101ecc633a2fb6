// The front end of the Python target: resolution, the checking gate unless
// `--unchecked`, and the Python emitter in the run mode the command asks
// for (trace, or application with the package's file-system roots).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quarn_resolve/output.h"
#include "quarn_syntax/lang_version.h"
#include "quarn_value/extern_replay.h"

namespace quarn::driver {

struct PackageTarget;

// The program text, or the exit status after the failure was reported.
using PythonProgram = std::variant<std::string, int>;

// An entry file resolved over the file system, checked (unless
// `unchecked`) and emitted in trace mode.
PythonProgram resolve_and_emit_python_entry(std::string_view entry, const std::optional<std::string>& root,
                                            syntax::LangVersion language, bool unchecked);

// A package's entry resolved through its provider and emitted with its
// replay text and policies: an application with the package's file-system
// roots when `application`, else a trace program.
PythonProgram resolve_and_emit_python_package(const PackageTarget& package, bool unchecked, bool application);

// File-system roots of an application: read roots, then write roots.
struct FsRoots {
  std::vector<std::string> read;
  std::vector<std::string> write;
};

// A resolved unit through the gate and the emitter: the application run
// mode when `roots` are given, else the trace mode. Messages of a failure:
// the gate's diagnostics, or the emitter's decline ("quarn: Python target
// cannot emit this program — ..." and its span) or the construct a later
// build writes.
PythonProgram lower_python_resolved_unit(const resolve::ResolveOutput& unit, syntax::LangVersion language,
                                         bool unchecked, std::string_view entry,
                                         const std::optional<std::string>& replay,
                                         const std::vector<value::ExternSandboxPolicy>& policies,
                                         const std::optional<FsRoots>& roots);

}  // namespace quarn::driver
