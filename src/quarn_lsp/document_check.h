// How the language server and the refactor commands check one document: as
// `quarn check` would check its file, with the modules beside it. A file
// inside a package (the nearest directory above it that holds quarn.toml,
// locked or not) is checked through the package's unit, from the package's
// entry when that reaches the file and from the file itself otherwise (a
// package that does not load stops the check with the reason, as it stops
// `quarn check`); a file outside any package is checked as an entry, its
// modules read from its directory, or, for a module in a subdirectory of
// its program, from the directory its imports are written from; only a
// document that is not on disk (a URI of another scheme than `file`, or a
// path whose directory does not exist outside any package) is checked
// alone, as the in-memory file "main.qrn". On every road the other open
// documents stand in for their files, and a document not saved yet is read
// from its text where its file would be.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn_check/unit.h"
#include "quarn_driver/entry_path.h"
#include "quarn_driver/package_target.h"
#include "quarn_driver/source_overlay.h"
#include "quarn_resolve/output.h"
#include "quarn_syntax/lang_version.h"

namespace quarn::lsp {

// The packages that documents lie in, loaded once per state of their
// manifest and lockfile: with `--locked` when a quarn.lock is there and
// verifies, otherwise without it, as `quarn check` loads a package it is
// not asked to verify. What keeps one from loading is kept, as `quarn
// check` would print it.
class PackageCache {
 public:
  // The package rooted at `root` (a directory), or null.
  const driver::PackageTarget* at(const std::string& root);
  // The nearest directory from `dir` upwards (itself included) that holds
  // a quarn.toml, canonical, or none; `dir` is canonical.
  static std::optional<std::string> enclosing_root(const std::string& dir);
  // Why the package at `root` did not load, after `at` found no package.
  const std::string* failure(const std::string& root) const;

 private:
  struct Loaded {
    std::string stamp;
    std::unique_ptr<driver::PackageTarget> target;
    std::string failure;
  };
  std::map<std::string, Loaded, std::less<>> loaded_;
};

// One check of a unit, shared by every document it holds: the unit as
// resolved, the checker's output when resolution reported no error, and
// where its files on disk are.
struct CheckedUnit {
  resolve::ResolveOutput resolved;
  std::optional<check::CheckOutput> checked;
  // The compilation kernel stopped short of a unit: what `quarn check`
  // prints then, without "quarn: ". The unit is then empty.
  std::optional<std::string> stop;
  // The unit's modules that are files on disk (not the standard library's,
  // not generated extern stubs), with their host paths.
  std::vector<std::pair<diag::FileId, std::string>> disk_files;
};

// One document in a check of its unit.
struct CheckedDocument {
  std::shared_ptr<const CheckedUnit> shared = std::make_shared<const CheckedUnit>();
  // The document's file; none when the unit has no text of it.
  std::optional<diag::FileId> file;
  // The document lies in a package that does not load: why, as `quarn
  // check` says it, and the dependencies its manifest names (when it
  // reads). Nothing is checked then.
  struct PackageFailure {
    std::string message;
    std::set<std::string, std::less<>> dependencies;
  };
  std::optional<PackageFailure> package_failure;

  const resolve::ResolveOutput& unit() const { return shared->resolved; }
  const std::optional<check::CheckOutput>& checked() const { return shared->checked; }
  const std::optional<std::string>& stop() const { return shared->stop; }
  const std::vector<std::pair<diag::FileId, std::string>>& disk_files() const { return shared->disk_files; }
  // Resolution's diagnostics, then the checker's.
  diag::Diagnostics diagnostics() const;
  // Whether the document's types are known: it resolved, and the check
  // found no error in the document itself.
  bool typed() const;
  // The document's module in the unit, or null.
  const resolve::ResolvedModule* module() const;
};

// The texts of the open documents, by host path (absolute, with every link
// resolved when the file exists).
using OpenTexts = std::map<std::string, std::string_view, std::less<>>;

// Checks texts as one document, on the road its place gives it. Borrows
// the package and the open texts for its life.
class DocumentChecker {
 public:
  // The document alone, as "main.qrn".
  static DocumentChecker alone(syntax::LangVersion language);
  // A file of `package` at `logical` (relative to the package root).
  static DocumentChecker in_package(const driver::PackageTarget& package, std::string logical, const OpenTexts& open);
  // An entry file outside any package, its modules read below
  // `where.base`.
  static DocumentChecker in_directory(driver::SplitEntry where, syntax::LangVersion language, const OpenTexts& open);
  // A file of a plain program at the host path `path` (absolute, its
  // directory on disk): its modules are read below the directory its
  // imports are written from, which for a module in a subdirectory
  // (`shop/cart.qrn` importing `shop.money`) is an ancestor of its own.
  static DocumentChecker in_program(const std::string& path, syntax::LangVersion language, const OpenTexts& open);
  // A document at the host path `path` (none: no path), in the package
  // that encloses it, else in its program when its directory exists, else
  // alone. A package that does not load leaves the document unchecked,
  // with the reason.
  static DocumentChecker at_path(const std::optional<std::string>& path, syntax::LangVersion language,
                                 PackageCache& packages, const OpenTexts& open);

  CheckedDocument check(std::string_view text) const;

  // The line the document is checked at.
  syntax::LangVersion language() const { return language_; }
  // The directory the document's modules are read below (the package root
  // or the program's base); empty for a document alone.
  const std::string& base() const { return base_; }
  // The package the document lies in (null off the package road), and its
  // path there or below the program's base.
  const driver::PackageTarget* package() const { return package_; }
  const std::string& logical() const { return logical_; }
  // The files besides the modules whose change changes the check: the
  // package's manifest and lockfile.
  std::vector<std::string> settings_files() const;

  // The documents of a package that its entry reaches share one check of
  // the entry's unit: its key (none on the other roads), and the document
  // in such a check (none when that check does not hold it).
  std::optional<std::string> shared_key() const;
  std::optional<CheckedDocument> within(const std::shared_ptr<const CheckedUnit>& unit) const;
  // Whether `checked` (of this document) is the shared check of its key.
  bool is_shared(const CheckedDocument& checked) const;

 private:
  enum class Road { Alone, Package, Directory, Broken };
  DocumentChecker(Road road, syntax::LangVersion language) : road_(road), language_(language) {}
  // The open texts below `base` (canonical) by their paths relative to it.
  void overlay_below(const std::string& base, const OpenTexts& open);

  CheckedDocument check_package(std::string_view entry, const driver::SourceOverlay& overlay) const;
  CheckedDocument check_directory(const driver::SourceOverlay& overlay) const;

  Road road_;
  syntax::LangVersion language_;
  const driver::PackageTarget* package_ = nullptr;
  driver::SplitEntry where_;
  std::string base_;
  // The document's logical path, and the other open texts by theirs.
  std::string logical_;
  driver::SourceOverlay others_;
  CheckedDocument::PackageFailure failure_;
};

// The dotted paths of the imports at the head of `text` (`import a.b` and
// `import a.b { x }`), read from its lines without parsing it; the standard
// library's are left out.
std::vector<std::string> leading_import_paths(std::string_view text);

// The host path of a document's `file://` URI: absolute, links resolved
// (for a file not saved yet, those of the part of its path that exists);
// none for another scheme, a bad escape, or a path whose missing part
// steps through `.` or `..`.
std::optional<std::string> document_host_path(std::string_view uri);

// The type of the binding that the identifier at `offset` of the checked
// document refers to (the name search over the document's tree, then the
// checker's type of that binding); none when the document is not typed or
// the identifier has no such binding.
std::optional<check::Type> binding_type(const CheckedDocument& checked, std::string_view text, size_t offset);

}  // namespace quarn::lsp
