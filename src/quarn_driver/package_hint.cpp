// Entry mode meeting a package's dependency: see package_hint.h.
#include "quarn_driver/package_hint.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string_view>

#include "quarn_driver/package_target.h"
#include "quarn_package/manifest.h"
#include "quarn_package/package_files.h"
#include "quarn_resolve/codes.h"

namespace quarn::driver {

namespace fs = std::filesystem;

namespace {

// The first segment of the module a QRN3001 "no module file for `a.b`"
// names, or nothing for another diagnostic.
std::optional<std::string> missing_root_segment(const diag::Diagnostic& d) {
  static constexpr std::string_view kPrefix = "no module file for `";
  // Both hints depend on the wording of the resolver's message as well as its code: if that text
  // changes, this matches nothing and the hints disappear silently.
  if (!(d.code == resolve::codes::MODULE_NOT_FOUND) || !d.message.starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = std::string_view(d.message).substr(kPrefix.size());
  // The segment ends at the first dot or at the closing backtick, so both `json.parse` and `json`
  // give `json`. An empty or unclosed name gives nothing.
  size_t end = rest.find_first_of(".`");
  if (end == std::string_view::npos || end == 0) return std::nullopt;
  return std::string(rest.substr(0, end));
}

// A directory as the user would type it: from the current directory when
// it lies at or below it, else as it is.
fs::path shown_from_cwd(const fs::path& dir) {
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (!ec) {
    // A purely lexical comparison. From `/work`, `/work/app` becomes `app`, `/work` becomes `.`,
    // and `/other` would start with `..` and so is shown unchanged. Callers compare with `.` to
    // recognise the current directory.
    fs::path rel = dir.lexically_relative(cwd);
    if (!rel.empty() && *rel.begin() != "..") return rel;
  }
  return dir;
}

}  // namespace

std::optional<std::string> package_mode_hint(const std::vector<diag::Diagnostic>& diagnostics,
                                             const std::string& base, std::string_view command,
                                             std::string_view entry) {
  // A set, so a module missing from many imports is considered once and the names are tried in
  // sorted order, whatever the order of the diagnostics.
  std::set<std::string> missing;
  for (const diag::Diagnostic& d : diagnostics)
    if (std::optional<std::string> segment = missing_root_segment(d)) missing.insert(*segment);
  if (missing.empty()) return std::nullopt;
  // The package the entry file lies in, wherever the command was started.
  std::error_code ec;
  // An absolute entry replaces `base` here, as the path operator does.
  fs::path dir = fs::absolute(fs::path(base) / fs::path(entry).parent_path(), ec);
  if (ec) return std::nullopt;
  dir = dir.lexically_normal();
  // An entry without a directory part leaves `base` with a trailing separator. Its parent is the
  // same directory without it, so the walk upwards does not visit that directory twice.
  if (!dir.has_filename()) dir = dir.parent_path();  // a trailing `/`
  // The nearest manifest going up wins. The file system root is its own parent, which ends the
  // search without a hint.
  for (;; dir = dir.parent_path()) {
    if (fs::is_regular_file(dir / "quarn.toml", ec)) break;
    if (dir == dir.parent_path() || dir.empty()) return std::nullopt;
  }
  // A manifest that cannot be read or parsed just means no hint; nothing is reported from here.
  auto text = package::read_text_file(dir / "quarn.toml");
  if (!text) return std::nullopt;
  auto manifest = package::parse_manifest(text.value());
  if (!manifest) return std::nullopt;
  const fs::path shown = shown_from_cwd(dir);
  // The first missing name that the manifest declares decides the hint, and `std` is passed over
  // even if it is listed.
  for (const std::string& name : missing) {
    if (name == "std" || !manifest.value().dependencies.count(name)) continue;
    const bool here = shown == ".";
    const std::string where = package::path_text(shown);
    const std::string head = "quarn: `" + name + "` is a dependency in `" +
                             (here ? std::string("quarn.toml") : package::path_text(shown / "quarn.toml")) +
                             "`, and a package's dependencies are there only in package mode: ";
    if (command == "test") {
      // `test --root` takes its entry below the package root.
      fs::path file = fs::absolute(fs::path(entry), ec).lexically_normal();
      // With the package in `/work/app`, the entry `/work/app/tests/a.qrn` is shown as
      // `tests/a.qrn`. If no absolute path can be formed, the entry is shown as it was typed.
      const std::string below = ec ? std::string(entry) : package::path_text(file.lexically_relative(dir));
      return head + "give the package root (`quarn test --root " + where + " " + below + "`)\n";
    }
    // For `check` this reads `quarn check` here in the package directory itself, and otherwise
    // names the directory twice, as the place to run in and as the `--root` value.
    return head + "leave out the entry file (`quarn " + std::string(command) +
           (here ? std::string("` here") : "` in `" + where + "`, or with `--root " + where + "`") + ")\n";
  }
  return std::nullopt;
}

std::optional<std::string> dependency_scope_hint(const std::vector<diag::Diagnostic>& diagnostics,
                                                 const diag::SourceMap& sources, const PackageTarget& target) {
  // The empty key is the package itself; the other scopes are its dependencies, keyed by name.
  auto root_scope = target.scopes.find("");
  if (root_scope == target.scopes.end()) return std::nullopt;
  for (const diag::Diagnostic& d : diagnostics) {
    std::optional<std::string> name = missing_root_segment(d);
    // A name the package does declare is missing for some other reason, and a name without a scope
    // of its own, checked next, is not in the graph at all. Neither gets this hint.
    if (!name || root_scope->second.dependencies.contains(*name)) continue;
    auto scope = target.scopes.find(*name);
    if (scope == target.scopes.end()) continue;
    // Only the package's own modules: a dependency's files are shown from
    // where they lie, below one of the graph's directories.
    const std::string& file = sources.file(d.primary.span.file).name();
    const bool in_dependency = std::any_of(target.scopes.begin(), target.scopes.end(), [&](const auto& entry) {
      const std::string& below = entry.second.shown_root;
      // The added slash keeps `vendor/json/1` from matching a file below `vendor/json/10`. The
      // empty check skips scopes without a shown directory, whose prefix would otherwise be a bare
      // slash.
      return !below.empty() && file.starts_with(below + "/");
    });
    if (in_dependency) continue;
    std::string by;
    // Names the first dependency, in the order of the scopes, that declares the module; others may
    // declare it too.
    for (const auto& [package, own] : target.scopes)
      if (!package.empty() && own.dependencies.contains(*name)) {
        by = package;
        break;
      }
    const std::string& where = scope->second.shown_root;
    const std::string vendored = "vendor/" + *name + "/";
    std::string add = "quarn add ";
    const fs::path root = shown_from_cwd(fs::path(target.root));
    if (root != ".") add += "--root " + package::path_text(root) + " ";
    add += where.starts_with(vendored) ? *name + "@" + where.substr(vendored.size()) : *name + " --path " + where;
    return "quarn: `" + *name + "` is a dependency of `" + by +
           "`, not of this package, and a dependency's own dependencies are not visible to the package that uses "
           "it: to import `" +
           *name + "` here, add it to this package's `quarn.toml` (`" + add + "`)\n";
  }
  return std::nullopt;
}

}  // namespace quarn::driver
