// The Python emitter: a resolved unit, with the checker's type aliases, as
// one self-contained Python 3.11 program that imports the runtime module
// `quarn_py_rt` and nothing else of its own. Two run modes: trace (`run`
// returns one trace line of JSON, which `__main__` prints) and application
// (`run` returns the exit status, which `__main__` exits with).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quarn_check/infos.h"
#include "quarn_check/table.h"
#include "quarn_emit_py/error.h"
#include "quarn_resolve/output.h"
#include "quarn_value/extern_replay.h"

namespace quarn::emit_py {

// Module name -> that module's type aliases (every alias, exported or not).
using CheckedAliases = std::map<std::string, check::OrderedTable<check::ExportedAlias>, std::less<>>;

struct RunMode {
  bool application = false;
  // Application mode: the package's file-system roots.
  std::vector<std::string> read_roots;
  std::vector<std::string> write_roots;
};

// The program text, or the error that stopped the emission (no text then).
using Emitted = std::variant<std::string, PyEmitError>;

Emitted emit_module_with_checked_aliases_and_extern_replay_and_policies(
    const resolve::ResolveOutput& unit, const CheckedAliases* aliases, const std::optional<std::string>& replay,
    const std::vector<value::ExternSandboxPolicy>& policies);
Emitted emit_application_module_with_checked_aliases_and_extern_replay_and_policies(
    const resolve::ResolveOutput& unit, const CheckedAliases* aliases, const std::optional<std::string>& replay,
    const std::vector<value::ExternSandboxPolicy>& policies, std::vector<std::string> read_roots,
    std::vector<std::string> write_roots);
Emitted emit_module_with_run_mode(const resolve::ResolveOutput& unit, const CheckedAliases* aliases,
                                  const std::optional<std::string>& replay,
                                  const std::vector<value::ExternSandboxPolicy>& policies, const RunMode& mode);

// The value of the sandbox-policies constant: "" without policies, else a
// JSON array of objects with the keys in ascending order.
std::string policies_json(const std::vector<value::ExternSandboxPolicy>& policies);

// A fixed section of every emitted program ("header", "prelude", "trace
// run", ...), as the emitter's data file holds it; empty for an unknown name.
std::string_view program_frame(std::string_view section);

}  // namespace quarn::emit_py
