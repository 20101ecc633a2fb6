// The packages a build takes in: the root package's dependencies, their
// dependencies in turn, and so on. Each package is taken in once, under its
// name: a name reached twice must be reached with the same source, and no
// package may depend on itself through others.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_package/manifest.h"
#include "quarn_package/package_error.h"

namespace quarn::package {

// One dependency package of the graph (never the root).
struct GraphPackage {
  std::string name;
  // Where it lies: `<dir>/<path>` as joined for the manifest naming it, or the copy
  // `<root package>/vendor/<name>/<version>` of a registry package.
  std::filesystem::path dir;
  // That directory relative to the root package's (the lock records a
  // package the root does not name itself by this path).
  std::string relative_dir;
  std::optional<std::string> version;  // a registry package
  // The first package whose manifest names it ("" for the root) and that
  // manifest's entry.
  std::string required_by;
  Dependency declared;
  // The loaded package; absent only for a registry package whose copy the
  // walk was told it may do without (see below).
  std::optional<Project> project;
  // Its own dependencies, by name (every one is a package of the graph).
  std::set<std::string, std::less<>> dependencies;
};

struct PackageGraphEdge {
  std::string from;  // "" for the root
  std::string name;
  Dependency declared;
};

struct PackageGraph {
  std::set<std::string, std::less<>> root_dependencies;
  std::map<std::string, GraphPackage, std::less<>> packages;
  // Every manifest entry the walk followed, in walk order.
  std::vector<PackageGraphEdge> edges;
};

// The quarn.toml of the graph's package `name` (the walk reached it, so it
// is there; an empty path otherwise).
inline std::filesystem::path manifest_of(const PackageGraph& graph, std::string_view name) {
  auto it = graph.packages.find(name);
  return it == graph.packages.end() ? std::filesystem::path() : it->second.dir / "quarn.toml";
}

// How the walk treats a registry dependency: `Refused` stops at it with the
// message that it needs `--locked` (a command loading a package without
// it), `Vendored` loads its copy under vendor/, `VendoredIfPresent` does
// so only when the manifest entry has no `hash` or the copy is there (the
// lock writer, which needs no copy for a hash it is given).
enum class RegistryCopies { Refused, Vendored, VendoredIfPresent };

// Walks the dependencies breadth first, each package's in name order
// (skipping `std` and an entry with neither path nor version). Every
// dependency is loaded and must be the package its entry names; it must not
// shadow a module path of the package naming it; a name reached again must
// name the same directory (or version); the graph must have no cycle; and
// a package the root does not name itself must not shadow a root module
// path either. The first failure is the result.
PackageResult<PackageGraph> load_package_graph(const Project& root, RegistryCopies registry);

// An extern module of a package the build takes in. A dependency's module
// is mounted, imported inside it and locked under `<package>.<module>`, the
// name its own modules have there; the root's modules keep their names.
struct GraphExtern {
  std::string package;          // "" for the root package
  std::string declared;         // its name in that package's quarn.toml
  std::filesystem::path root;   // that package's directory
  std::string shown_root;       // that directory from the root package ("" for the root)
  ExternModule module;
};

// Every extern module of the root and of each loaded package of `graph`, by
// mounted name (byte order).
std::map<std::string, GraphExtern, std::less<>> graph_externs(const Project& root, const PackageGraph& graph);

}  // namespace quarn::package
