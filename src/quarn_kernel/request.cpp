// Building a kernel request, and the text forms of phases and dimensions.
#include "quarn_kernel/request.h"

#include "quarn_resolve/provider.h"

namespace quarn::kernel {

// Gives phases and resource dimensions their text forms and fills in a new request with its
// defaults. The dimension lookups and the default budgets all read one table, expanded from the
// same .def file as the enum, so an enum value is also its row number.
std::string_view as_str(KernelPhase phase) {
  switch (phase) {
    case KernelPhase::Tokens: return "tokens";
    case KernelPhase::Ast: return "ast";
    case KernelPhase::Resolved: return "resolved";
    case KernelPhase::Typed: return "typed";
    case KernelPhase::Lowered: return "lowered";
    case KernelPhase::RustSource: return "rust-source";
  }
  return "";
}

namespace {

struct DimensionRow {
  std::string_view name;
  uint64_t budget;
  std::string_view key;
};

constexpr DimensionRow DIMENSIONS[] = {
#define QUARN_RESOURCE(name, budget, key) {#name, budget, key},
#include "quarn_kernel/resource_dimensions.def"
#undef QUARN_RESOURCE
};
// The count is written by hand in the header, so a dimension added to the .def file stops the
// build until the count is raised too.
static_assert(std::size(DIMENSIONS) == RESOURCE_DIMENSION_COUNT);

}  // namespace

std::string_view variant_name(ResourceDimension d) { return DIMENSIONS[static_cast<size_t>(d)].name; }
std::string_view request_key(ResourceDimension d) { return DIMENSIONS[static_cast<size_t>(d)].key; }
uint64_t default_budget(ResourceDimension d) { return DIMENSIONS[static_cast<size_t>(d)].budget; }

KernelRequest KernelRequest::checked(std::string_view entry, std::optional<std::string_view> root,
                                     syntax::LangVersion language, PackageFacts package) {
  KernelRequest request;
  request.entry = resolve::normalize_path(entry);
  std::string root_path;
  // An explicit root wins. Otherwise a normalised entry of "a/b.qrn" gives the root "a", and
  // "b.qrn", having no slash, leaves it empty, which means the host's root.
  if (root) {
    root_path = resolve::normalize_path(*root);
  } else if (size_t slash = request.entry.rfind('/'); slash != std::string::npos) {
    root_path = request.entry.substr(0, slash);
  }
  request.mounts.push_back(Mount{"root", std::move(root_path)});
  request.package = std::move(package);
  request.requested_schemas = {std::string(RESPONSE_SCHEMA), std::string(PROVENANCE_SCHEMA)};
  for (size_t i = 0; i < RESOURCE_DIMENSION_COUNT; ++i) request.budgets[i] = DIMENSIONS[i].budget;
  request.terminal_phase = KernelPhase::Typed;
  request.language = language;
  return request;
}

}  // namespace quarn::kernel
