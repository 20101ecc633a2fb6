// Workspace loading, file URIs, the overlay provider and the two checks.
#include "quarn_lsp/workspace.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "quarn_check/resolved_input.h"
#include "quarn_check/unit.h"
#include "quarn_driver/entry_path.h"
#include "quarn_data/hex.h"
#include "quarn_diag/utf8.h"
#include "quarn_resolve/resolve.h"

namespace quarn::lsp {

using namespace driver;

std::optional<PackageTarget> lsp_workspace(const std::string& root) {
  struct stat st {};
  std::string manifest = root + (root.ends_with('/') ? "" : "/") + "quarn.toml";
  if (::stat(manifest.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return load_package_target(root, std::nullopt, true, false);
}

std::optional<std::string> lsp_file_uri_path(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (!uri.starts_with(kScheme)) return std::nullopt;
  std::string_view rest = uri.substr(kScheme.size());
  if (rest.starts_with("localhost")) rest.remove_prefix(9);
  std::string out;
  out.reserve(rest.size());
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size()) {
      int hi = data::hex_digit(rest[i + 1]), lo = data::hex_digit(rest[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(rest[i]);
    }
  }
  if (!diag::is_valid_utf8(out)) return std::nullopt;
  return out;
}

std::string lsp_file_uri(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (char ch : path) {
    unsigned char c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::optional<std::string> canonical_path(const std::string& path) {
  std::unique_ptr<char, void (*)(void*)> resolved(::realpath(path.c_str(), nullptr), std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

std::optional<std::string> lsp_workspace_relative_uri(const std::string& canonical_root, std::string_view uri) {
  std::optional<std::string> decoded = lsp_file_uri_path(uri);
  // A path holding a NUL byte (`%00`) names no file; the system would read
  // it as the shorter path before the NUL.
  if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
  // A document never saved has no canonical form: its path is taken as given.
  std::string document = canonical_path(*decoded).value_or(*decoded);
  std::vector<std::string_view> root_parts = path_segments(canonical_root);
  std::vector<std::string_view> doc_parts = path_segments(document);
  if (!document.starts_with('/') || doc_parts.size() <= root_parts.size() ||
      !std::equal(root_parts.begin(), root_parts.end(), doc_parts.begin()))
    return std::nullopt;
  std::string rest;
  for (size_t i = root_parts.size(); i < doc_parts.size(); ++i) {
    if (!rest.empty()) rest.push_back('/');
    rest.append(doc_parts[i]);
  }
  std::string text = diag::to_text_lossy(rest);
  std::replace(text.begin(), text.end(), '\\', '/');
  std::string normalized = resolve::normalize_path(text);
  if (normalized.empty()) return std::nullopt;
  return normalized;
}

// ---------------------------------------------------------------- overlay

std::optional<std::string> LspOverlayProvider::read(std::string_view raw) const {
  std::string path = resolve::normalize_path(raw);
  auto it = overlays_.find(path);
  if (it != overlays_.end()) return it->second;
  return package_.read(path);
}

bool LspOverlayProvider::is_file(std::string_view raw) const {
  std::string path = resolve::normalize_path(raw);
  return overlays_.count(path) != 0 || package_.is_file(path);
}

bool LspOverlayProvider::is_extern_file(std::string_view path) const { return package_.is_extern_file(path); }

bool LspOverlayProvider::is_extern_namespace(std::string_view dotted_name) const {
  return package_.is_extern_namespace(dotted_name);
}

std::optional<std::string> LspOverlayProvider::extern_replay_error(std::string_view dotted_name) const {
  return package_.extern_replay_error(dotted_name);
}

resolve::Listing LspOverlayProvider::list(std::string_view raw) const {
  std::string dir = resolve::normalize_path(raw);
  resolve::Listing out = package_.list(dir);
  const std::string prefix = dir.empty() ? "" : dir + "/";
  for (auto it = overlays_.lower_bound(prefix); it != overlays_.end() && it->first.starts_with(prefix); ++it) {
    if (it->first.size() == prefix.size()) continue;
    std::string rest = it->first.substr(prefix.size());
    size_t slash = rest.find('/');
    if (slash != std::string::npos) out.push_back(resolve::ListingEntry{rest.substr(0, slash), true});
    else out.push_back(resolve::ListingEntry{std::move(rest), false});
  }
  resolve::sort_listing(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::optional<std::string> LspOverlayProvider::physical_id(std::string_view raw) const {
  std::string path = resolve::normalize_path(raw);
  if (auto id = package_.physical_id(path)) return id;
  if (overlays_.count(path)) return "lsp-overlay:" + path;
  return std::nullopt;
}

// ---------------------------------------------------------------- checks

diag::Diagnostics lsp_checked_diagnostics(const resolve::ResolveOutput& unit, syntax::LangVersion language) {
  diag::Diagnostics out = unit.diagnostics;
  if (diag::has_errors(out)) return out;
  check::CheckOutput checked = check::check_unit(unit, language, false);
  out.insert(out.end(), std::make_move_iterator(checked.diagnostics.begin()),
             std::make_move_iterator(checked.diagnostics.end()));
  return out;
}

resolve::ResolveOutput resolve_document(std::string_view text, syntax::LangVersion language) {
  resolve::InMemoryProvider provider;
  provider.add_file("main.qrn", std::string(text));
  return resolve::resolve_with_version(provider, "main.qrn", std::nullopt, language);
}

diag::Diagnostics lsp_document_diagnostics(std::string_view text, syntax::LangVersion language) {
  resolve::ResolveOutput unit = resolve_document(text, language);
  diag::Diagnostics all = lsp_checked_diagnostics(unit, language);
  // The document is the source map's first file, whether or not resolution
  // made a module of it.
  diag::Diagnostics out;
  for (diag::Diagnostic& d : all)
    if (d.primary.span.file == diag::FileId{0}) out.push_back(std::move(d));
  return out;
}

const HoverFact* narrowest_fact(const std::vector<HoverFact>& facts, size_t offset) {
  const HoverFact* best = nullptr;
  for (const HoverFact& f : facts) {
    if (f.span.lo > offset || offset >= f.span.hi) continue;
    if (!best || f.span.hi - f.span.lo < best->span.hi - best->span.lo) best = &f;
  }
  return best;
}

std::optional<std::vector<TypedFact>> lsp_typed_facts(std::string_view text, syntax::LangVersion language) {
  return lsp_typed_facts(resolve_document(text, language), language);
}

std::optional<std::vector<TypedFact>> lsp_typed_facts(const resolve::ResolveOutput& unit,
                                                      syntax::LangVersion language) {
  if (diag::has_errors(unit.diagnostics)) return std::nullopt;
  check::CheckOutput checked = check::check_unit(unit, language, true);
  if (diag::has_errors(checked.diagnostics)) return std::nullopt;
  std::vector<TypedFact> facts;
  if (!checked.diagnostics.empty()) return facts;
  // Only the document's own bindings: the modules it imports have spans of
  // their own files, whose offsets say nothing about a place in it.
  auto entry = std::find_if(unit.modules.begin(), unit.modules.end(),
                            [](const resolve::ResolvedModule& m) { return m.is_entry; });
  if (entry == unit.modules.end()) return facts;
  for (const check::TypedLocal& local : checked.locals) {
    if (local.span.file != entry->file) continue;
    facts.push_back(TypedFact{local.name, local.ty, local.span});
  }
  return facts;
}

std::optional<std::vector<HoverFact>> lsp_hover_facts(std::string_view text, syntax::LangVersion language) {
  std::optional<std::vector<TypedFact>> typed = lsp_typed_facts(text, language);
  if (!typed) return std::nullopt;
  std::vector<HoverFact> facts;
  facts.reserve(typed->size());
  for (TypedFact& f : *typed) facts.push_back(HoverFact{std::move(f.name), check::display(f.type), f.span});
  return facts;
}

}  // namespace quarn::lsp
