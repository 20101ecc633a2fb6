// A kernel request: everything one compilation needs, self-contained. The
// entry, the mounts, the package facts, the ten resource budgets, the
// terminal phase, the language line and every host fact answered so far.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_kernel/host_facts.h"
#include "quarn_kernel/observation_schema.h"
#include "quarn_resolve/provider.h"
#include "quarn_syntax/lang_version.h"

namespace quarn::kernel {

enum class KernelPhase : uint8_t { Tokens, Ast, Resolved, Typed, Lowered, RustSource };
// "tokens", "ast", "resolved", "typed", "lowered", "rust-source".
std::string_view as_str(KernelPhase phase);

enum class ResourceDimension : uint8_t {
#define QUARN_RESOURCE(name, budget, key) name,
#include "quarn_kernel/resource_dimensions.def"
#undef QUARN_RESOURCE
};
inline constexpr size_t RESOURCE_DIMENSION_COUNT = 10;
// The variant's name: "SourceFacts", "TotalSourceBytes", ...
std::string_view variant_name(ResourceDimension dimension);
// The budget's key in request documents: "sourceFacts", "sourceBytes", ...
std::string_view request_key(ResourceDimension dimension);
uint64_t default_budget(ResourceDimension dimension);

struct Mount {
  std::string id;
  // Normalised; empty for the host's root itself.
  std::string logical_root;
};

enum class BuildRole : uint8_t { Standalone, Package };

struct PackageFacts {
  std::vector<std::string> dependency_mount_ids;
  std::optional<std::string> identity;
  std::optional<std::string> executable_profile;
  // Dotted names (a.b for the file a/b.qrn).
  std::set<std::string, std::less<>> extern_modules;
  std::map<std::string, std::string, std::less<>> extern_replay_errors;
  // What each package of the dependency graph may import, and where its
  // files are shown; empty for a package without dependencies.
  resolve::PackageGraph scopes;
  std::set<std::string, std::less<>> capabilities;
  BuildRole build_role = BuildRole::Standalone;
  bool deterministic = true;
  bool locked = false;
};


struct KernelRequest {
  std::string entry;
  // Never empty; the kernel resolves against the first mount.
  std::vector<Mount> mounts;
  PackageFacts package;
  std::vector<std::string> requested_schemas;
  std::string_view schema = REQUEST_SCHEMA;
  std::array<uint64_t, RESOURCE_DIMENSION_COUNT> budgets{};
  std::map<HostQuery, HostFact> facts;
  KernelPhase terminal_phase = KernelPhase::Typed;
  syntax::LangVersion language = syntax::LangVersion::V5_11;

  uint64_t budget(ResourceDimension d) const { return budgets[static_cast<size_t>(d)]; }

  // The one constructor the driver uses: the entry normalised, one mount
  // "root" at `root` (normalised) or else at the entry's directory, the
  // default budgets, no facts, terminal phase Typed. Never fails; a line the
  // kernel does not complete is declined when the request runs.
  static KernelRequest checked(std::string_view entry, std::optional<std::string_view> root,
                               syntax::LangVersion language, PackageFacts package);
};

}  // namespace quarn::kernel
