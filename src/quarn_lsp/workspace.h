// What the language server checks: the package workspace that open documents
// shadow, a document alone as "main.qrn", and the mapping of file URIs to
// workspace paths.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_check/type.h"
#include "quarn_driver/package_provider.h"
#include "quarn_driver/package_target.h"
#include "quarn_diag/span.h"
#include "quarn_resolve/output.h"
#include "quarn_resolve/provider.h"
#include "quarn_syntax/lang_version.h"

namespace quarn::lsp {

// The package at `root`, loaded as with `--locked` and the deterministic
// build policy; none without a quarn.toml or when loading fails (the loader
// has printed why).
std::optional<driver::PackageTarget> lsp_workspace(const std::string& root);

// The decoded path of a `file://` URI (a `localhost` authority dropped); none
// for another scheme, a bad escape or a path that is not UTF-8.
std::optional<std::string> lsp_file_uri_path(std::string_view uri);
// The `file://` URI of an absolute path, every byte outside the unreserved
// set and `/` percent-encoded.
std::string lsp_file_uri(std::string_view path);

// The document's path relative to the canonical `root`, normalised; none for
// a URI that is not a file URI, lies outside the root or is the root itself.
// `canonical_root` is the root already canonicalised.
std::optional<std::string> lsp_workspace_relative_uri(const std::string& canonical_root, std::string_view uri);
// The canonical form of a directory, or none.
std::optional<std::string> canonical_path(const std::string& path);

// The package provider with the open documents laid over it: an overlay
// answers for its path, also for a file the disk does not have.
class LspOverlayProvider final : public resolve::FileProvider {
 public:
  LspOverlayProvider(const driver::PackageProvider& package, const std::map<std::string, std::string>& overlays)
      : package_(package), overlays_(overlays) {}

  std::optional<std::string> read(std::string_view path) const override;
  bool is_file(std::string_view path) const override;
  bool is_extern_file(std::string_view path) const override;
  bool is_extern_namespace(std::string_view dotted_name) const override;
  std::optional<std::string> extern_replay_error(std::string_view dotted_name) const override;
  resolve::Listing list(std::string_view dir) const override;
  std::optional<std::string> physical_id(std::string_view path) const override;
  std::optional<std::string> import_name(std::string_view importer, std::string_view written) const override {
    return package_.import_name(importer, written);
  }
  std::string shown_path(std::string_view path) const override { return package_.shown_path(path); }

 private:
  const driver::PackageProvider& package_;
  const std::map<std::string, std::string>& overlays_;
};

// The resolution diagnostics of `unit` followed, when none is an error, by
// the checker's.
diag::Diagnostics lsp_checked_diagnostics(const resolve::ResolveOutput& unit, syntax::LangVersion language);

// The diagnostics of the document checked alone that lie in its own text
// (not in a module it imports), in the check's order.
diag::Diagnostics lsp_document_diagnostics(std::string_view text, syntax::LangVersion language);

// The document alone, resolved as "main.qrn" at `language`.
resolve::ResolveOutput resolve_document(std::string_view text, syntax::LangVersion language);

// One hover fact: the name a binding binds, its type's text and the span
// of the name in the document.
struct HoverFact {
  std::string name;
  std::string label;
  diag::Span span;
};
// The fact whose span holds `offset` and is the shortest, the first of equal
// ones; null when none holds it.
const HoverFact* narrowest_fact(const std::vector<HoverFact>& facts, size_t offset);

// The hover facts of the document checked alone, in the checker's order;
// none when it has any resolution or type error.
std::optional<std::vector<HoverFact>> lsp_hover_facts(std::string_view text, syntax::LangVersion language);

// The same facts with their types rather than the types' text.
struct TypedFact {
  std::string name;
  check::Type type;
  diag::Span span;
};
std::optional<std::vector<TypedFact>> lsp_typed_facts(std::string_view text, syntax::LangVersion language);
// The same for a document already resolved alone (`resolve_document`).
std::optional<std::vector<TypedFact>> lsp_typed_facts(const resolve::ResolveOutput& unit,
                                                      syntax::LangVersion language);

}  // namespace quarn::lsp
