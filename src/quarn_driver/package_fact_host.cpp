// The package fact host and the package facts.
#include "quarn_driver/package_fact_host.h"

#include <algorithm>

#include "quarn_driver/fact_host.h"
#include "quarn_kernel/fact_provider.h"
#include "quarn_resolve/provider.h"

namespace quarn::driver {
namespace {

using kernel::ContainmentFact;
using kernel::ContainmentStatus;
using kernel::DirectoryEntry;
using kernel::DirectoryFact;
using kernel::DirectoryStatus;

// The order covers the name and then the kind, a file before a directory, so equal entries become
// neighbours, which std::unique needs. A file and a directory that share a name both stay.
void sort_unique(std::vector<DirectoryEntry>& entries) {
  std::sort(entries.begin(), entries.end(), [](const DirectoryEntry& a, const DirectoryEntry& b) {
    if (a.name != b.name) return a.name < b.name;
    return !a.is_dir && b.is_dir;
  });
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
}

}  // namespace

PackageFactHost::PackageFactHost(const PackageTarget& target) : target_(target), provider_(target) {
  // Mount ids are spelled as in `package_kernel_facts`, `dep:` plus the dependency's name. The
  // dependencies go in before the package root to keep the order the header promises.
  for (const auto& [name, mount] : target.mounts)
    if (std::optional<std::string> root = canonical_host_path(mount.root)) roots_.emplace_back("dep:" + name, *root);
  if (std::optional<std::string> root = canonical_host_path(target.root)) roots_.emplace_back("root", *root);
}

// Answers from two layers: the extern modules and dependency mounts known from the target, and the
// files on disk that the provider maps a logical path to. Each kind of query combines the two in
// its own way.
kernel::HostFact PackageFactHost::respond(const kernel::KernelRequest&, const kernel::HostQuery& query) const {
  const std::string& path = query.logical_path;
  switch (query.kind) {
    case kernel::QueryKind::ReadSource:
      // The extern lookup comes first, so a generated stub wins over a file on disk at the same
      // logical path.
      if (auto* ext = provider_.extern_module_for_path(path))
        return kernel::SourceFact::present(extern_source(ext->first, ext->second.functions));
      return source_fact_from_path(provider_.physical_path(path));
    case kernel::QueryKind::ListDirectory: {
      const std::string dir = resolve::normalize_path(path);
      std::vector<DirectoryEntry> virtual_entries;
      for (const resolve::ListingEntry& e : provider_.extern_entries(dir))
        virtual_entries.push_back(DirectoryEntry{e.name, e.is_dir});
      // Mounts show up only in the listing of the logical root, each as a directory and as a
      // module file: a dependency mounted as `json` adds `json` and `json.qrn`.
      if (dir.empty()) {
        for (const auto& [name, mount] : target_.mounts) {
          virtual_entries.push_back(DirectoryEntry{name, true});
          virtual_entries.push_back(DirectoryEntry{name + ".qrn", false});
        }
      }
      DirectoryFact fact = directory_fact_from_path(provider_.physical_path(path));
      // An unreadable directory is returned as it is, even when virtual entries exist, so the
      // failure is not hidden behind a partial listing.
      if (fact.status == DirectoryStatus::Unreadable) return fact;
      // A directory that exists only through extern modules or mounts has nothing on disk. It
      // counts as present once there is a virtual entry to show, and stays missing otherwise.
      if (fact.status == DirectoryStatus::Missing) {
        if (virtual_entries.empty()) return fact;
        fact.status = DirectoryStatus::Present;
      }
      fact.entries.insert(fact.entries.end(), virtual_entries.begin(), virtual_entries.end());
      // The virtual entries were appended behind the disk entries, so the merged list has to be
      // sorted again, and a name found in both layers is reduced to one entry.
      sort_unique(fact.entries);
      return fact;
    }
    case kernel::QueryKind::PhysicalContainment: {
      // Tested on the logical path itself, before any lookup, so a path with a parent segment is
      // outside wherever it would lead.
      if (resolve::has_parent_segment(path)) return ContainmentFact{ContainmentStatus::Outside, {}};
      // Only an extern module's own file lives in memory (its identity is
      // always present); a real file under an extern namespace is judged by
      // where it physically lies.
      if (provider_.extern_module_for_path(path))
        return ContainmentFact{ContainmentStatus::Inside, kernel::physical_alias_class("extern", path)};
      // The canonical mapped path, else the physical identity (none: missing).
      std::optional<std::string> target = canonical_host_path(provider_.physical_path(path));
      if (!target) target = provider_.physical_id(path);
      if (!target) return ContainmentFact{ContainmentStatus::Missing, {}};
      // Candidates sort by mount id, then remainder: a file under both the
      // package root and a dependency's belongs to the dependency.
      std::optional<std::pair<std::string, std::string>> best;
      for (const auto& [id, root] : roots_) {
        std::optional<std::string> remainder = remainder_below(root, *target);
        if (!remainder) continue;
        std::pair<std::string, std::string> candidate{id, std::move(*remainder)};
        // The smallest pair wins. With a dependency `json` stored in the package's own
        // `vendor/json`, the file `vendor/json/a.qrn` matches both roots, and `dep:json` sorts
        // before `root`, so the order in which the roots are visited does not matter.
        if (!best || candidate < *best) best = std::move(candidate);
      }
      // The file has a physical identity but lies below none of the roots, which is a different
      // answer from the missing one above.
      if (!best) return ContainmentFact{ContainmentStatus::Outside, {}};
      return ContainmentFact{ContainmentStatus::Inside, kernel::physical_alias_class(best->first, best->second)};
    }
  }
  // Each case above returns, so this is reached only by a query kind the switch does not name.
  return kernel::SourceFact{kernel::SourceStatus::Missing, {}, {}};
}

kernel::PackageFacts package_kernel_facts(const PackageTarget& target) {
  kernel::PackageFacts facts;
  for (const auto& [name, mount] : target.mounts) facts.dependency_mount_ids.push_back("dep:" + name);
  const package::PackageSection& p = target.project.manifest.package;
  facts.executable_profile = p.name + "@" + p.version;
  for (const auto& [module, ext] : target.externs) facts.extern_modules.insert(module);
  facts.extern_replay_errors = target.replay_errors;
  facts.scopes = target.scopes;
  // Capabilities are plain strings in one collection. Those for files carry their root after a
  // colon, so reading and writing the same root stay separate entries, while the web ones are bare
  // names present only when granted.
  for (const std::string& root : target.fs_read) facts.capabilities.insert("fs.read:" + root);
  for (const std::string& root : target.fs_write) facts.capabilities.insert("fs.write:" + root);
  if (target.web_open_text) facts.capabilities.insert("web.open-text");
  if (target.web_download_text) facts.capabilities.insert("web.download-text");
  if (target.web_local_state) facts.capabilities.insert("web.local-state");
  facts.build_role = kernel::BuildRole::Package;
  facts.deterministic = target.deterministic;
  facts.locked = target.locked;
  return facts;
}

}  // namespace quarn::driver
