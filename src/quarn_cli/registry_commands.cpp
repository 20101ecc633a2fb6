// `fetch` and `vendor`: copying registry dependencies from a local registry
// directory into vendor/<name>/<version>, checking every copy and rewriting
// quarn.lock. A copy is built in a hidden sibling of its target and checked
// there before it replaces anything; the old target is renamed aside and
// removed only once the new copy is in place, so a failure at any step
// leaves the old target (and quarn.lock) as they were.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>
#include <unordered_set>

#include "quarn_build/artifact_fs.h"
#include "quarn_driver/output.h"
#include "quarn_cli/package_commands.h"
#include "quarn_diag/str_cat.h"
#include "quarn_package/content_hash.h"
#include "quarn_package/lockfile.h"
#include "quarn_package/manifest.h"
#include "quarn_package/package_files.h"

namespace quarn::cli {

using namespace driver;

using build::canonical_path;
using build::epoch_nanos;
using build::lstat_path;
using build::make_directories;
using diag::os_error_text;
using build::process_id;
using build::remove_tree;

namespace fs = std::filesystem;

namespace {

using package::path_text;
using Failure = std::optional<std::string>;

int failed(std::string_view message) {
  report_error(message);
  return 1;
}

std::string in_backquotes(const fs::path& path) { return diag::backquoted(path_text(path)); }

// Copies one regular file to a new file, never following a link at either
// end, and hands its length and bytes to `hasher` when there is one. The
// copy holds the bytes the file had when it was opened: reading stops at the
// length fstat gave, and a file that shrinks meanwhile fails the copy.
Failure copy_file_bytes(const fs::path& from, const fs::path& to, std::string_view text,
                        package::ContentHasher* hasher) {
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
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (hasher) hasher->begin_file(text, size);
  // On the heap, made at the first copy: a buffer in thread storage would be
  // zeroed at the start of every run and every thread, copying or not, and
  // would make every thread's static TLS larger than a small stack can hold.
  constexpr size_t kBuffer = size_t{1} << 20;
  static thread_local std::unique_ptr<char[]> held;
  if (!held) held = std::make_unique_for_overwrite<char[]>(kBuffer);
  char* const buffer = held.get();
  for (uint64_t copied = 0; copied < size;) {
    ssize_t n = ::read(in, buffer, static_cast<size_t>(std::min<uint64_t>(kBuffer, size - copied)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    if (n == 0) {
      ::close(in);
      ::close(out);
      return std::string("file changed while it was read");
    }
    if (hasher) hasher->update(std::string_view(buffer, static_cast<size_t>(n)));
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return fail(errno);
      done += w;
    }
    copied += static_cast<uint64_t>(n);
  }
  if (hasher) hasher->end_file();
  ::close(in);
  return ::close(out) == 0 ? Failure() : os_error_text(errno);
}

// Makes the directory `rel` (relative, '/'-separated; "" is `dest` itself)
// and those above it that `made` does not hold yet. `dest` is new, so each
// is made once, without probing what exists.
Failure make_copy_directory(const fs::path& dest, const std::string& rel, std::unordered_set<std::string>& made) {
  if (made.count(rel)) return std::nullopt;
  if (rel.empty()) {
    if (auto e = make_directories(dest, 0777)) return e;
  } else {
    const size_t slash = rel.rfind('/');
    if (auto e = make_copy_directory(dest, slash == std::string::npos ? std::string() : rel.substr(0, slash), made))
      return e;
    if (::mkdir((dest / rel).c_str(), 0777) != 0) return os_error_text(errno);
  }
  made.insert(rel);
  return std::nullopt;
}

// Copies the files the content hash covers from `source` to the same
// relative paths under `dest`, making directories only where a file needs
// one. Any symbolic link in the source fails the copy. The files go in the
// hash's order, each read once for its copy and the digest together: the
// answer is the copy's content hash, or none when a path's text is not its
// raw bytes (a name that is not UTF-8 or holds a backslash), whose copy is
// then hashed from disk like any package.
data::Result<std::optional<std::string>, std::string> copy_package_sources(const fs::path& source,
                                                                           const fs::path& dest) {
  using R = data::Result<std::optional<std::string>, std::string>;
  struct File {
    std::string rel, text;
  };
  std::vector<File> files;
  bool hashable = true;
  auto walked = package::walk_package_files(
      source, "package vendoring rejects symlink", [&](const std::string& rel, std::string text) {
        hashable = hashable && text == rel;
        files.push_back(File{rel, std::move(text)});
        return package::PackageStatus();
      });
  if (walked) return R::err(walked->message);
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.text < b.text; });
  std::optional<package::ContentHasher> hasher;
  if (hashable) hasher.emplace();
  std::unordered_set<std::string> made;
  for (const File& file : files) {
    const fs::path from = source / file.rel;
    const fs::path to = dest / file.rel;
    const size_t slash = file.rel.rfind('/');
    if (auto e = make_copy_directory(dest, slash == std::string::npos ? std::string() : file.rel.substr(0, slash),
                                     made))
      return R::err(diag::str_cat({"cannot create vendor dir ", in_backquotes(to.parent_path()), ": ", *e}));
    if (auto e = copy_file_bytes(from, to, file.text, hasher ? &*hasher : nullptr))
      return R::err(diag::str_cat({"cannot copy ", in_backquotes(from), " to ", in_backquotes(to), ": ", *e}));
  }
  if (!hasher) return R::ok(std::nullopt);
  return R::ok(hasher->finish());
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
  std::string name;
  std::string version;
  std::optional<std::string> hash;  // as the manifest records it
  std::optional<std::string> locked = std::nullopt;  // as quarn.lock records it
};

// Checks the vendored content at `dir`, which is (or is about to become)
// `target`: a package of the dependency's name and version whose content
// hash matches the manifest's. `known` is the hash when the copy just made
// computed it; otherwise the content is read. The answer is the hash.
using Checked = data::Result<std::string, std::string>;
Checked check_vendored_copy(const RegistryDependency& dep, const fs::path& dir, const fs::path& target,
                            std::string_view hint, std::optional<std::string> known = std::nullopt) {
  auto loaded = package::Project::load(dir);
  if (!loaded)
    return Checked::err(diag::str_cat({"registry package `", dep.name, "` version `", dep.version,
                                       "` needs vendored content at ", in_backquotes(target), hint, ": ",
                                       naming(loaded.error().message, dir, target)}));
  if (auto e = package::check_vendored_package(dep.name, dep.version, target, loaded.value()))
    return Checked::err(e->message);
  if (!known) {
    auto computed = package::package_content_hash(dir);
    if (!computed) return Checked::err(naming(computed.error().message, dir, target));
    known = std::move(computed.value());
  }
  if (dep.hash && *dep.hash != *known)
    return Checked::err(diag::str_cat({"vendored registry package `", dep.name, "` version `", dep.version,
                                       "` content hash is stale (expected ", *dep.hash, ", got ", *known, ")"}));
  return Checked::ok(std::move(*known));
}

// The copy already in place, kept without a registry: what quarn.lock
// records of it must still hold, or an edited copy would be locked anew.
Checked check_kept_copy(const RegistryDependency& dep, const fs::path& target, std::string_view hint) {
  Checked checked = check_vendored_copy(dep, target, target, hint);
  if (checked && dep.locked)
    if (auto e = package::check_copy_as_locked(dep.name, dep.version, *dep.locked, checked.value()))
      return Checked::err(e->message);
  return checked;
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
// there, and swaps it in; the answer is its content hash.
Checked copy_into_place(const RegistryDependency& dep, const fs::path& root, const fs::path& source,
                        const fs::path& target) {
  const fs::path parent = target.parent_path();
  if (parent.empty()) return Checked::err(diag::str_cat({"cannot determine vendor parent for ", in_backquotes(target)}));
  if (auto e = make_vendor_parent(root, parent)) return Checked::err(*e);
  const std::string stamp = std::to_string(process_id()) + "-" + std::to_string(epoch_nanos());
  const std::string last = target.filename().empty() ? "package" : target.filename().native();
  const fs::path temp = parent / ("." + last + ".tmp-" + stamp);
  const fs::path aside = parent / ("." + last + ".old-" + stamp);
  if (auto cleared = remove_tree(temp); !cleared)
    return Checked::err(
        diag::str_cat({"cannot clear temporary vendor dir ", in_backquotes(temp), ": ", cleared.error()}));
  auto abandon = [&](std::string message) {
    (void)remove_tree(temp);
    return Checked::err(std::move(message));
  };
  auto copied = copy_package_sources(source, temp);
  if (!copied) return abandon(copied.error());
  auto checked = check_vendored_copy(dep, temp, target, "", std::move(copied.value()));
  if (!checked) return abandon(checked.error());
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
  return checked;
}

// Vendors one dependency (or, without a registry, checks its copy); the
// answer is the copy's content hash.
Checked vendor_dependency(const RegistryDependency& dep, const fs::path& root, const std::optional<std::string>& from) {
  const fs::path target = package::registry_vendor_root(root, dep.name, dep.version);
  if (!from) return check_kept_copy(dep, target, " or `vendor --from <local-registry>`");
  const fs::path source = fs::path(*from) / dep.name / dep.version;
  int err = 0;
  auto canonical_source = canonical_path(source, err);
  if (!canonical_source)
    return Checked::err(
        diag::str_cat({"cannot resolve registry package ", in_backquotes(source), ": ", os_error_text(err)}));
  // A registry that is the package's own vendor/ holds the copies already.
  if (lstat_path(target)) {
    auto canonical_target = canonical_path(target, err);
    if (canonical_target && *canonical_target == *canonical_source) return check_kept_copy(dep, target, "");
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
  // A copy kept where it is (no registry, or the package's own vendor/ as
  // the registry) must still be what the lock recorded; a lock that cannot
  // be read records nothing.
  std::vector<package::LockPackage> locked;
  if (auto text = package::read_text_file(project.root / "quarn.lock"))
    if (auto entries = package::parse_lock_packages(text.value())) locked = std::move(entries.value());
  // The registry packages of the whole dependency graph: the root's, then
  // those its path dependencies and the copies just made name in turn, each
  // name once (the lock's walk refuses a name asked for in two versions).
  std::vector<RegistryDependency> deps;
  std::vector<package::Project> walked;  // packages whose dependencies are still to be taken
  std::set<std::string, std::less<>> seen_names, seen_dirs;
  package::ComputedContentHashes hashes;
  auto take = [&](const package::Project& from) -> Failure {
    for (const auto& [name, dep] : from.manifest.dependencies) {
      if (name == "std" || (!dep.path && !dep.version)) continue;
      if (dep.path) {
        // Walked only for the registry packages it names; a dependency
        // that does not load is the lock's to report.
        auto local = package::Project::load(from.root / *dep.path);
        if (local && seen_dirs.insert(path_text(local.value().root)).second) walked.push_back(std::move(local.value()));
        continue;
      }
      if (!seen_names.insert(name).second) continue;
      if (auto e = package::check_vendorable_version(name, *dep.version)) return e->message;
      deps.push_back(RegistryDependency{name, *dep.version, dep.hash});
      for (const package::LockPackage& p : locked)
        if (p.name == name && p.version == dep.version && p.source == std::optional<std::string>("registry")) {
          deps.back().locked = p.hash;
          break;
        }
    }
    return std::nullopt;
  };
  if (auto e = take(project)) return failed(*e);
  // Every copy was just read whole; the lock reuses its hash.
  for (size_t done = 0, walked_done = 0; done < deps.size() || walked_done < walked.size();) {
    if (walked_done < walked.size()) {
      // `walked` grows while its packages are taken: each is taken out first.
      package::Project local = std::move(walked[walked_done++]);
      if (auto e = take(local)) return failed(*e);
      continue;
    }
    const RegistryDependency dep = deps[done++];
    auto vendored = vendor_dependency(dep, project.root, from);
    if (!vendored) return failed(vendored.error());
    hashes.emplace(dep.name, std::move(vendored.value()));
    auto copy = package::Project::load(package::registry_vendor_root(project.root, dep.name, dep.version));
    if (copy && seen_dirs.insert(path_text(copy.value().root)).second) walked.push_back(std::move(copy.value()));
  }
  bool replaced_link = false;
  if (auto e = project.write_lockfile(hashes, &replaced_link)) return failed(e->message);
  if (replaced_link) report_replaced_lock_link(path_text(project.root / "quarn.lock"));
  report_error(diag::str_cat({mode == RegistryMode::Fetch ? "fetched " : "vendored ", std::to_string(deps.size()),
                              " registry package(s); wrote ", in_backquotes(project.root / "quarn.lock")}));
  return 0;
}

}  // namespace quarn::cli
