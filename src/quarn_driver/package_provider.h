// The file provider of package mode: the sources under the package root,
// every package of the dependency graph mounted under its name (the name
// alone, with `.qrn`, reaches its entry module) and one generated stub per
// extern module.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quarn_driver/package_target.h"
#include "quarn_driver/source_overlay.h"
#include "quarn_resolve/output.h"
#include "quarn_resolve/provider.h"

namespace quarn::driver {

class PackageProvider final : public resolve::FileProvider {
 public:
  // Borrows the target for the length of one command.
  explicit PackageProvider(const PackageTarget& target) : target_(target) {}

  // The extern module a logical path names (`a/b.qrn` names `a.b`), or null.
  const std::pair<const std::string, package::ExternModule>* extern_module_for_path(std::string_view path) const;
  // Whether `name` lies in the namespace of some extern module (its first
  // segment; inside a dependency its first two).
  bool extern_namespace_root(std::string_view name) const;
  // The virtual entries extern modules add to a directory.
  resolve::Listing extern_entries(std::string_view dir) const;
  // The on-disk path a logical path maps to.
  std::string physical_path(std::string_view path) const;

  std::optional<std::string> read(std::string_view path) const override;
  bool is_file(std::string_view path) const override;
  bool is_extern_file(std::string_view path) const override;
  bool is_extern_namespace(std::string_view dotted_name) const override;
  std::optional<std::string> extern_replay_error(std::string_view dotted_name) const override;
  resolve::Listing list(std::string_view dir) const override;
  std::optional<std::string> physical_id(std::string_view path) const override;
  // Each package's imports resolve in that package (see
  // resolve::import_in_graph); a dependency's files are shown where they lie.
  std::optional<std::string> import_name(std::string_view importer, std::string_view written) const override;
  std::string shown_path(std::string_view path) const override;

 private:
  const PackageTarget& target_;
};

// Resolves the target's entry through its provider (empty logical root, the
// target's language), every dependency file then named by where it lies:
// the one way a package becomes a resolved unit. The second form starts at
// `entry` (a logical path of the package) with `overlay` standing in for
// the files it names (an editor's open documents).
resolve::ResolveOutput resolve_package_unit(const PackageTarget& target);
resolve::ResolveOutput resolve_package_unit(const PackageTarget& target, std::string_view entry,
                                            const SourceOverlay& overlay);
// Names every dependency file of `unit` (resolved over the target) by its
// path relative to the package root instead of its logical path.
void show_dependency_files(resolve::ResolveOutput& unit, const PackageTarget& target);

// The generated source of one extern module: a header comment and one
// exported function per declaration returning its result type's default.
std::string extern_source(std::string_view module, const std::vector<package::ExternFunction>& functions);
std::string extern_default_expr(const package::AbiType& type);

}  // namespace quarn::driver
