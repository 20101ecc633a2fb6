// The package file provider and the extern module stubs.
#include "quarn_driver/package_provider.h"

#include <sys/stat.h>

#include <algorithm>

#include "quarn_diag/utf8.h"
#include "quarn_resolve/resolve.h"

namespace quarn::driver {
namespace {

using resolve::Listing;
using resolve::ListingEntry;

// Turns a dotted module name into its logical file, so `a.b` gives `a/b.qrn`;
// `extern_module_for_path` goes the other way.
std::string module_file(std::string_view module) {
  std::string out(module);
  std::replace(out.begin(), out.end(), '.', '/');
  return out + ".qrn";
}

// Absolute on-disk paths are read through a provider rooted at "/".
const resolve::PhysicalProvider& disk() {
  // Built on the first call and shared from then on, since the provider holds no state of a
  // particular package.
  static const resolve::PhysicalProvider provider("/");
  return provider;
}

// `std::unique` drops only neighbouring equal entries, so the sort has to come first.
void sort_unique(Listing& listing) {
  resolve::sort_listing(listing);
  listing.erase(std::unique(listing.begin(), listing.end()), listing.end());
}

}  // namespace

// Strips the four characters of `.qrn` and turns slashes into dots, so `a/b.qrn` is looked up as
// `a.b`. The result points into the target's own map and stays valid only as long as the borrowed
// target does.
const std::pair<const std::string, package::ExternModule>* PackageProvider::extern_module_for_path(
    std::string_view raw) const {
  std::string path = resolve::normalize_path(raw);
  if (!path.ends_with(".qrn")) return nullptr;
  std::string name = path.substr(0, path.size() - 4);
  std::replace(name.begin(), name.end(), '/', '.');
  auto it = target_.externs.find(name);
  return it == target_.externs.end() ? nullptr : &*it;
}

// Reduces both names to their namespace before comparing, so a name that is no extern module
// itself still matches when it shares a namespace with one.
bool PackageProvider::extern_namespace_root(std::string_view name) const {
  const std::string_view opened = resolve::namespace_in_graph(target_.scopes, name);
  for (const auto& entry : target_.externs)
    if (resolve::namespace_in_graph(target_.scopes, entry.first) == opened) return true;
  return false;
}

// Lists only the next level below the directory. With externs `a.b` and `a.c.d`, the root gets
// directory `a`, and `a` gets file `b.qrn` and directory `c`.
Listing PackageProvider::extern_entries(std::string_view raw) const {
  std::string dir = resolve::normalize_path(raw);
  // The trailing slash keeps directory `a` from matching `ab/x.qrn`; the empty prefix of the root
  // matches every module.
  std::string prefix = dir.empty() ? "" : dir + "/";
  Listing out;
  for (const auto& [module, ext] : target_.externs) {
    std::string file = module_file(module);
    if (!file.starts_with(prefix)) continue;
    std::string rest = file.substr(prefix.size());
    size_t slash = rest.find('/');
    if (slash != std::string::npos) out.push_back(ListingEntry{rest.substr(0, slash), true});
    else out.push_back(ListingEntry{rest, false});
  }
  // Two modules below one directory each add that directory, so duplicates are dropped here.
  sort_unique(out);
  return out;
}

// Tries a mount's entry, then a mount's directory, then the package root. For a mount `dep` at
// `/w/dep` with entry `src/lib.qrn`, `dep.qrn` gives `/w/dep/src/lib.qrn`, `dep` gives `/w/dep`,
// and `dep/x.qrn` gives `/w/dep/x.qrn`.
std::string PackageProvider::physical_path(std::string_view raw) const {
  std::string path = resolve::normalize_path(raw);
  auto join = [](std::string base, std::string_view rest) {
    // An empty remainder returns the base unchanged, so the logical root maps to the package root
    // without a trailing slash.
    if (rest.empty()) return base;
    if (!base.empty() && base.back() != '/') base.push_back('/');
    return base + std::string(rest);
  };
  if (path.ends_with(".qrn")) {
    std::string stem = path.substr(0, path.size() - 4);
    auto it = target_.mounts.find(stem);
    // Only a path of one segment can name a mount's entry; `dep/dep.qrn` is an ordinary file below
    // the mount.
    if (stem.find('/') == std::string::npos && it != target_.mounts.end())
      return join(it->second.root, it->second.entry);
  }
  size_t slash = path.find('/');
  // Without a slash the length is `npos`, and the whole path is taken as the mount name.
  auto it = target_.mounts.find(std::string_view(path).substr(0, slash));
  if (it != target_.mounts.end())
    return slash == std::string::npos ? it->second.root : join(it->second.root, path.substr(slash + 1));
  return join(target_.root, path);
}

std::optional<std::string> PackageProvider::read(std::string_view path) const {
  // The extern lookup comes before the disk here, in `is_file` and in `physical_id`; the three
  // must agree, or a stub could be found but not read. The stub's text is generated again on each
  // read.
  if (auto* ext = extern_module_for_path(path)) return extern_source(ext->first, ext->second.functions);
  return disk().read(physical_path(path));
}

bool PackageProvider::is_file(std::string_view path) const {
  if (extern_module_for_path(path)) return true;
  struct stat st;
  // `stat` follows links, so a link to a regular file counts, while a directory whose name ends in
  // `.qrn` does not.
  return ::stat(physical_path(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool PackageProvider::is_extern_file(std::string_view path) const { return extern_module_for_path(path) != nullptr; }

bool PackageProvider::is_extern_namespace(std::string_view dotted_name) const {
  return extern_namespace_root(dotted_name);
}

std::optional<std::string> PackageProvider::extern_replay_error(std::string_view dotted_name) const {
  // The lookup takes the exact name, with no fallback to its namespace; a missing key means no
  // failure was recorded under it.
  auto it = target_.replay_errors.find(dotted_name);
  if (it == target_.replay_errors.end()) return std::nullopt;
  return it->second;
}

Listing PackageProvider::list(std::string_view raw) const {
  std::string dir = resolve::normalize_path(raw);
  Listing out = disk().list(physical_path(dir));
  Listing virtual_entries = extern_entries(dir);
  out.insert(out.end(), virtual_entries.begin(), virtual_entries.end());
  // Mounts are visible only at the logical root. Each appears as a directory and as a file,
  // matching the two forms `physical_path` accepts.
  if (dir.empty()) {
    for (const auto& [name, mount] : target_.mounts) {
      out.push_back(ListingEntry{name, true});
      out.push_back(ListingEntry{name + ".qrn", false});
    }
  }
  sort_unique(out);
  return out;
}

// An extern module gets a made-up identity below the package root, with nothing on disk behind it:
// for root `/w/app`, `db/x.qrn` becomes `/w/app/.quarn-extern-virtual/db/x.qrn`.
std::optional<std::string> PackageProvider::physical_id(std::string_view raw) const {
  std::string path = resolve::normalize_path(raw);
  if (path.empty()) return std::string();
  // Only an extern module's own file lives in memory; real files under an
  // extern namespace keep their on-disk identity, so the containment test
  // still applies to them.
  if (extern_module_for_path(path)) return target_.root + "/.quarn-extern-virtual/" + path;
  return disk().physical_id(physical_path(path));
}

std::optional<std::string> PackageProvider::import_name(std::string_view importer, std::string_view written) const {
  return resolve::import_in_graph(target_.scopes, importer, written);
}

std::string PackageProvider::shown_path(std::string_view path) const {
  return resolve::shown_in_graph(target_.scopes, resolve::normalize_path(path));
}

resolve::ResolveOutput resolve_package_unit(const PackageTarget& target) {
  return resolve_package_unit(target, target.entry, {});
}

resolve::ResolveOutput resolve_package_unit(const PackageTarget& target, std::string_view entry,
                                            const SourceOverlay& overlay) {
  PackageProvider provider(target);
  const OverlayProvider layered(provider, overlay);
  // The cast gives both branches the same base type, so `files` refers to one of the two locals
  // instead of a copy.
  const resolve::FileProvider& files = overlay.empty() ? static_cast<const resolve::FileProvider&>(provider) : layered;
  resolve::ResolveOutput unit = resolve::resolve_with_version(files, entry, std::string_view(""), target.language);
  show_dependency_files(unit, target);
  return unit;
}

void show_dependency_files(resolve::ResolveOutput& unit, const PackageTarget& target) {
  if (target.scopes.empty()) return;
  for (const resolve::ResolvedModule& m : unit.modules) {
    std::string shown = resolve::shown_in_graph(target.scopes, m.path);
    // Only the source map changes; `m.path` stays logical, as later lookups by module path expect
    // the form it was resolved under.
    if (shown != m.path) unit.source_map.rename(m.file, std::move(shown));
  }
}

std::string extern_default_expr(const package::AbiType& type) {
  // Only Result nests into its default, always through its ok type, so the
  // walk is a loop down that chain.
  std::string prefix, suffix;
  // The outermost type is the last node, so `nodes` must not be empty: the subtraction would wrap.
  uint32_t at = static_cast<uint32_t>(type.nodes.size() - 1);
  while (true) {
    const package::AbiType::Node& n = type.nodes[at];
    switch (n.kind) {
      case package::AbiKind::Unit: return prefix + "()" + suffix;
      case package::AbiKind::Bool: return prefix + "false" + suffix;
      case package::AbiKind::Int: return prefix + "0" + suffix;
      case package::AbiKind::Float: return prefix + "0.0" + suffix;
      case package::AbiKind::String: return prefix + "\"\"" + suffix;
      case package::AbiKind::Bytes: return prefix + "Bytes.empty()" + suffix;
      case package::AbiKind::Array: return prefix + "[]" + suffix;
      case package::AbiKind::Option: return prefix + "None" + suffix;
      case package::AbiKind::Result:
        // Each level adds to both ends: a Result whose ok type is a Result of Int ends as
        // `Ok(Ok(0))`.
        prefix += "Ok(";
        suffix += ")";
        at = n.first;
        break;
    }
  }
}

std::string extern_source(std::string_view module, const std::vector<package::ExternFunction>& functions) {
  std::string out = "// generated manifest extern module `" + std::string(module) + "`\n";
  for (const package::ExternFunction& f : functions) {
    out += "export function " + f.name + "(";
    for (size_t i = 0; i < f.params.size(); ++i) {
      // Parameters are named by position, `p0`, `p1` and so on; the body uses none of them.
      if (i) out += ", ";
      out += "p" + std::to_string(i) + ": " + f.params[i].canonical();
    }
    out += ") -> " + f.result.canonical() + " { " + extern_default_expr(f.result) + " }\n";
  }
  return out;
}

}  // namespace quarn::driver
