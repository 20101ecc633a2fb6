// How the language server and the refactor commands check one document: as
// `quarn check` would check its file, with the modules beside it. A file
// inside a package (the nearest directory above it that holds quarn.toml,
// locked or not) is checked through the package's unit, from the package's
// entry when that reaches the file and from the file itself otherwise; a
// file outside any package is checked as an entry, its modules read from
// its directory; only a document that is not on disk (a URI of another
// scheme than `file`, or a path whose directory does not exist outside any
// package) is checked alone, as the in-memory file "main.qrn". On every
// road the other open documents stand in for their files, and a document
// not saved yet is read from its text where its file would be.
#pragma once

#include <map>
#include <memory>
#include <optional>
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
// not asked to verify. What fails to load is reported (each message once
// per state) and leaves its files outside any package.
class PackageCache {
 public:
  // The package rooted at `root` (a directory), or null.
  const driver::PackageTarget* at(const std::string& root);
  // The package of the nearest directory from `dir` upwards (itself
  // included) that holds a quarn.toml, or null; `dir` is canonical.
  const driver::PackageTarget* enclosing(const std::string& dir);

 private:
  struct Loaded {
    std::string stamp;
    std::unique_ptr<driver::PackageTarget> target;
  };
  std::map<std::string, Loaded, std::less<>> loaded_;
};

// One check of a document: the unit as resolved, the checker's output when
// resolution reported no error, and where the document and the other files
// on disk are in the unit's source map.
struct CheckedDocument {
  resolve::ResolveOutput unit;
  std::optional<check::CheckOutput> checked;
  // The compilation kernel stopped short of a unit: what `quarn check`
  // prints then, without "quarn: ". The unit is then empty.
  std::optional<std::string> stop;
  // The document's file; none when the unit has no text of it.
  std::optional<diag::FileId> file;
  // The unit's other modules that are files on disk (not the standard
  // library's, not generated extern stubs), with their host paths.
  std::vector<std::pair<diag::FileId, std::string>> disk_files;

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
  // An entry file outside any package, as `quarn check` splits its path.
  static DocumentChecker in_directory(driver::SplitEntry where, syntax::LangVersion language, const OpenTexts& open);
  // A document at the host path `path` (none: no path), in the package
  // that encloses it, else in its directory when that exists, else alone.
  static DocumentChecker at_path(const std::optional<std::string>& path, syntax::LangVersion language,
                                 PackageCache& packages, const OpenTexts& open);

  CheckedDocument check(std::string_view text) const;

  // The line the document is checked at.
  syntax::LangVersion language() const { return language_; }

 private:
  enum class Road { Alone, Package, Directory };
  DocumentChecker(Road road, syntax::LangVersion language) : road_(road), language_(language) {}
  // The open texts below `base` (canonical) by their paths relative to it.
  void overlay_below(const std::string& base, const OpenTexts& open);

  CheckedDocument check_package(std::string_view entry, const driver::SourceOverlay& overlay) const;
  CheckedDocument check_directory(const driver::SourceOverlay& overlay) const;

  Road road_;
  syntax::LangVersion language_;
  const driver::PackageTarget* package_ = nullptr;
  driver::SplitEntry where_;
  // The document's logical path, and the other open texts by theirs.
  std::string logical_;
  driver::SourceOverlay others_;
};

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
