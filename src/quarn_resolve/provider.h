// The resolver's only view of files: the FileProvider interface over logical
// paths (relative, `/`-separated, the empty path naming the root), the one
// normalisation of such paths, the physical containment test, and the two
// providers that live in this library: the real file system under a root, and
// an in-memory tree with alias links that records what was read.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_diag/source_map.h"

namespace quarn::resolve {

// One entry of a directory listing: its own name (one segment) and whether
// it is a directory.
struct ListingEntry {
  std::string name;
  bool is_dir = false;
  friend bool operator==(const ListingEntry&, const ListingEntry&) = default;
};

// Ascending by the bytes of the name; for equal names the non-directory first.
using Listing = std::vector<ListingEntry>;
void sort_listing(Listing& listing);

// The packages of a provider that holds more than one (a package and its
// dependencies, each mounted under its name): per package name, "" for the
// root package, its entry path below its own root, the names
// of its dependencies, and where its files lie as a path relative to the
// root package ("" for the root itself).
struct PackageScope {
  std::string entry;
  std::set<std::string, std::less<>> dependencies;
  std::string shown_root;
  friend bool operator==(const PackageScope&, const PackageScope&) = default;
};
using PackageGraph = std::map<std::string, PackageScope, std::less<>>;

// The module that `written`, imported by the module `importer`, names in
// `graph`: a dependency of the importer's package as written, any other
// module of a dependency's own under that package's name (its entry is the
// package's name alone), anything else in the root package as written.
// None when the root package imports a package it does not depend on.
std::optional<std::string> import_in_graph(const PackageGraph& graph, std::string_view importer,
                                           std::string_view written);
// The namespace a dotted module name opens in `graph`, as an extern
// module's does: its first segment, or inside a dependency (whose modules
// are named under the package's name) its first two.
std::string_view namespace_in_graph(const PackageGraph& graph, std::string_view dotted);
// A logical path of `graph` as a path relative to the root package: a
// dependency's file where it lies on disk.
std::string shown_in_graph(const PackageGraph& graph, std::string_view path);

// Every operation answers; a failure of the underlying store is the empty
// answer (none, false, an empty listing). The resolver calls a provider from
// one thread, never re-entrantly, through a const reference.
class FileProvider {
 public:
  virtual ~FileProvider() = default;

  // The whole UTF-8 text of the file, or none (missing, unreadable, not UTF-8,
  // or longer than any source map holds).
  virtual std::optional<std::string> read(std::string_view path) const = 0;
  // The same text as `read`, possibly shared with the provider instead of
  // copied; never null when present.
  virtual std::optional<diag::SharedText> read_shared(std::string_view path) const;
  // The size of a regular file longer than any source map holds
  // (diag::MAX_SOURCE_LEN), from its metadata and without reading it; none
  // for any other path.
  virtual std::optional<uint64_t> oversized(std::string_view path) const;
  virtual bool is_file(std::string_view path) const = 0;
  // Whether the file's source is generated from a package's extern
  // declarations rather than read.
  virtual bool is_extern_file(std::string_view path) const;
  // Takes a dotted module name: whether it lies in a namespace that the
  // package reserves for extern modules.
  virtual bool is_extern_namespace(std::string_view dotted_name) const;
  // Takes a dotted module name: why the module's recorded replay fixtures
  // cannot be used, or none.
  virtual std::optional<std::string> extern_replay_error(std::string_view dotted_name) const;
  // Takes the dotted name of the importing module and the dotted path of
  // one of its imports: the module the import names, or none when it may
  // not reach the module it spells. Default: the path as written, as in
  // any provider of one package.
  virtual std::optional<std::string> import_name(std::string_view importer, std::string_view written) const;
  // The name a logical path is shown by in diagnostics. Default: the path.
  virtual std::string shown_path(std::string_view path) const;
  // The listing of a directory; empty when it is missing or unreadable.
  virtual Listing list(std::string_view dir) const = 0;
  // The physical identity of the file or directory at the path (equal for
  // two paths reaching the same object), or none when it does not exist.
  virtual std::optional<std::string> physical_id(std::string_view path) const = 0;
  // Whether some answer so far stood in for a question the provider could
  // not answer yet. Its caller discards such a resolution, so the checks
  // over the loaded modules, which ask the provider nothing, are skipped.
  virtual bool incomplete() const;
};

// `\` becomes `/`, empty and `.` segments are dropped, `..` segments are kept
// (callers reject them where needed). A leading `/` is therefore lost.
std::string normalize_path(std::string_view path);

// Whether any `/`-separated segment of the path is exactly `..`.
bool has_parent_segment(std::string_view path);

// Whether `path` physically lies outside `root` (both logical). A path whose
// identity cannot be determined does not escape: a missing file is reported
// elsewhere.
bool escapes_root(const FileProvider& provider, std::string_view root, std::string_view path);

// Logical paths under one directory of the real file system.
class PhysicalProvider final : public FileProvider {
 public:
  explicit PhysicalProvider(std::string root) : root_(std::move(root)) {}

  const std::string& root() const { return root_; }
  // The root extended by each non-empty segment of the logical path.
  std::string join(std::string_view path) const;

  std::optional<std::string> read(std::string_view path) const override;
  std::optional<uint64_t> oversized(std::string_view path) const override;
  bool is_file(std::string_view path) const override;
  Listing list(std::string_view dir) const override;
  std::optional<std::string> physical_id(std::string_view path) const override;

 private:
  std::string root_;
};

// Files and alias links held in memory. Keys are stored byte for byte; a link
// makes its key and everything under it resolve to its target (one
// substitution, never chained). Directories exist only as prefixes of file
// keys.
class InMemoryProvider final : public FileProvider {
 public:
  // A second call with the same path replaces the text (or the target).
  void add_file(std::string path, std::string text);
  void add_link(std::string path, std::string target);

  // The first link, in ascending key order, that equals the path or is a
  // segment prefix of it, substituted once; else the path unchanged.
  std::string resolve_links(std::string_view path) const;
  // Every path passed to `read`, exactly as passed, ascending.
  std::vector<std::string> reads() const { return {reads_.begin(), reads_.end()}; }

  std::optional<std::string> read(std::string_view path) const override;
  bool is_file(std::string_view path) const override;
  Listing list(std::string_view dir) const override;
  // Always present: the link-resolved path.
  std::optional<std::string> physical_id(std::string_view path) const override;

 private:
  // Grows during resolution although the provider is used through a const
  // reference; single-threaded by contract.
  mutable std::set<std::string, std::less<>> reads_;
  std::map<std::string, std::string, std::less<>> files_;
  std::map<std::string, std::string, std::less<>> links_;
};

}  // namespace quarn::resolve
