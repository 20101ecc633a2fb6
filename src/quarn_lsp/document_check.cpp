// The three roads of a document's check, and the packages documents lie in.
#include "quarn_lsp/document_check.h"

#include <sys/stat.h>

#include <algorithm>

#include "quarn_check/resolved_input.h"
#include "quarn_driver/check_report.h"
#include "quarn_driver/package_provider.h"
#include "quarn_data/toml_reader.h"
#include "quarn_package/package_files.h"
#include "quarn_lsp/definition_search.h"
#include "quarn_lsp/workspace.h"
#include "quarn_resolve/resolve.h"

namespace quarn::lsp {

using namespace driver;

namespace {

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
  entry.failure.clear();
  if (!regular_file(manifest)) return nullptr;
  // Without --locked first, as `quarn check` loads; a package that needs
  // its lock (a registry dependency) loads with it.
  std::optional<PackageTarget> target = load_package_target(root, std::nullopt, false, false, &entry.failure);
  if (!target && regular_file(lock)) {
    std::string locked_failure;
    target = load_package_target(root, std::nullopt, true, false, &locked_failure);
  }
  if (target) {
    entry.target = std::make_unique<PackageTarget>(std::move(*target));
    entry.failure.clear();
  }
  return entry.target.get();
}

const std::string* PackageCache::failure(const std::string& root) const {
  auto it = loaded_.find(root);
  return it == loaded_.end() || it->second.target || it->second.failure.empty() ? nullptr : &it->second.failure;
}

std::optional<std::string> PackageCache::enclosing_root(const std::string& dir) {
  std::string at_dir = dir;
  for (;;) {
    if (regular_file(joined(at_dir, "quarn.toml"))) return at_dir;
    if (at_dir == "/" || at_dir.empty()) return std::nullopt;
    const size_t slash = at_dir.rfind('/');
    at_dir = slash == 0 ? "/" : at_dir.substr(0, slash);
  }
}

// ---------------------------------------------------------------- checked document

diag::Diagnostics CheckedDocument::diagnostics() const {
  diag::Diagnostics out = unit().diagnostics;
  if (checked()) out.insert(out.end(), checked()->diagnostics.begin(), checked()->diagnostics.end());
  return out;
}

bool CheckedDocument::typed() const {
  if (!checked() || !file || diag::has_errors(unit().diagnostics)) return false;
  return std::none_of(checked()->diagnostics.begin(), checked()->diagnostics.end(), [&](const diag::Diagnostic& d) {
    return d.severity == diag::Severity::Error && d.primary.span.file == *file;
  });
}

const resolve::ResolvedModule* CheckedDocument::module() const {
  if (!file) return nullptr;
  for (const resolve::ResolvedModule& m : unit().modules)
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
  out.base_ = package.root;
  out.logical_ = resolve::normalize_path(logical);
  out.overlay_below(package.root, open);
  return out;
}

DocumentChecker DocumentChecker::in_directory(SplitEntry where, syntax::LangVersion language, const OpenTexts& open) {
  DocumentChecker out(Road::Directory, language);
  out.logical_ = resolve::normalize_path(where.entry);
  out.base_ = canonical_path(where.base).value_or(where.base);
  out.overlay_below(out.base_, open);
  out.where_ = std::move(where);
  return out;
}

namespace {

// How many of `imports` name a module file below `base` (on disk, or an
// open document).
size_t imports_found(const std::vector<std::string>& imports, const std::string& base, const OpenTexts& open) {
  size_t found = 0;
  for (const std::string& dotted : imports) {
    std::string path = base;
    for (size_t at = 0; at <= dotted.size();) {
      const size_t dot = std::min(dotted.find('.', at), dotted.size());
      path = joined(path, dotted.substr(at, dot - at));
      at = dot + 1;
    }
    path += ".qrn";
    if (regular_file(path) || open.contains(path)) ++found;
  }
  return found;
}

}  // namespace

DocumentChecker DocumentChecker::in_program(const std::string& path, syntax::LangVersion language,
                                            const OpenTexts& open) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
  // Module paths are written from the entry's directory, so the base of a
  // module in a subdirectory is the ancestor its imports are found below:
  // the nearest one that finds the most of them, the file's own directory
  // when no ancestor finds more.
  std::string base = dir;
  auto text = open.find(path);
  std::string on_disk;
  if (text == open.end()) {
    if (auto read = package::read_text_file(path)) on_disk = std::move(read).value();
  }
  const std::vector<std::string> imports = leading_import_paths(text != open.end() ? text->second : on_disk);
  size_t best = imports_found(imports, dir, open);
  std::string at_dir = dir;
  for (int up = 0; best < imports.size() && up < 16 && at_dir.size() > 1; ++up) {
    const size_t cut = at_dir.rfind('/');
    at_dir = cut == 0 ? "/" : at_dir.substr(0, cut);
    const size_t found = imports_found(imports, at_dir, open);
    if (found > best) {
      best = found;
      base = at_dir;
    }
  }
  if (base == dir) return in_directory(SplitEntry{dir, path.substr(slash + 1), std::nullopt}, language, open);
  std::optional<std::string> logical = path_below(base, path);
  return in_directory(SplitEntry{base, logical.value_or(path.substr(slash + 1)), std::string(".")}, language, open);
}

DocumentChecker DocumentChecker::at_path(const std::optional<std::string>& path, syntax::LangVersion language,
                                         PackageCache& packages, const OpenTexts& open) {
  if (!path) return alone(language);
  const size_t slash = path->rfind('/');
  const std::string dir = slash == 0 ? "/" : path->substr(0, slash);
  if (std::optional<std::string> root = PackageCache::enclosing_root(existing_ancestor(dir))) {
    if (const PackageTarget* package = packages.at(*root)) {
      if (std::optional<std::string> logical = path_below(package->root, *path))
        return in_package(*package, *logical, open);
    } else if (const std::string* failure = packages.failure(*root)) {
      // `quarn check` stops at a package that does not load, and so does
      // the document's check.
      DocumentChecker out(Road::Broken, language);
      out.base_ = *root;
      out.failure_.message = *failure;
      // The dependencies as the manifest writes them, whether or not it
      // is a valid one.
      if (auto text = package::read_text_file(joined(*root, "quarn.toml")))
        if (auto toml = data::toml_parse_text(text.value()))
          if (const data::TomlValue* dependencies = toml.value().find("dependencies"))
            for (const auto& [name, dependency] : dependencies->entries())
              if (name != "std") out.failure_.dependencies.insert(name);
      return out;
    }
  }
  // With no directory on disk, there are no modules beside it to read.
  if (!is_directory(dir)) return alone(language);
  return in_program(*path, language, open);
}

std::vector<std::string> DocumentChecker::settings_files() const {
  if (road_ != Road::Package && road_ != Road::Broken) return {};
  return {joined(base_, "quarn.toml"), joined(base_, "quarn.lock")};
}

std::optional<std::string> DocumentChecker::shared_key() const {
  if (road_ != Road::Package) return std::nullopt;
  return package_->root + "\n" + resolve::normalize_path(package_->entry);
}

std::optional<CheckedDocument> DocumentChecker::within(const std::shared_ptr<const CheckedUnit>& unit) const {
  for (const resolve::ResolvedModule& m : unit->resolved.modules)
    if (resolve::normalize_path(m.path) == logical_) return CheckedDocument{unit, m.file, std::nullopt};
  return std::nullopt;
}

bool DocumentChecker::is_shared(const CheckedDocument& checked) const {
  if (road_ != Road::Package || checked.stop()) return false;
  const std::string entry = resolve::normalize_path(package_->entry);
  for (const resolve::ResolvedModule& m : checked.unit().modules)
    if (m.is_entry) return resolve::normalize_path(m.path) == entry;
  return false;
}

namespace {

// The unit of a kernel run, or why there is none.
CheckedUnit from_kernel(kernel::KernelExecution&& execution) {
  CheckedUnit out;
  if (std::optional<std::string> stop = kernel_stop_message(execution.outcome)) {
    out.stop = std::move(stop);
    return out;
  }
  std::unique_ptr<kernel::KernelUnit>& unit = std::holds_alternative<kernel::Completed>(execution.outcome)
                                                  ? std::get<kernel::Completed>(execution.outcome).unit
                                                  : std::get<kernel::Rejected>(execution.outcome).unit;
  out.resolved = std::move(unit->resolve);
  out.checked = std::move(unit->checked);
  return out;
}

// The checker over a resolved unit, as `check` runs it on the lines the
// kernel does not take.
CheckedUnit from_resolver(resolve::ResolveOutput&& unit, syntax::LangVersion language) {
  CheckedUnit out;
  out.resolved = std::move(unit);
  if (!diag::has_errors(out.resolved.diagnostics)) out.checked = check::check_unit(out.resolved, language, true);
  return out;
}

// Finds the document's file and the unit's files on disk, lets go of what
// no request reads (the typed form) and shares the rest.
template <class HostPath>
CheckedDocument settle(CheckedUnit&& unit, std::string_view logical, bool entry, const HostPath& host) {
  CheckedDocument out;
  for (const resolve::ResolvedModule& m : unit.resolved.modules) {
    if (resolve::normalize_path(m.path) == logical) out.file = m.file;
    if (!m.is_extern && !is_std_module(m.name)) {
      std::string path = host(m.path);
      unit.disk_files.emplace_back(m.file, canonical_path(path).value_or(std::move(path)));
    }
  }
  // An entry that resolution refused is no module, but its text (or the
  // stand-in its diagnostic points at) is the source map's first file.
  if (!out.file && entry && unit.resolved.modules.empty() && unit.resolved.source_map.size() > 0)
    out.file = diag::FileId{0};
  if (unit.checked) unit.checked->typed.reset();
  out.shared = std::make_shared<const CheckedUnit>(std::move(unit));
  return out;
}

}  // namespace

CheckedDocument DocumentChecker::check_package(std::string_view entry, const SourceOverlay& overlay) const {
  CheckedUnit unit = package_->language == syntax::CURRENT
                         ? from_kernel(drive_package_check(*package_, entry, overlay))
                         : from_resolver(resolve_package_unit(*package_, entry, overlay), package_->language);
  const PackageProvider provider(*package_);
  return settle(std::move(unit), logical_, resolve::normalize_path(entry) == logical_,
                [&](std::string_view path) { return provider.physical_path(path); });
}

CheckedDocument DocumentChecker::check_directory(const SourceOverlay& overlay) const {
  CheckedUnit unit = language_ == syntax::CURRENT ? from_kernel(drive_entry_check(where_, language_, overlay))
                                                  : from_resolver(resolve_entry_sources(where_, language_, overlay),
                                                                  language_);
  return settle(std::move(unit), logical_, true,
                [&](std::string_view path) { return joined(base_, resolve::normalize_path(path)); });
}

CheckedDocument DocumentChecker::check(std::string_view text) const {
  if (road_ == Road::Broken) {
    CheckedDocument out;
    out.package_failure = failure_;
    return out;
  }
  if (road_ == Road::Alone) {
    CheckedUnit unit = from_resolver(resolve_document(text, language_), language_);
    CheckedDocument out;
    for (const resolve::ResolvedModule& m : unit.resolved.modules)
      if (m.is_entry) out.file = m.file;
    if (!out.file && unit.resolved.source_map.size() > 0) out.file = diag::FileId{0};
    if (unit.checked) unit.checked->typed.reset();
    out.shared = std::make_shared<const CheckedUnit>(std::move(unit));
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

std::vector<std::string> leading_import_paths(std::string_view text) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    const size_t lf = text.find('\n', at);
    std::string_view line = text.substr(at, lf == std::string_view::npos ? text.size() - at : lf - at);
    at = lf == std::string_view::npos ? text.size() : lf + 1;
    const size_t lead = line.find_first_not_of(" \t\r");
    if (lead == std::string_view::npos || line.substr(lead).starts_with("//")) continue;
    line.remove_prefix(lead);
    if (!line.starts_with("import ")) break;
    line.remove_prefix(7);
    line.remove_prefix(std::min(line.size(), line.find_first_not_of(' ')));
    const std::string_view path = line.substr(0, line.find_first_of(" \t\r{"));
    if (!path.empty() && path != "std" && !path.starts_with("std.")) out.emplace_back(path);
  }
  return out;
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
  for (const check::TypedLocal& local : checked.checked()->locals)
    if (local.span.file == *checked.file && local.span.lo == binding->lo && local.span.hi == binding->hi)
      return local.ty;
  return std::nullopt;
}

}  // namespace quarn::lsp
