// `fetch` and `vendor`: copying registry dependencies from a local registry
// directory into vendor/<name>/<version>, checking every copy and rewriting
// quarn.lock. A copy is built in a hidden sibling of its target and checked
// there before it replaces anything; the old target is renamed aside and
// removed only once the new copy is in place, so a failure at any step
// leaves the old target (and quarn.lock) as they were.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "quarn_cli/artifact_fs.h"
#include "quarn_cli/output.h"
#include "quarn_cli/package_commands.h"
#include "quarn_diag/str_cat.h"
#include "quarn_package/content_hash.h"
#include "quarn_package/manifest.h"
#include "quarn_package/package_files.h"

namespace quarn::cli {

namespace fs = std::filesystem;

namespace {

using package::path_text;
using Failure = std::optional<std::string>;

int failed(std::string_view message) {
  report_error(message);
  return 1;
}

std::string in_backquotes(const fs::path& path) { return diag::backquoted(path_text(path)); }

// Copies one regular file to a new file; never follows a link at either end.
Failure copy_file_bytes(const fs::path& from, const fs::path& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return os_error_text(errno);
  int out = -1;
  auto fail = [&](int err) {
    ::close(in);
    if (out >= 0) ::close(out);
    return os_error_text(err);
  };
  struct stat st;
  if (::fstat(in, &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return fail(EINVAL);
  out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (out < 0) return fail(errno);
  static thread_local char buffer[1 << 20];
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return fail(errno);
      done += w;
    }
  }
  ::close(in);
  return ::close(out) == 0 ? Failure() : os_error_text(errno);
}

// Copies the files the content hash covers from `source` to the same
// relative paths under `dest`, making directories only where a file needs
// one. Any symbolic link in the source fails the copy.
Failure copy_package_sources(const fs::path& source, const fs::path& dest) {
  // The walk hands over the files of one directory one after another, so
  // each destination directory is made once.
  fs::path made;
  auto walked = package::walk_package_files(
      source, "package vendoring rejects symlink", [&](const std::string& rel, std::string) -> package::PackageStatus {
        const fs::path from = source / rel;
        const fs::path to = dest / rel;
        if (to.parent_path() != made) {
          if (auto e = make_directories(to.parent_path(), 0777))
            return package::package_error(
                diag::str_cat({"cannot create vendor dir ", in_backquotes(to.parent_path()), ": ", *e}));
          made = to.parent_path();
        }
        if (auto e = copy_file_bytes(from, to))
          return package::package_error(
              diag::str_cat({"cannot copy ", in_backquotes(from), " to ", in_backquotes(to), ": ", *e}));
        return std::nullopt;
      });
  if (walked) return walked->message;
  return std::nullopt;
}

// `message` with the path of `dir` shown as `target`: a copy is checked
// before it is moved, under the name it is about to have.
std::string naming(std::string message, const fs::path& dir, const fs::path& target) {
  const std::string from = path_text(dir), to = path_text(target);
  if (from == to) return message;
  for (size_t at = message.find(from); at != std::string::npos; at = message.find(from, at + to.size()))
    message.replace(at, from.size(), to);
  return message;
}

struct RegistryDependency {
  const std::string& name;
  const std::string& version;
  const std::optional<std::string>& hash;  // as the manifest records it
};

// Checks the vendored content at `dir`, which is (or is about to become)
// `target`: a package of the dependency's name and version whose content
// hash matches the manifest's.
Failure check_vendored_copy(const RegistryDependency& dep, const fs::path& dir, const fs::path& target,
                            std::string_view hint) {
  auto loaded = package::Project::load(dir);
  if (!loaded)
    return diag::str_cat({"registry package `", dep.name, "` version `", dep.version, "` needs vendored content at ",
                          in_backquotes(target), hint, ": ", naming(loaded.error().message, dir, target)});
  if (auto e = package::check_vendored_package(dep.name, dep.version, target, loaded.value())) return e->message;
  auto computed = package::package_content_hash(dir);
  if (!computed) return naming(computed.error().message, dir, target);
  if (dep.hash && *dep.hash != computed.value())
    return diag::str_cat({"vendored registry package `", dep.name, "` version `", dep.version,
                          "` content hash is stale (expected ", *dep.hash, ", got ", computed.value(), ")"});
  return std::nullopt;
}


// vendor/ and vendor/<name> must be real directories (or not exist yet): a
// link there would put the copy, and the removal of the old one, outside
// the package.
Failure make_vendor_parent(const fs::path& root, const fs::path& parent) {
  for (const fs::path& dir : {root / "vendor", parent}) {
    auto st = lstat_path(dir);
    if (st && S_ISLNK(st.value().st_mode))
      return diag::str_cat({"cannot create vendor parent ", in_backquotes(parent), ": ", in_backquotes(dir),
                            " is a symbolic link"});
  }
  if (auto e = make_directories(parent, 0777))
    return diag::str_cat({"cannot create vendor parent ", in_backquotes(parent), ": ", *e});
  return std::nullopt;
}

// Copies the registry package into a hidden sibling of `target`, checks it
// there, and swaps it in.
Failure copy_into_place(const RegistryDependency& dep, const fs::path& root, const fs::path& source,
                        const fs::path& target) {
  const fs::path parent = target.parent_path();
  if (parent.empty()) return diag::str_cat({"cannot determine vendor parent for ", in_backquotes(target)});
  if (auto e = make_vendor_parent(root, parent)) return e;
  const std::string stamp = std::to_string(process_id()) + "-" + std::to_string(epoch_nanos());
  const std::string last = target.filename().empty() ? "package" : target.filename().native();
  const fs::path temp = parent / ("." + last + ".tmp-" + stamp);
  const fs::path aside = parent / ("." + last + ".old-" + stamp);
  if (auto cleared = remove_tree(temp); !cleared)
    return diag::str_cat({"cannot clear temporary vendor dir ", in_backquotes(temp), ": ", cleared.error()});
  auto abandon = [&](std::string message) {
    (void)remove_tree(temp);
    return message;
  };
  if (auto e = copy_package_sources(source, temp)) return abandon(*e);
  if (auto e = check_vendored_copy(dep, temp, target, "")) return abandon(*e);
  const bool had_target = static_cast<bool>(lstat_path(target));
  if (had_target) {
    if (int err = package::rename_path(target, aside))
      return abandon(diag::str_cat({"cannot replace vendor package ", in_backquotes(target), ": ", os_error_text(err)}));
  }
  if (int err = package::rename_path(temp, target)) {
    // The old copy goes back; if even that fails it stays aside, never lost.
    if (had_target) (void)package::rename_path(aside, target);
    return abandon(
        diag::str_cat({"cannot move ", in_backquotes(temp), " to ", in_backquotes(target), ": ", os_error_text(err)}));
  }
  if (had_target) (void)remove_tree(aside);
  return std::nullopt;
}

Failure vendor_dependency(const RegistryDependency& dep, const fs::path& root, const std::optional<std::string>& from) {
  const fs::path target = package::registry_vendor_root(root, dep.name, dep.version);
  if (!from) return check_vendored_copy(dep, target, target, " or `vendor --from <local-registry>`");
  const fs::path source = fs::path(*from) / dep.name / dep.version;
  int err = 0;
  auto canonical_source = canonical_path(source, err);
  if (!canonical_source)
    return diag::str_cat({"cannot resolve registry package ", in_backquotes(source), ": ", os_error_text(err)});
  // A registry that is the package's own vendor/ holds the copies already.
  if (lstat_path(target)) {
    auto canonical_target = canonical_path(target, err);
    if (canonical_target && *canonical_target == *canonical_source) return check_vendored_copy(dep, target, target, "");
  }
  return copy_into_place(dep, root, *canonical_source, target);
}

}  // namespace

int registry_package(const OptionalRoot& root_flag, OptionalLine language, const std::optional<std::string>& from,
                     RegistryMode mode) {
  const std::string_view command = mode == RegistryMode::Fetch ? "fetch" : "vendor";
  if (mode == RegistryMode::Fetch && !from)
    return failed("`fetch` requires `--from <local-registry>` in v5.4's deterministic local-registry mode");
  if (language)
    return failed(diag::str_cat({"`", command, "` uses quarn.toml [package].language; drop --language-version"}));
  auto loaded = package::Project::load(root_flag ? *root_flag : ".");
  if (!loaded) return failed(loaded.error().message);
  const package::Project& project = loaded.value();
  std::vector<RegistryDependency> deps;
  for (const auto& [name, dep] : project.manifest.dependencies) {
    if (name == "std" || dep.path || !dep.version) continue;
    if (auto e = package::check_vendorable_version(name, *dep.version)) return failed(e->message);
    deps.push_back(RegistryDependency{name, *dep.version, dep.hash});
  }
  for (const RegistryDependency& dep : deps)
    if (auto e = vendor_dependency(dep, project.root, from)) return failed(*e);
  if (auto e = project.write_lockfile()) return failed(e->message);
  report_error(diag::str_cat({mode == RegistryMode::Fetch ? "fetched " : "vendored ", std::to_string(deps.size()),
                              " registry package(s); wrote ", in_backquotes(project.root / "quarn.lock")}));
  return 0;
}

}  // namespace quarn::cli
