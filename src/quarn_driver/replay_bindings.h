// The replay side of a package's extern modules: every module's fixture read
// into one shared store, the sandbox policies, and per module the message of a
// fixture that failed to load. Loading never fails; a broken fixture matters
// only where its module is imported.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "quarn_package/manifest.h"
#include "quarn_value/extern_replay.h"

namespace quarn::driver {

// The key under which an invalid policy list is recorded.
inline constexpr std::string_view kExternPolicyKey = "<extern-policy>";

struct ExternReplayBindings {
  // The text of every fixture that loaded, in module-name order, each ending
  // in LF (an empty fixture contributes one LF).
  std::string replay_text;
  std::vector<value::ExternSandboxPolicy> policies;  // one per module, in name order
  value::ExternReplayStore store = value::ExternReplayStore::empty();
  std::map<std::string, std::string, std::less<>> errors;  // module (or kExternPolicyKey) → message
};

// Where a dependency's extern module comes from: the package's directory,
// that directory as shown from the root package, and the package's name.
// Its fixture is read there, and the rows of the fixture, which name the
// modules as the package declares them, are taken under the names they are
// mounted by (`<package>.<module>`).
struct ExternOrigin {
  std::filesystem::path root;
  std::string shown_root;
  std::string package;
};

// `externs` by mounted name; a module without an origin is the root
// package's, its fixture read below `root`.
ExternReplayBindings load_extern_replay_bindings(
    const std::filesystem::path& root, const std::map<std::string, package::ExternModule, std::less<>>& externs,
    const std::map<std::string, ExternOrigin, std::less<>>& origins = {});

// The rows of a fixture with each row's module named under `package`:
// `{"module":"net.geo",...}` becomes `{"module":"lib.net.geo",...}` in the
// canonical form. A line that is not such a row stays as it is, for the
// store to report.
std::string rows_under_package(std::string_view fixture, std::string_view package);

}  // namespace quarn::driver
