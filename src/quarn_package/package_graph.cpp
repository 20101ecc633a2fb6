// Walking a package's dependencies into one graph of packages.
#include "quarn_package/package_graph.h"

#include <sys/stat.h>

#include <deque>
#include <functional>
#include <system_error>

namespace quarn::package {
namespace {

namespace fs = std::filesystem;

// The metadata query: any kind of entry counts, a directory as well as a file.
bool holds(const fs::path& root, const std::string& name) {
  struct stat st;
  // Since `lstat` does not follow links, a symbolic link counts even when its target is gone. For
  // `util`, either an entry `util` or an entry `util.qrn` is enough; an `lstat` that fails for
  // whatever reason reads as absence.
  return ::lstat((root / name).c_str(), &st) == 0 || ::lstat((root / (name + ".qrn")).c_str(), &st) == 0;
}

// Where a dependency's directory lies, for telling two sources apart: its
// canonical path where it exists, else the lexical one.
fs::path identity_of(const fs::path& dir) {
  std::error_code ec;
  // The error-code overload keeps a file system failure from throwing; the comparison then falls
  // back to the normalised text of the path.
  fs::path canonical = fs::weakly_canonical(dir, ec);
  return ec ? dir.lexically_normal() : canonical;
}

std::string relative_text(const fs::path& dir, const fs::path& root) {
  // With root `/w/app` and a dependency path `../util/`, the joined directory normalises to
  // `/w/util/`, becomes `../util/` relative to the root, and loses its slash to give `../util`. An
  // empty result means that no relative form exists, so the normalised directory itself is shown.
  fs::path rel = dir.lexically_normal().lexically_relative(root);
  std::string text = rel.empty() ? dir.lexically_normal().generic_string() : rel.generic_string();
  while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  return text;
}

std::string shown_name(const std::string& name) { return name.empty() ? "the root package" : "`" + name + "`"; }

// How a manifest entry names its source, in a message.
std::string source_text(const GraphPackage& p) {
  if (p.version) return "version `" + *p.version + "`";
  return "path `" + p.relative_dir + "`";
}

}  // namespace

PackageResult<PackageGraph> load_package_graph(const Project& root, RegistryCopies registry) {
  using R = PackageResult<PackageGraph>;
  // Three passes build the result: a queue-driven walk fills `packages` and `edges`, a depth-first
  // search then looks for cycles, and a last loop checks the indirect packages against the root's
  // module paths.
  PackageGraph graph;
  const std::string& root_name = root.manifest.package.name;
  const fs::path root_identity = identity_of(root.root);
  // Packages whose own dependencies are still to be walked, in walk order.
  std::deque<std::string> pending{""};
  // The empty name stands for the root. A name is queued only when it is first added to
  // `packages`, so each manifest is walked once and the loop ends even when the dependencies form
  // a cycle.
  while (!pending.empty()) {
    // This has to be a copy, because `pop_front` destroys the element it came from.
    const std::string from = pending.front();
    pending.pop_front();
    const bool at_root = from.empty();
    // The pointer stays good while packages are added below, since inserting into a `std::map`
    // does not move its existing elements.
    const GraphPackage* owner = at_root ? nullptr : &graph.packages.at(from);
    if (!at_root && !owner->project) continue;
    const Project& project = at_root ? root : *owner->project;
    const fs::path base = at_root ? root.root : owner->dir;
    for (const auto& entry : project.manifest.dependencies) {
      const std::string& name = entry.first;
      const Dependency& dep = entry.second;
      if (name == "std" || (!dep.path && !dep.version)) continue;
      GraphPackage found;
      found.name = name;
      found.required_by = from;
      found.declared = dep;
      if (dep.path) {
        // The path is taken from the package naming it, not from the root. If `/w/app` names
        // `libs/util` and that names `../core`, the directory is `/w/app/libs/util/../core` and
        // `relative_dir` is `libs/core`.
        found.dir = base / *dep.path;
      } else {
        found.version = *dep.version;
        if (registry == RegistryCopies::Refused)
          return R::err(package_error("registry package `" + name + "` version `" + *dep.version +
                                      "` requires `--locked` and vendored content at `vendor/" + name + "/" +
                                      *dep.version + "`"));
        if (auto e = check_vendorable_version(name, *dep.version)) return R::err(*e);
        // Registry copies lie under the root's vendor directory even when a dependency names them,
        // hence `root.root` and not `base`.
        found.dir = registry_vendor_root(root.root, name, *dep.version);
      }
      found.relative_dir = relative_text(found.dir, root.root);
      // A dependency must not shadow a module path of the package naming it.
      auto shadows = [&]() -> PackageStatus {
        if (!holds(base, name)) return std::nullopt;
        const std::string kind = found.version ? "registry" : "local";
        if (at_root)
          return package_error(kind + " package dependency `" + name + "` conflicts with a root module path");
        return package_error(kind + " package dependency `" + name + "` of `" + from +
                             "` conflicts with a module path of `" + from + "`");
      };
      // The edge is recorded before the early `continue`s, so a later manifest naming a known
      // package is kept too, along with its own `hash`. Locked verification relies on that to
      // compare every manifest's hash.
      graph.edges.push_back(PackageGraphEdge{from, name, dep});
      if (at_root) graph.root_dependencies.insert(name);
      else graph.packages.at(from).dependencies.insert(name);

      // The root package reached again: a cycle, named below.
      if (name == root_name && !found.version && identity_of(found.dir) == root_identity) continue;
      if (auto known = graph.packages.find(name); known != graph.packages.end()) {
        const GraphPackage& first = known->second;
        // Comparing the optionals settles mixed kinds as well: a first source of version `1.2.0`
        // never equals a later path entry, whose version is empty. Two path entries match when
        // their directories have the same identity, however they are spelled.
        const bool same = first.version ? found.version == first.version
                                        : !found.version && identity_of(first.dir) == identity_of(found.dir);
        if (!same)
          return R::err(package_error("dependency `" + name + "` is reached with two different sources: " +
                                      shown_name(first.required_by) + " requires " + source_text(first) + ", " +
                                      shown_name(from) + " requires " + source_text(found)));
        if (auto e = shadows()) return R::err(*e);
        continue;
      }
      // Packages are keyed by name alone, so another package may not carry the root's name. The
      // cycle search depends on this when it treats `root_name` as the root.
      if (name == root_name)
        return R::err(package_error("dependency `" + name + "` is reached with two different sources: " +
                                    "the root package is `" + name + "`, " + shown_name(from) + " requires " +
                                    source_text(found)));

      const bool have_copy = found.version ? fs::exists(found.dir) : true;
      // Loading is skipped only for a registry package in `VendoredIfPresent` mode that has a
      // `hash` and no copy on disk. In `Vendored` mode the load is attempted regardless, so a
      // missing copy shows up as a load failure.
      if (!found.version || registry == RegistryCopies::Vendored || !dep.hash || have_copy) {
        auto loaded = Project::load(found.dir);
        if (!loaded) {
          if (found.version && registry == RegistryCopies::VendoredIfPresent)
            return R::err(package_error("registry package `" + name + "` version `" + *found.version +
                                        "` needs `hash` in quarn.toml or vendored content at `" +
                                        path_text(found.dir) + "` before `quarn lock`: " + loaded.error().message));
          return R::err(loaded.error());
        }
        if (auto e = found.version ? check_vendored_package(name, *found.version, found.dir, loaded.value())
                                   : check_local_package(name, found.dir, loaded.value()))
          return R::err(*e);
        found.project = std::move(loaded.value());
      }
      // The check must come before `found` is moved into the map, because the lambda reads it by
      // reference.
      if (auto e = shadows()) return R::err(*e);
      pending.push_back(name);
      graph.packages.emplace(name, std::move(found));
    }
  }

  // A cycle, named from the first package on it that the walk met.
  std::map<std::string, int, std::less<>> state;  // 1 on the current path, 2 done
  std::vector<std::string> path;
  std::optional<std::string> cycle;
  std::function<void(const std::string&)> visit = [&](const std::string& at) {
    state[at] = 1;
    path.push_back(at);
    const auto& next = at == root_name ? graph.root_dependencies : graph.packages.at(at).dependencies;
    for (const std::string& n : next) {
      if (cycle) break;
      // A name that is not in `packages` can only be the root, which the walk leaves out of the
      // map when a path leads back to it.
      const std::string node = graph.packages.contains(n) ? n : root_name;
      // A node in state 1 is still on `path`, so the cycle runs from its place there to the end.
      // With `path` holding `app`, `a`, `b` and `b` depending on `a`, the text leaves out `app`
      // and reads `a` -> `b` -> `a`.
      if (state[node] == 1) {
        std::string text;
        bool on = false;
        for (const std::string& p : path) {
          on = on || p == node;
          if (on) text += "`" + p + "` -> ";
        }
        cycle = text + "`" + node + "`";
        break;
      }
      if (state[node] == 0) visit(node);
    }
    path.pop_back();
    state[at] = 2;
  };
  visit(root_name);
  if (cycle) return R::err(package_error("package dependencies form a cycle: " + *cycle));

  // The root's direct dependencies were already checked by `shadows` with the root as `base`; only
  // the indirect ones are left.
  for (const auto& [name, p] : graph.packages)
    if (!graph.root_dependencies.contains(name) && holds(root.root, name))
      return R::err(package_error("package `" + name + "`, a dependency of `" + p.required_by +
                                  "`, conflicts with a root module path"));
  return R::ok(std::move(graph));
}

std::map<std::string, GraphExtern, std::less<>> graph_externs(const Project& root, const PackageGraph& graph) {
  std::map<std::string, GraphExtern, std::less<>> out;
  // The root's modules keep their declared name as key, while a module `fs` of package `util` gets
  // the key `util.fs`.
  for (const auto& [module, ext] : root.manifest.externs)
    out.emplace(module, GraphExtern{"", module, root.root, "", ext});
  for (const auto& [name, p] : graph.packages) {
    // A package accepted on its hash alone has no manifest in memory, so its extern modules cannot
    // be listed.
    if (!p.project) continue;
    for (const auto& [module, ext] : p.project->manifest.externs)
      out.emplace(name + "." + module, GraphExtern{name, module, p.dir, p.relative_dir, ext});
  }
  return out;
}

}  // namespace quarn::package
