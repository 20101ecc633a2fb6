// The three roads of a document's check, and the packages documents lie in.
#include "quarn_lsp/document_check.h"

#include <sys/stat.h>

#include <algorithm>

#include "quarn_check/resolved_input.h"
#include "quarn_driver/check_report.h"
#include "quarn_driver/package_provider.h"
#include "quarn_lsp/definition_search.h"
#include "quarn_lsp/workspace.h"
#include "quarn_resolve/resolve.h"

namespace quarn::lsp {

using namespace driver;

namespace {

// What a file's metadata says of its content: its size and change time, or
// nothing when it is missing.
std::string file_stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "-";
  return std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_ino);
}

bool regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string joined(const std::string& dir, std::string_view name) {
  return dir + (dir.ends_with('/') ? "" : "/") + std::string(name);
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The nearest directory from `dir` upwards that exists.
std::string existing_ancestor(std::string dir) {
  while (dir.size() > 1 && !is_directory(dir)) {
    const size_t slash = dir.rfind('/');
    dir.resize(slash == 0 ? 1 : slash);
  }
  return dir;
}

bool is_std_module(std::string_view name) { return name == "std" || name.starts_with("std."); }

}  // namespace

// ---------------------------------------------------------------- packages

const PackageTarget* PackageCache::at(const std::string& root) {
  const std::string manifest = joined(root, "quarn.toml"), lock = joined(root, "quarn.lock");
  std::string stamp = file_stamp(manifest) + "|" + file_stamp(lock);
  auto it = loaded_.find(root);
  if (it != loaded_.end() && it->second.stamp == stamp) return it->second.target.get();
  Loaded& entry = loaded_[root];
  entry.stamp = std::move(stamp);
  entry.target.reset();
  if (!regular_file(manifest)) return nullptr;
  // Without --locked first, as `quarn check` loads; a package that needs
  // its lock (a registry dependency) loads with it.
  std::optional<PackageTarget> target = load_package_target(root, std::nullopt, false, false);
  if (!target && regular_file(lock)) target = load_package_target(root, std::nullopt, true, false);
  if (target) entry.target = std::make_unique<PackageTarget>(std::move(*target));
  return entry.target.get();
}

const PackageTarget* PackageCache::enclosing(const std::string& dir) {
  std::string at_dir = dir;
  for (;;) {
    if (regular_file(joined(at_dir, "quarn.toml"))) return at(at_dir);
    if (at_dir == "/" || at_dir.empty()) return nullptr;
    const size_t slash = at_dir.rfind('/');
    at_dir = slash == 0 ? "/" : at_dir.substr(0, slash);
  }
}

// ---------------------------------------------------------------- checked document

diag::Diagnostics CheckedDocument::diagnostics() const {
  diag::Diagnostics out = unit.diagnostics;
  if (checked) out.insert(out.end(), checked->diagnostics.begin(), checked->diagnostics.end());
  return out;
}

bool CheckedDocument::typed() const {
  if (!checked || !file || diag::has_errors(unit.diagnostics)) return false;
  return std::none_of(checked->diagnostics.begin(), checked->diagnostics.end(), [&](const diag::Diagnostic& d) {
    return d.severity == diag::Severity::Error && d.primary.span.file == *file;
  });
}

const resolve::ResolvedModule* CheckedDocument::module() const {
  if (!file) return nullptr;
  for (const resolve::ResolvedModule& m : unit.modules)
    if (m.file == *file) return &m;
  return nullptr;
}

// ---------------------------------------------------------------- roads

DocumentChecker DocumentChecker::alone(syntax::LangVersion language) { return DocumentChecker(Road::Alone, language); }

void DocumentChecker::overlay_below(const std::string& base, const OpenTexts& open) {
  // The paths below `base` are one run of the ordered table.
  const std::string prefix = base.ends_with('/') ? base : base + "/";
  for (auto it = open.lower_bound(prefix); it != open.end() && it->first.starts_with(prefix); ++it)
    if (std::optional<std::string> logical = path_below(base, it->first)) others_[*logical] = it->second;
}

DocumentChecker DocumentChecker::in_package(const PackageTarget& package, std::string logical, const OpenTexts& open) {
  DocumentChecker out(Road::Package, package.language);
  out.package_ = &package;
  out.logical_ = resolve::normalize_path(logical);
  out.overlay_below(package.root, open);
  return out;
}

DocumentChecker DocumentChecker::in_directory(SplitEntry where, syntax::LangVersion language, const OpenTexts& open) {
  DocumentChecker out(Road::Directory, language);
  out.logical_ = resolve::normalize_path(where.entry);
  if (std::optional<std::string> base = canonical_path(where.base)) out.overlay_below(*base, open);
  out.where_ = std::move(where);
  return out;
}

DocumentChecker DocumentChecker::at_path(const std::optional<std::string>& path, syntax::LangVersion language,
                                         PackageCache& packages, const OpenTexts& open) {
  if (!path) return alone(language);
  const size_t slash = path->rfind('/');
  const std::string dir = slash == 0 ? "/" : path->substr(0, slash);
  if (const PackageTarget* package = packages.enclosing(existing_ancestor(dir)))
    if (std::optional<std::string> logical = path_below(package->root, *path))
      return in_package(*package, *logical, open);
  // With no directory on disk, there are no modules beside it to read.
  if (!is_directory(dir)) return alone(language);
  return in_directory(SplitEntry{dir, path->substr(slash + 1), std::nullopt}, language, open);
}

namespace {

// The unit of a kernel run, or why there is none.
CheckedDocument from_kernel(kernel::KernelExecution&& execution) {
  CheckedDocument out;
  if (std::optional<std::string> stop = kernel_stop_message(execution.outcome)) {
    out.stop = std::move(stop);
    return out;
  }
  std::unique_ptr<kernel::KernelUnit>& unit = std::holds_alternative<kernel::Completed>(execution.outcome)
                                                  ? std::get<kernel::Completed>(execution.outcome).unit
                                                  : std::get<kernel::Rejected>(execution.outcome).unit;
  out.unit = std::move(unit->resolve);
  out.checked = std::move(unit->checked);
  return out;
}

// The checker over a resolved unit, as `check` runs it on the lines the
// kernel does not take.
CheckedDocument from_resolver(resolve::ResolveOutput&& unit, syntax::LangVersion language) {
  CheckedDocument out;
  out.unit = std::move(unit);
  if (!diag::has_errors(out.unit.diagnostics)) out.checked = check::check_unit(out.unit, language, true);
  return out;
}

// Finds the document's file and the unit's other files on disk, and lets
// go of what no request reads (the typed form).
template <class HostPath>
void settle(CheckedDocument& c, std::string_view logical, bool entry, const HostPath& host) {
  for (const resolve::ResolvedModule& m : c.unit.modules) {
    if (resolve::normalize_path(m.path) == logical) {
      c.file = m.file;
    } else if (!m.is_extern && !is_std_module(m.name)) {
      std::string path = host(m.path);
      c.disk_files.emplace_back(m.file, canonical_path(path).value_or(std::move(path)));
    }
  }
  // An entry that resolution refused is no module, but its text (or the
  // stand-in its diagnostic points at) is the source map's first file.
  if (!c.file && entry && c.unit.modules.empty() && c.unit.source_map.size() > 0) c.file = diag::FileId{0};
  if (c.checked) c.checked->typed.reset();
}

}  // namespace

CheckedDocument DocumentChecker::check_package(std::string_view entry, const SourceOverlay& overlay) const {
  CheckedDocument out = package_->language == syntax::CURRENT
                            ? from_kernel(drive_package_check(*package_, entry, overlay))
                            : from_resolver(resolve_package_unit(*package_, entry, overlay), package_->language);
  const PackageProvider provider(*package_);
  settle(out, logical_, resolve::normalize_path(entry) == logical_,
         [&](std::string_view path) { return provider.physical_path(path); });
  return out;
}

CheckedDocument DocumentChecker::check_directory(const SourceOverlay& overlay) const {
  CheckedDocument out = language_ == syntax::CURRENT ? from_kernel(drive_entry_check(where_, language_, overlay))
                                                     : from_resolver(resolve_entry_sources(where_, language_, overlay),
                                                                     language_);
  const std::string base = canonical_path(where_.base).value_or(where_.base);
  settle(out, logical_, true, [&](std::string_view path) { return joined(base, resolve::normalize_path(path)); });
  return out;
}

CheckedDocument DocumentChecker::check(std::string_view text) const {
  if (road_ == Road::Alone) {
    CheckedDocument out = from_resolver(resolve_document(text, language_), language_);
    for (const resolve::ResolvedModule& m : out.unit.modules)
      if (m.is_entry) out.file = m.file;
    if (!out.file && out.unit.source_map.size() > 0) out.file = diag::FileId{0};
    if (out.checked) out.checked->typed.reset();
    return out;
  }
  SourceOverlay overlay = others_;
  overlay[logical_] = text;
  if (road_ == Road::Directory) return check_directory(overlay);
  // From the package's entry when that reaches the document, so that the
  // document is checked as the module the package imports; otherwise the
  // document is the entry of a unit of its own.
  const std::string entry = resolve::normalize_path(package_->entry);
  CheckedDocument out = check_package(entry, overlay);
  if (out.file || entry == logical_) return out;
  return check_package(logical_, overlay);
}

// ---------------------------------------------------------------- paths and types

std::optional<std::string> document_host_path(std::string_view uri) {
  std::optional<std::string> decoded = lsp_file_uri_path(uri);
  // A path holding a NUL byte (`%00`) names no file.
  if (!decoded || !decoded->starts_with('/') || decoded->find('\0') != std::string::npos) return std::nullopt;
  // A document not saved yet, maybe in a directory not made yet: the part
  // of its path that exists has its links resolved, the rest is kept.
  std::string existing = *decoded, rest;
  for (;;) {
    if (std::optional<std::string> canonical = canonical_path(existing))
      return rest.empty() ? *canonical : joined(*canonical, rest);
    const size_t slash = existing.rfind('/');
    const std::string name = existing.substr(slash + 1);
    if (name == "." || name == "..") return std::nullopt;
    if (!name.empty()) rest = rest.empty() ? name : name + "/" + rest;
    if (slash == 0) return joined("/", rest);
    existing.resize(slash);
  }
}

std::optional<check::Type> binding_type(const CheckedDocument& checked, std::string_view text, size_t offset) {
  if (!checked.typed()) return std::nullopt;
  const resolve::ResolvedModule* module = checked.module();
  if (!module) return std::nullopt;
  std::optional<diag::Span> binding = lsp_definition_in(*module->program, text, static_cast<uint32_t>(offset));
  if (!binding) return std::nullopt;
  for (const check::TypedLocal& local : checked.checked->locals)
    if (local.span.file == *checked.file && local.span.lo == binding->lo && local.span.hi == binding->hi)
      return local.ty;
  return std::nullopt;
}

}  // namespace quarn::lsp
