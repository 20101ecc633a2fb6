// Path normalisation, the containment test and the two library providers.
#include "quarn_resolve/provider.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "quarn_diag/bounded_read.h"
#include "quarn_diag/source_map.h"
#include "quarn_diag/utf8.h"

namespace quarn::resolve {

namespace {

// Calls `f` with each `/`-separated segment, empty ones included.
template <class F>
void for_each_segment(std::string_view path, F&& f) {
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    f(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return;
    start = slash + 1;
  }
}

std::string slashes_forward(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

bool starts_with_dir(std::string_view path, std::string_view dir) {
  return path.size() > dir.size() && path.substr(0, dir.size()) == dir && path[dir.size()] == '/';
}

}  // namespace

void sort_listing(Listing& listing) {
  std::sort(listing.begin(), listing.end(), [](const ListingEntry& a, const ListingEntry& b) {
    if (a.name != b.name) return a.name < b.name;
    return !a.is_dir && b.is_dir;
  });
}

bool FileProvider::is_extern_file(std::string_view) const { return false; }
bool FileProvider::incomplete() const { return false; }

std::optional<diag::SharedText> FileProvider::read_shared(std::string_view path) const {
  std::optional<std::string> text = read(path);
  if (!text) return std::nullopt;
  return std::make_shared<const std::string>(std::move(*text));
}
bool FileProvider::is_extern_namespace(std::string_view) const { return false; }
std::optional<std::string> FileProvider::extern_replay_error(std::string_view) const { return std::nullopt; }
std::optional<std::string> FileProvider::import_name(std::string_view, std::string_view written) const {
  return std::string(written);
}
std::string FileProvider::shown_path(std::string_view path) const { return std::string(path); }

namespace {

std::string_view first_dotted(std::string_view dotted) { return dotted.substr(0, dotted.find('.')); }

// The dependency package a dotted name or a logical path lies in, or null
// for the root package.
const PackageGraph::value_type* package_of(const PackageGraph& graph, std::string_view head) {
  if (head.empty()) return nullptr;
  auto it = graph.find(head);
  return it == graph.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::string> import_in_graph(const PackageGraph& graph, std::string_view importer,
                                           std::string_view written) {
  if (graph.empty()) return std::string(written);
  const PackageGraph::value_type* own = package_of(graph, first_dotted(importer));
  const std::string_view first = first_dotted(written);
  auto root = graph.find(std::string_view(""));
  const PackageScope* scope = own ? &own->second : root == graph.end() ? nullptr : &root->second;
  std::string name;
  if (scope && scope->dependencies.contains(first)) {
    name = written;
  } else if (own) {
    name = own->first + "." + std::string(written);
  } else {
    // A package reached only through another's dependencies is not the
    // root package's to import.
    if (package_of(graph, first)) return std::nullopt;
    return std::string(written);
  }
  // A package's entry written by its path is the package's entry module.
  const PackageGraph::value_type* target = package_of(graph, first_dotted(name));
  if (target) {
    std::string_view entry = target->second.entry;
    while (entry.ends_with(".qrn")) entry.remove_suffix(4);
    std::string dotted(entry);
    std::replace(dotted.begin(), dotted.end(), '/', '.');
    if (!dotted.empty() && name == target->first + "." + dotted) return target->first;
  }
  return name;
}

std::string_view namespace_in_graph(const PackageGraph& graph, std::string_view dotted) {
  const std::string_view first = first_dotted(dotted);
  if (!package_of(graph, first) || first.size() == dotted.size()) return first;
  const size_t second = dotted.find('.', first.size() + 1);
  return dotted.substr(0, second);
}

std::string shown_in_graph(const PackageGraph& graph, std::string_view path) {
  const size_t slash = path.find('/');
  std::string_view head = path.substr(0, slash);
  std::string_view rest;
  if (slash != std::string_view::npos) {
    rest = path.substr(slash + 1);
  } else if (head.ends_with(".qrn")) {
    head.remove_suffix(4);
  }
  const PackageGraph::value_type* package = package_of(graph, head);
  if (!package || package->second.shown_root.empty()) return std::string(path);
  std::string shown = package->second.shown_root;
  // The package's name alone reaches its entry.
  if (slash == std::string_view::npos && path.ends_with(".qrn")) return shown + "/" + package->second.entry;
  if (!rest.empty()) shown += "/" + std::string(rest);
  return shown;
}

std::string normalize_path(std::string_view path) {
  std::string forward = slashes_forward(path);
  std::string out;
  for_each_segment(forward, [&](std::string_view seg) {
    if (seg.empty() || seg == ".") return;
    if (!out.empty()) out.push_back('/');
    out.append(seg);
  });
  return out;
}

bool has_parent_segment(std::string_view path) {
  bool found = false;
  for_each_segment(path, [&](std::string_view seg) { found = found || seg == ".."; });
  return found;
}

bool escapes_root(const FileProvider& provider, std::string_view root, std::string_view path) {
  std::optional<std::string> id = provider.physical_id(path);
  if (!id) return false;
  std::string path_id = slashes_forward(*id);
  if (has_parent_segment(path_id)) return true;
  std::optional<std::string> rid = provider.physical_id(root);
  if (!rid) return false;
  std::string root_id = slashes_forward(*rid);
  if (path_id == root_id || starts_with_dir(path_id, root_id)) return false;
  // An identity that already ends at a separator, or is empty, is a prefix
  // of everything below it without one more "/": the file-system root "/",
  // and the empty identity of a provider whose own root is the module root
  // (an in-memory provider's root). Without this every module would lie
  // outside such a root.
  if ((root_id.empty() || root_id.back() == '/') && path_id.starts_with(root_id)) return false;
  return true;
}

// ---------------------------------------------------------------- physical

std::string PhysicalProvider::join(std::string_view path) const {
  std::string out = root_;
  for_each_segment(path, [&](std::string_view seg) {
    if (seg.empty()) return;
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(seg);
  });
  return out;
}

std::optional<uint64_t> FileProvider::oversized(std::string_view) const { return std::nullopt; }

std::optional<uint64_t> PhysicalProvider::oversized(std::string_view path) const {
  struct stat st;
  if (::stat(join(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size <= diag::MAX_SOURCE_LEN) return std::nullopt;
  return size;
}

std::optional<std::string> PhysicalProvider::read(std::string_view path) const {
  std::string full = join(path);
  // Non-blocking, so that a FIFO or a device under the root can never stall
  // resolution; only regular files are read.
  int fd = ::open(full.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // No source map accepts a longer text; refuse before reading it.
  if (static_cast<uint64_t>(st.st_size) > diag::MAX_SOURCE_LEN) return std::nullopt;
  diag::BoundedRead read = diag::read_bounded(fd, static_cast<size_t>(st.st_size));
  if (read.error != 0 || read.too_long || !diag::is_valid_utf8(read.text)) return std::nullopt;
  return std::move(read.text);
}

bool PhysicalProvider::is_file(std::string_view path) const {
  struct stat st;
  return ::stat(join(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Listing PhysicalProvider::list(std::string_view dir) const {
  Listing out;
  std::string full = join(dir);
  std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(full.c_str()), ::closedir);
  if (!handle) return out;
  if (!full.empty() && full.back() != '/') full.push_back('/');
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(handle.get());
    if (!entry) break;  // the end, or an entry that cannot be read: stop either way
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    std::string entry_path = full + std::string(name);
    bool is_dir = ::stat(entry_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    out.push_back(ListingEntry{diag::to_text_lossy(name), is_dir});
  }
  sort_listing(out);
  return out;
}

std::optional<std::string> PhysicalProvider::physical_id(std::string_view path) const {
  std::string full = join(path);
  if (full.empty()) full.push_back('.');
  std::unique_ptr<char, void (*)(void*)> resolved(::realpath(full.c_str(), nullptr), std::free);
  if (!resolved) return std::nullopt;
  return diag::to_text_lossy(resolved.get());
}

// ---------------------------------------------------------------- in memory

void InMemoryProvider::add_file(std::string path, std::string text) { files_[std::move(path)] = std::move(text); }

void InMemoryProvider::add_link(std::string path, std::string target) { links_[std::move(path)] = std::move(target); }

std::string InMemoryProvider::resolve_links(std::string_view path) const {
  if (links_.empty()) return std::string(path);
  // Among the keys that match, the first in ascending order is the shortest:
  // a proper prefix sorts before everything it prefixes. So try the segment
  // prefixes of the path from the shortest up.
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    auto it = links_.find(path.substr(0, i));
    if (it != links_.end()) return it->second + std::string(path.substr(i));
  }
  return std::string(path);
}

std::optional<std::string> InMemoryProvider::read(std::string_view path) const {
  reads_.emplace(path);
  auto it = files_.find(resolve_links(path));
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

bool InMemoryProvider::is_file(std::string_view path) const { return files_.contains(resolve_links(path)); }

Listing InMemoryProvider::list(std::string_view dir) const {
  std::string prefix = resolve_links(dir);
  if (!prefix.empty()) prefix.push_back('/');
  Listing out;
  std::string last_dir;
  bool have_dir = false;
  // The keys under the prefix are one contiguous run of the ordered map.
  for (auto it = files_.lower_bound(prefix); it != files_.end() && it->first.starts_with(prefix); ++it) {
    std::string_view rest = std::string_view(it->first).substr(prefix.size());
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
      out.push_back(ListingEntry{std::string(rest), false});
    } else {
      // Keys below one directory are contiguous, so comparing with the last
      // directory added is enough to add each one once.
      std::string_view name = rest.substr(0, slash);
      if (!have_dir || last_dir != name) {
        out.push_back(ListingEntry{std::string(name), true});
        last_dir = out.back().name;
        have_dir = true;
      }
    }
  }
  sort_listing(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::optional<std::string> InMemoryProvider::physical_id(std::string_view path) const {
  return resolve_links(path);
}

}  // namespace quarn::resolve
