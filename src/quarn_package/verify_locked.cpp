// Locked verification: quarn.lock against the manifest and the disk, first
// failure wins, nothing written. Every "stale" message names the recorded
// value first and what the files hash to now second, then what to do.
#include <algorithm>

#include "quarn_package/content_hash.h"
#include "quarn_package/lockfile.h"
#include "quarn_package/package_graph.h"
#include "quarn_package/package_files.h"

namespace quarn::package {
namespace {

// An absent value must not read like a number, so that a message can tell a missing limit from a
// limit of 0.
std::string optional_u64_text(const std::optional<uint64_t>& v) { return v ? std::to_string(*v) : "<none>"; }

const LockPackage* find_registry(const std::vector<LockPackage>& lock, const std::string& name,
                                 const std::string& version) {
  // An entry lacking a version or a source never matches. The returned pointer refers into `lock`
  // and is valid only as long as that vector is left alone; null means that no entry fits.
  for (const LockPackage& p : lock)
    if (p.name == name && p.version && *p.version == version && p.source && *p.source == "registry") return &p;
  return nullptr;
}

const LockPackage* find_path(const std::vector<LockPackage>& lock, const std::string& name, const std::string& path) {
  // Paths are compared as text without normalising, so `../util` does not find an entry recorded
  // as `../util/`. Callers must pass the spelling the lock uses: the manifest's own for a direct
  // dependency, `relative_dir` for an indirect one.
  for (const LockPackage& p : lock)
    if (p.name == name && p.path && *p.path == path) return &p;
  return nullptr;
}

// The readers guarantee one entry per module, so a binary search over the
// entries sorted by module finds it.
const LockExtern* find_extern(const std::vector<const LockExtern*>& sorted, std::string_view module) {
  // `lower_bound` gives the first entry not less than `module`, which may be a different, later
  // name, so equality is tested as well. The list must be in the byte order that
  // `sorted_by_module` produces.
  auto it = std::lower_bound(sorted.begin(), sorted.end(), module,
                             [](const LockExtern* x, std::string_view m) { return x->module < m; });
  return it != sorted.end() && (*it)->module == module ? *it : nullptr;
}

std::vector<const LockExtern*> sorted_by_module(const std::vector<LockExtern>& lock) {
  // Only pointers are sorted, so the lock's own order is untouched; the vector passed in must
  // outlive the result.
  std::vector<const LockExtern*> sorted;
  for (const LockExtern& x : lock) sorted.push_back(&x);
  std::sort(sorted.begin(), sorted.end(), [](const LockExtern* a, const LockExtern* b) { return a->module < b->module; });
  return sorted;
}

// The root entry is looked up by name, version and source before hashes are compared. Changing the
// version in quarn.toml from `1.0.0` to `1.1.0` is therefore reported as a missing root package,
// not as a stale hash.
PackageStatus verify_root_lock(const Project& project, const std::vector<LockPackage>& lock) {
  const PackageSection& pkg = project.manifest.package;
  std::string computed = manifest_sha256(project.manifest_text);
  const LockPackage* root = nullptr;
  for (const LockPackage& p : lock) {
    if (p.name == pkg.name && p.version && *p.version == pkg.version && p.source && *p.source == "root") {
      root = &p;
      break;
    }
  }
  if (!root)
    return package_error("quarn.lock: missing root package `" + pkg.name + "` version `" + pkg.version +
                         "` with source = \"root\"");
  if (!root->manifest_hash) return package_error("quarn.lock root package: missing `manifest_hash`");
  if (*root->manifest_hash != computed)
    return package_error("quarn.lock: root manifest_hash is stale (recorded " + *root->manifest_hash +
                         ", quarn.toml now hashes to " + computed +
                         "): quarn.toml changed after it was locked; run `quarn lock` to lock it as it is");
  return std::nullopt;
}

// Compares the lock with the manifest only and reads no package directory. It also establishes
// that the entry of each direct dependency exists and has a `hash`, which
// verify_registry_dependency_content later dereferences without testing.
PackageStatus verify_dependency_lock_metadata(const Project& project, const std::vector<LockPackage>& lock) {
  for (const auto& [name, dep] : project.manifest.dependencies) {
    if (name == "std") continue;
    if (!dep.path) {
      const std::string& version = *dep.version;
      const LockPackage* p = find_registry(lock, name, version);
      if (!p) return package_error("quarn.lock: missing registry package `" + name + "` version `" + version + "`");
      if (!p->hash)
        return package_error("quarn.lock: registry package `" + name + "` version `" + version +
                             "` is missing `hash`");
      // A registry entry in the manifest may leave out its hash; the lock's hash is then the only
      // one, and the vendored content is measured against it later.
      if (dep.hash && *dep.hash != *p->hash)
        return package_error("quarn.lock: registry package `" + name + "` hash does not match quarn.toml (manifest " +
                             *dep.hash + ", lock " + *p->hash + ")");
    } else {
      // The lock entry of a direct dependency is found by the path exactly as quarn.toml writes
      // it.
      const LockPackage* p = find_path(lock, name, *dep.path);
      if (!p) return package_error("quarn.lock: missing local package `" + name + "` path `" + *dep.path + "`");
      if (!p->hash)
        return package_error("quarn.lock: local package `" + name + "` path `" + *dep.path + "` is missing `hash`");
      if (*dep.hash != *p->hash)
        return package_error("quarn.lock: local package `" + name + "` hash does not match quarn.toml (manifest " +
                             *dep.hash + ", lock " + *p->hash + ")");
    }
  }
  return std::nullopt;
}

// The extern modules one step checks: the root's, or those of the
// dependencies, each by the name it is mounted under, with the directory
// its files lie in.
struct CheckedExtern {
  // All three members borrow: the name and the pointers refer into the project's manifest or into
  // the map made by `graph_externs`, which must stay alive and unchanged while the list is used.
  std::string_view module;
  const std::filesystem::path* root;
  const ExternModule* ext;
};

std::vector<CheckedExtern> root_externs(const Project& project) {
  std::vector<CheckedExtern> out;
  for (const auto& entry : project.manifest.externs) out.push_back(CheckedExtern{entry.first, &project.root, &entry.second});
  return out;
}

// Every locked module must be declared, by the root or by a package it
// takes in (whose graph is loaded only for a module the root does not
// declare).
PackageStatus verify_extern_lock_declared(const Project& project, const std::vector<const LockExtern*>& sorted) {
  // Filled at the first locked module the root does not declare and then reused, so a lock with
  // only root modules costs no walk of the graph in this step.
  std::optional<std::map<std::string, GraphExtern, std::less<>>> of_graph;
  for (const LockExtern* x : sorted) {
    if (project.manifest.externs.contains(x->module)) continue;
    if (!of_graph) {
      // The walk loads the vendored copies, so a dependency that cannot be loaded, or a cycle, is
      // reported from here before the unknown module is.
      auto graph = load_package_graph(project, RegistryCopies::Vendored);
      if (!graph) return graph.error();
      of_graph = graph_externs(project, graph.value());
    }
    // Dependencies' modules are looked up under their mounted name: module `fs` of package `util`
    // must be locked as `util.fs`.
    if (!of_graph->contains(x->module))
      return package_error("quarn.lock: extern module `" + x->module + "` is not declared in quarn.toml");
  }
  return std::nullopt;
}

// Checks that each declared module is locked with the same settings. It has to run before the two
// byte checks on the same list, which dereference the result of `find_extern` without a null test.
PackageStatus verify_extern_lock_declarations(const std::vector<CheckedExtern>& externs,
                                              const std::vector<const LockExtern*>& sorted) {
  for (const CheckedExtern& checked : externs) {
    const std::string module(checked.module);
    const ExternModule& ext = *checked.ext;
    const LockExtern* x = find_extern(sorted, module);
    if (!x) return package_error("quarn.lock: missing extern module `" + module + "`");
    // An empty status means that the two texts agree, which lets the calls below be chained with
    // `||` so that the first differing field is the one reported.
    auto differs = [&](std::string_view field, const std::string& manifest_value,
                       const std::string& lock_value) -> PackageStatus {
      if (manifest_value == lock_value) return std::nullopt;
      return package_error("quarn.lock: extern module `" + module + "` " + std::string(field) +
                           " does not match quarn.toml (manifest " + manifest_value + ", lock " + lock_value + ")");
    };
    PackageStatus e;
    auto path_or_none = [](const std::optional<std::string>& p) { return p ? *p : std::string("<none>"); };
    if ((e = differs("hash", ext.hash, x->hash)) || (e = differs("abi_hash", ext.abi_hash, x->abi_hash)))
      return e;
    // The optionals themselves are compared, and they are turned into text only once they differ,
    // for the message.
    if (ext.artifact_path != x->artifact_path)
      return differs("artifact_path", path_or_none(ext.artifact_path), path_or_none(x->artifact_path));
    if ((e = differs("sandbox", std::string(sandbox_name(ext.sandbox_kind)), std::string(sandbox_name(x->sandbox)))))
      return e;
    if (ext.fuel != x->fuel) return differs("fuel", optional_u64_text(ext.fuel), optional_u64_text(x->fuel));
    if (ext.memory_bytes != x->memory_bytes)
      return differs("memory_bytes", optional_u64_text(ext.memory_bytes), optional_u64_text(x->memory_bytes));
  }
  return std::nullopt;
}

// `shown_from` is the package root the messages show paths from.
PackageStatus verify_extern_artifact_lock_bytes(const std::vector<CheckedExtern>& externs,
                                                const std::vector<const LockExtern*>& sorted,
                                                const std::filesystem::path& shown_from) {
  for (const CheckedExtern& checked : externs) {
    // A module without an artifact path has no artifact file to hash here, so its declared hash is
    // compared with the lock's and nothing more.
    if (!checked.ext->artifact_path) continue;
    const std::string module(checked.module);
    const LockExtern* x = find_extern(sorted, module);
    auto computed = extern_artifact_hash(*checked.root, module, *checked.ext);
    if (!computed) return computed.error();
    // The declaration check already found the manifest's hash equal to the lock's, so one
    // comparison with the lock ties the artifact to both.
    if (computed.value() != x->hash)
      return package_error("quarn.lock: " + extern_artifact_stale(shown_from, *checked.root / "quarn.toml", module, x->hash,
                                                                 computed.value()));
  }
  return std::nullopt;
}

PackageStatus verify_extern_replay_bytes(const std::vector<CheckedExtern>& externs,
                                         const std::vector<const LockExtern*>& sorted) {
  // Unlike the artifact check, this one passes over no module. The fixture's hash is compared with
  // the lock alone, since `replay_hash` is not among the fields matched against the manifest.
  for (const CheckedExtern& checked : externs) {
    const std::string module(checked.module);
    const LockExtern* x = find_extern(sorted, module);
    auto computed = extern_replay_hash(*checked.root, module, *checked.ext);
    if (!computed) return computed.error();
    if (computed.value() != x->replay_hash)
      return package_error("quarn.lock: extern module `" + module + "` replay_hash is stale (recorded " +
                           x->replay_hash + ", its fixture now hashes to " + computed.value() +
                           "): if the fixture's change is meant, run `quarn lock` to record it");
  }
  return std::nullopt;
}

PackageStatus verify_registry_dependency_content(const Project& project, const std::vector<LockPackage>& lock) {
  for (const auto& [name, dep] : project.manifest.dependencies) {
    if (name == "std" || dep.path) continue;
    const std::string& version = *dep.version;
    const LockPackage* p = find_registry(lock, name, version);
    std::filesystem::path dir = registry_vendor_root(project.root, name, version);
    auto loaded = Project::load(dir);
    if (!loaded) return loaded.error();
    // The copy must first be the package and version the manifest names; only then is its content
    // hashed, so a wrong package is reported as such and not as a stale hash.
    if (auto e = check_vendored_package(name, version, dir, loaded.value())) return e;
    auto computed = package_content_hash(dir);
    if (!computed) return computed.error();
    // `p` and its `hash` are present because verify_dependency_lock_metadata has already passed
    // for this same entry.
    if (computed.value() != *p->hash)
      return package_error("vendored registry package `" + name + "` version `" + version +
                           "` content hash is stale (expected " + *p->hash + ", got " + computed.value() + ")");
  }
  return std::nullopt;
}

PackageStatus verify_path_dependency_content(const Project& project) {
  for (const auto& [name, dep] : project.manifest.dependencies) {
    // `std` marks the language line, whatever it names: never a package.
    if (name == "std" || !dep.path) continue;
    std::filesystem::path dir = project.root / *dep.path;
    auto loaded = Project::load(dir);
    if (!loaded) return loaded.error();
    if (auto e = check_local_package(name, dir, loaded.value())) return e;
    // The hash handed over is the manifest's. The metadata step found it equal to the lock's, so
    // the lock needs no second comparison here.
    if (auto e = check_local_content(name, dir, *dep.hash, project.root, project.root / "quarn.toml"))
      return e;
  }
  return std::nullopt;
}

// The packages the root reaches only through other packages, and every
// dependency entry of a manifest other than the root's: each package of
// the graph is locked, and every manifest's hash of it is its content's.
PackageStatus verify_graph_lock(const Project& project, const std::vector<LockPackage>& lock,
                                const std::vector<const LockExtern*>& sorted) {
  // The graph is walked again here, since the one loaded in verify_extern_lock_declared is local
  // to that step and is built only when needed.
  auto graph = load_package_graph(project, RegistryCopies::Vendored);
  if (!graph) return graph.error();
  // The dependencies' extern modules, as the root's are checked above.
  const auto mounted = graph_externs(project, graph.value());
  // These entries point into `mounted`, which therefore has to stay alive until the three checks
  // below are done. The root's own modules, whose `package` is empty, are left out because they
  // were checked before.
  std::vector<CheckedExtern> externs;
  for (const auto& entry : mounted)
    if (!entry.second.package.empty())
      externs.push_back(CheckedExtern{entry.first, &entry.second.root, &entry.second.module});
  PackageStatus e;
  // The declaration check goes first for the same reason as with the root's modules: it proves
  // that each module has a lock entry before the byte checks use it.
  if ((e = verify_extern_lock_declarations(externs, sorted)) || (e = verify_extern_artifact_lock_bytes(externs, sorted, project.root)) ||
      (e = verify_extern_replay_bytes(externs, sorted)))
    return e;
  for (const auto& [name, p] : graph.value().packages) {
    // Direct dependencies were covered by the metadata and content steps; this loop handles the
    // packages that only other packages name.
    if (graph.value().root_dependencies.contains(name)) continue;
    const std::string via = " (a dependency of `" + p.required_by + "`)";
    if (p.version) {
      const LockPackage* entry = find_registry(lock, name, *p.version);
      const std::string which = "registry package `" + name + "` version `" + *p.version + "`";
      if (!entry) return package_error("quarn.lock: missing " + which + via);
      if (!entry->hash) return package_error("quarn.lock: " + which + " is missing `hash`");
      // The vendored content is hashed here because the edge loop below compares registry hashes
      // with the lock only and does not read the files.
      auto computed = package_content_hash(p.dir);
      if (!computed) return computed.error();
      if (computed.value() != *entry->hash)
        return package_error("vendored registry package `" + name + "` version `" + *p.version +
                             "` content hash is stale (expected " + *entry->hash + ", got " + computed.value() + ")");
    } else {
      // An indirect package is locked by its path from the root, not by the path its manifest
      // writes. If the root names `libs/util` and that names `../core`, the entry to find has path
      // `libs/core`.
      const LockPackage* entry = find_path(lock, name, p.relative_dir);
      const std::string which = "local package `" + name + "` path `" + p.relative_dir + "`";
      if (!entry) return package_error("quarn.lock: missing " + which + via);
      if (!entry->hash) return package_error("quarn.lock: " + which + " is missing `hash`");
      // `declared` holds only the entry of the first manifest that named the package; hashes given
      // by further manifests are compared in the edge loop.
      if (p.declared.hash && *entry->hash != *p.declared.hash)
        return package_error("quarn.lock: local package `" + name + "` hash does not match the quarn.toml of `" +
                             p.required_by + "` (manifest " + *p.declared.hash + ", lock " + *entry->hash + ")");
    }
  }
  // Several packages can name the same dependency, each with a hash of its own, so the loop goes
  // over edges and not packages. Edges from the root are skipped because its manifest was verified
  // in the earlier steps.
  for (const PackageGraphEdge& edge : graph.value().edges) {
    if (edge.from.empty()) continue;
    const GraphPackage* p = nullptr;
    if (auto it = graph.value().packages.find(edge.name); it != graph.value().packages.end()) p = &it->second;
    if (!p || !edge.declared.hash) continue;
    // A path dependency's hash is checked against the directory's content. For a registry package
    // it is enough to match the lock, whose hash has by now been compared with the vendored copy.
    if (edge.declared.path) {
      if (auto e = check_local_content(edge.name, p->dir, *edge.declared.hash, project.root,
                                       manifest_of(graph.value(), edge.from), edge.from))
        return e;
    } else if (const LockPackage* entry = find_registry(lock, edge.name, *edge.declared.version);
               entry && entry->hash && *entry->hash != *edge.declared.hash) {
      return package_error("quarn.lock: registry package `" + edge.name + "` hash does not match the quarn.toml of `" +
                           edge.from + "` (manifest " + *edge.declared.hash + ", lock " + *entry->hash + ")");
    }
  }
  return std::nullopt;
}

}  // namespace

PackageStatus Project::verify_locked() const {
  // Versions are checked before quarn.lock is even read, so an unusable version is reported ahead
  // of a missing lock file and before a vendor path is built from it.
  for (const auto& [name, dep] : manifest.dependencies)
    if (name != "std" && !dep.path && dep.version)
      if (auto e = check_vendorable_version(name, *dep.version)) return e;
  std::filesystem::path path = root / "quarn.lock";
  auto text = read_text_file(path);
  if (!text) return package_error("cannot read `" + path_text(path) + "`: " + text.error());
  auto entries = parse_lock_entries(text.value());
  if (!entries) return entries.error();
  const std::vector<LockPackage>& packages = entries.value().packages;
  // The sorted pointers and `packages` both refer into `entries`, which lives until the function
  // returns.
  const std::vector<const LockExtern*> sorted = sorted_by_module(entries.value().externs);
  const std::vector<CheckedExtern> own = root_externs(*this);
  PackageStatus e;
  // Each step assigns its result to `e`, and `||` stops at the first one that is set. The order
  // matters: the metadata and declaration steps prove that entries and hashes exist before the
  // content steps dereference them, and the graph step relies on the root's dependencies having
  // been checked.
  if ((e = verify_root_lock(*this, packages)) || (e = verify_dependency_lock_metadata(*this, packages)) ||
      (e = verify_extern_lock_declared(*this, sorted)) || (e = verify_extern_lock_declarations(own, sorted)) ||
      (e = verify_extern_artifact_lock_bytes(own, sorted, root)) || (e = verify_extern_replay_bytes(own, sorted)) ||
      (e = verify_registry_dependency_content(*this, packages)) ||
      (e = verify_path_dependency_content(*this)) || (e = verify_graph_lock(*this, packages, sorted)))
    return e;
  return std::nullopt;
}

}  // namespace quarn::package
