// The physical fact host and the file-system probes behind every host.
#include "quarn_driver/fact_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "quarn_diag/bounded_read.h"
#include "quarn_diag/source_map.h"
#include "quarn_diag/utf8.h"
#include "quarn_kernel/fact_provider.h"
#include "quarn_resolve/provider.h"

namespace quarn::driver {

namespace {

using kernel::ContainmentFact;
using kernel::ContainmentStatus;
using kernel::DirectoryFact;
using kernel::DirectoryStatus;
using kernel::SourceFact;
using kernel::SourceStatus;

SourceFact unreadable_source(std::string reason) { return SourceFact{SourceStatus::Unreadable, {}, std::move(reason)}; }
DirectoryFact unreadable_directory(std::string reason) {
  return DirectoryFact{DirectoryStatus::Unreadable, {}, std::move(reason)};
}

// A missing file is answered as Missing by the caller before this is asked about an open error.
// Anything not named here falls to "io-error", so a path that runs through a regular file
// (ENOTDIR) is unreadable, not missing.
std::string source_reason(int error) {
  if (error == EACCES || error == EPERM) return "permission-denied";
  if (error == EISDIR) return "is-directory";
  return "io-error";
}

// The canonical form of a host path, or the errno of the failure.
struct Canonical {
  // Empty whenever `error` is not zero, so callers test `error` first.
  std::string path;
  int error = 0;
};
Canonical canonicalize(const std::string& path) {
  // With a null buffer realpath allocates the result itself, hence `std::free` as the deleter. An
  // empty path stands for the working directory, since realpath would fail on an empty string.
  std::unique_ptr<char, void (*)(void*)> resolved(::realpath(path.empty() ? "." : path.c_str(), nullptr), std::free);
  if (!resolved) return Canonical{{}, errno};
  return Canonical{resolved.get(), 0};
}

}  // namespace

SourceFact source_fact_from_path(const std::string& path) {
  // Non-blocking, so that a FIFO can never stall the host.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return SourceFact{SourceStatus::Missing, {}, {}};
    return unreadable_source(source_reason(errno));
  }
  // Closes the descriptor on every return below, the refusals included.
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st;
  // The open descriptor is examined, not the path, so the type and size tested belong to the very
  // file that is read, even if the path is replaced in between.
  if (::fstat(fd, &st) != 0) return unreadable_source(source_reason(errno));
  if (S_ISDIR(st.st_mode)) return unreadable_source("is-directory");
  if (!S_ISREG(st.st_mode)) return unreadable_source("io-error");
  if (static_cast<uint64_t>(st.st_size) > diag::MAX_SOURCE_LEN) return unreadable_source("io-error");
  diag::BoundedRead read = diag::read_bounded(fd, static_cast<size_t>(st.st_size));
  if (read.error != 0) return unreadable_source(source_reason(read.error));
  // A file can grow after fstat, so the size test above does not settle the length and the read's
  // own verdict counts too.
  if (read.too_long) return unreadable_source("io-error");
  if (!diag::is_valid_utf8(read.text)) return SourceFact{SourceStatus::InvalidUtf8, {}, {}};
  return SourceFact::present(std::move(read.text));
}

DirectoryFact directory_fact_from_path(const std::string& path) {
  std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(path.empty() ? "." : path.c_str()), ::closedir);
  if (!handle) {
    if (errno == ENOENT) return DirectoryFact{DirectoryStatus::Missing, {}, {}};
    if (errno == EACCES || errno == EPERM) return unreadable_directory("permission-denied");
    if (errno == ENOTDIR) return unreadable_directory("not-directory");
    return unreadable_directory("io-error");
  }
  // lstat below needs a path, not a bare name: an empty path becomes "./" and "src" becomes
  // "src/".
  std::string prefix = path.empty() ? "./" : path;
  if (prefix.back() != '/') prefix.push_back('/');
  std::vector<kernel::DirectoryEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on failure, and leaves errno alone at the end.
    // Without this reset a stale errno would turn a complete listing into an error.
    errno = 0;
    dirent* entry = ::readdir(handle.get());
    if (!entry) {
      if (errno != 0) return unreadable_directory("entry-io-error");
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = false;
    // The type readdir supplies saves one lstat per entry; some file systems leave it unknown.
    if (entry->d_type != DT_UNKNOWN) {
      is_dir = entry->d_type == DT_DIR;
    } else {
      struct stat st;
      // lstat, not stat, keeps a link to a directory a non-directory, as in the branch above. An
      // entry deleted since readdir fails here and makes the whole listing unreadable.
      if (::lstat((prefix + std::string(name)).c_str(), &st) != 0) return unreadable_directory("entry-type-error");
      is_dir = S_ISDIR(st.st_mode);
    }
    if (!diag::is_valid_utf8(name)) return unreadable_directory("invalid-utf8-name");
    entries.push_back(kernel::DirectoryEntry{std::string(name), is_dir});
  }
  // readdir gives no fixed order, so sorting makes the fact the same on each run. It also brings
  // equal entries together, which `std::unique` needs.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    if (a.name != b.name) return a.name < b.name;
    return !a.is_dir && b.is_dir;
  });
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
  return DirectoryFact{DirectoryStatus::Present, std::move(entries), {}};
}

std::optional<std::string> remainder_below(const std::string& root, const std::string& target) {
  // Component-wise: /a/b contains /a/b and /a/b/c, never /a/bc.
  std::string_view remainder;
  // The root itself gives an empty remainder, which is distinct from the nothing returned for a
  // path elsewhere.
  if (target == root) {
    remainder = {};
  } else if (root == "/" && target.starts_with('/')) {
    // "/" already ends in its separator, so the general test would fail: for "/a" it would look at
    // index 1 and find 'a'.
    remainder = std::string_view(target).substr(1);
  } else if (target.size() > root.size() && target.starts_with(root) && target[root.size()] == '/') {
    // With root "/a/b" (size 4), "/a/b/c" has '/' at index 4 and leaves "c" from index 5, while
    // "/a/bc" has 'c' there and is refused.
    remainder = std::string_view(target).substr(root.size() + 1);
  } else {
    return std::nullopt;
  }
  std::string relative = diag::to_text_lossy(remainder);
  std::replace(relative.begin(), relative.end(), '\\', '/');
  return relative;
}

std::optional<std::string> canonical_host_path(const std::string& path) {
  Canonical c = canonicalize(path);
  if (c.error != 0) return std::nullopt;
  // A member of a local is not moved implicitly on return, so the move is spelled out.
  return std::move(c.path);
}

ContainmentFact physical_containment(const std::string& root, const std::string& target, std::string_view domain) {
  Canonical canonical_root = canonicalize(root);
  // The root is resolved first and any failure of it, absence included, is Unresolved; Missing
  // speaks of the target alone.
  if (canonical_root.error != 0) return ContainmentFact{ContainmentStatus::Unresolved, {}};
  Canonical canonical_target = canonicalize(target);
  if (canonical_target.error == ENOENT) return ContainmentFact{ContainmentStatus::Missing, {}};
  if (canonical_target.error != 0) return ContainmentFact{ContainmentStatus::Unresolved, {}};
  std::optional<std::string> relative = remainder_below(canonical_root.path, canonical_target.path);
  if (!relative) return ContainmentFact{ContainmentStatus::Outside, {}};
  // The remainder comes from canonical paths, so two links to one file under the root yield the
  // same alias class.
  return ContainmentFact{ContainmentStatus::Inside, kernel::physical_alias_class(domain, *relative)};
}

std::string PhysicalFactHost::path(std::string_view logical) const {
  std::string out = base_;
  std::string normalized = resolve::normalize_path(logical);
  size_t start = 0;
  // `<=` lets the last segment through: at the end `slash` is the size and `start` becomes size +
  // 1, which stops the loop. An empty normalised path adds nothing and leaves the base as it is.
  while (start <= normalized.size()) {
    size_t slash = normalized.find('/', start);
    if (slash == std::string::npos) slash = normalized.size();
    std::string_view seg = std::string_view(normalized).substr(start, slash - start);
    if (!seg.empty()) {
      if (!out.empty() && out.back() != '/') out.push_back('/');
      out.append(seg);
    }
    start = slash + 1;
  }
  return out;
}

kernel::HostFact PhysicalFactHost::respond(const kernel::KernelRequest& request,
                                           const kernel::HostQuery& query) const {
  // Tested before any call of `path`, which would append a `..` segment like any other. Both forms
  // are examined, so a `..` visible in only one of them still counts.
  const bool parent = resolve::has_parent_segment(query.logical_path) ||
                      resolve::has_parent_segment(resolve::normalize_path(query.logical_path));
  switch (query.kind) {
    case kernel::QueryKind::ReadSource:
      if (parent) return SourceFact{SourceStatus::Missing, {}, {}};
      return source_fact_from_path(path(query.logical_path));
    case kernel::QueryKind::ListDirectory:
      if (parent) return DirectoryFact{DirectoryStatus::Missing, {}, {}};
      return directory_fact_from_path(path(query.logical_path));
    case kernel::QueryKind::PhysicalContainment: {
      if (parent) return ContainmentFact{ContainmentStatus::Outside, {}};
      auto mount = std::find_if(request.mounts.begin(), request.mounts.end(),
                                [&](const kernel::Mount& m) { return m.id == query.mount_id; });
      // A mount id the request does not list has no root to compare with, so nothing is probed.
      if (mount == request.mounts.end()) return ContainmentFact{ContainmentStatus::Unresolved, {}};
      // The alias domain is always "root": this host has one physical root.
      return physical_containment(path(mount->logical_root), path(query.logical_path), "root");
    }
  }
  // Each case above returns, so only a kind outside the three gets here.
  return SourceFact{SourceStatus::Missing, {}, {}};
}

}  // namespace quarn::driver
