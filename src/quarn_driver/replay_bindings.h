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

ExternReplayBindings load_extern_replay_bindings(const std::filesystem::path& root,
                                                 const std::map<std::string, package::ExternModule, std::less<>>& externs);

}  // namespace quarn::driver
