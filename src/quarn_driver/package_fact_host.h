// The kernel fact host of package mode: it answers with the same logical tree
// the package file provider shows the resolver (the package root, every
// dependency mounted under its name, one generated stub per extern module),
// so a package resolves alike on both roads. Also the package facts a
// package-mode request carries.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "quarn_driver/package_provider.h"
#include "quarn_driver/package_target.h"
#include "quarn_kernel/drive.h"
#include "quarn_kernel/host_facts.h"

namespace quarn::driver {

class PackageFactHost final : public kernel::HostFactSource {
 public:
  // Borrows the target for the length of one command. The package root and
  // the dependency roots are canonicalised once, here.
  explicit PackageFactHost(const PackageTarget& target);

  // The query's mount id is never consulted: paths are the package's
  // logical paths.
  kernel::HostFact respond(const kernel::KernelRequest& request, const kernel::HostQuery& query) const override;

 private:
  const PackageTarget& target_;
  PackageProvider provider_;
  // (mount id, canonical root) in mount-id order: the dependencies ("dep:"
  // sorts before "root"), then the package root; a root that could not be
  // canonicalised is left out.
  std::vector<std::pair<std::string, std::string>> roots_;
};

kernel::PackageFacts package_kernel_facts(const PackageTarget& target);

}  // namespace quarn::driver
