// The overlay of texts over a file provider and over a kernel fact host.
#include "quarn_driver/source_overlay.h"

#include <algorithm>

namespace quarn::driver {

resolve::Listing overlay_entries(const SourceOverlay& overlay, std::string_view dir) {
  resolve::Listing out;
  // The slash keeps siblings apart: for `src` the prefix `src/` does not match `src2/a.qrn`. The
  // empty directory has an empty prefix, which matches each key.
  const std::string prefix = dir.empty() ? std::string() : std::string(dir) + "/";
  // Keys sharing a prefix lie next to each other in the sorted map, so the walk starts at the
  // first candidate and stops at the first key that does not match.
  for (auto it = overlay.lower_bound(prefix); it != overlay.end() && it->first.starts_with(prefix); ++it) {
    // A key equal to the prefix would give an entry with an empty name.
    if (it->first.size() == prefix.size()) continue;
    std::string rest = it->first.substr(prefix.size());
    const size_t slash = rest.find('/');
    // For `src`, the key `src/net/geo.qrn` leaves `net/geo.qrn` and yields the directory `net`. A
    // second file below `net` yields it again; the callers remove such repeats.
    if (slash != std::string::npos) out.push_back(resolve::ListingEntry{rest.substr(0, slash), true});
    else out.push_back(resolve::ListingEntry{std::move(rest), false});
  }
  return out;
}

// ---------------------------------------------------------------- provider

std::optional<std::string> OverlayProvider::read(std::string_view raw) const {
  const std::string path = resolve::normalize_path(raw);
  // The overlay is asked first, so its text wins over a file of the same path below.
  if (auto it = overlay_.find(path); it != overlay_.end()) return std::string(it->second);
  return under_.read(path);
}

std::optional<uint64_t> OverlayProvider::oversized(std::string_view raw) const {
  const std::string path = resolve::normalize_path(raw);
  // An overlaid path is read from the overlay, so the size of a file below it does not count.
  if (overlay_.contains(path)) return std::nullopt;
  return under_.oversized(path);
}

bool OverlayProvider::is_file(std::string_view raw) const {
  const std::string path = resolve::normalize_path(raw);
  return overlay_.contains(path) || under_.is_file(path);
}

// The extern questions go below unchanged: an overlaid text never makes or hides an extern module.
bool OverlayProvider::is_extern_file(std::string_view path) const { return under_.is_extern_file(path); }

bool OverlayProvider::is_extern_namespace(std::string_view dotted_name) const {
  return under_.is_extern_namespace(dotted_name);
}

std::optional<std::string> OverlayProvider::extern_replay_error(std::string_view dotted_name) const {
  return under_.extern_replay_error(dotted_name);
}

resolve::Listing OverlayProvider::list(std::string_view raw) const {
  const std::string dir = resolve::normalize_path(raw);
  resolve::Listing out = under_.list(dir);
  resolve::Listing more = overlay_entries(overlay_, dir);
  // With nothing to add, the listing below is returned just as it came, without sorting.
  if (more.empty()) return out;
  out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  // Sorting must come first, as `std::unique` drops only neighbouring repeats, such as a file both
  // on disk and in the overlay.
  resolve::sort_listing(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::optional<std::string> OverlayProvider::physical_id(std::string_view raw) const {
  return under_.physical_id(resolve::normalize_path(raw));
}

// ---------------------------------------------------------------- fact host

kernel::HostFact OverlayFactHost::respond(const kernel::KernelRequest& request, const kernel::HostQuery& query) const {
  // Only the overlay lookup uses the normalised path; the host below gets the query as it was
  // asked.
  const std::string path = resolve::normalize_path(query.logical_path);
  switch (query.kind) {
    case kernel::QueryKind::ReadSource:
      // A miss leaves the switch and falls to the shared call at the end, which asks the host
      // below.
      if (auto it = overlay_.find(path); it != overlay_.end())
        return kernel::SourceFact::present(std::string(it->second));
      break;
    case kernel::QueryKind::ListDirectory: {
      resolve::Listing more = overlay_entries(overlay_, path);
      if (more.empty()) break;
      kernel::HostFact fact = under_.respond(request, query);
      auto* listing = std::get_if<kernel::DirectoryFact>(&fact);
      // An unreadable directory, or an answer that is no directory fact, is returned as it is,
      // without the overlay's entries.
      if (!listing || listing->status == kernel::DirectoryStatus::Unreadable) return fact;
      // A directory missing below becomes present here because the overlay has entries in it, and
      // the reason given for its former status is dropped.
      listing->status = kernel::DirectoryStatus::Present;
      listing->reason.clear();
      for (resolve::ListingEntry& e : more) listing->entries.push_back(kernel::DirectoryEntry{std::move(e.name), e.is_dir});
      std::sort(listing->entries.begin(), listing->entries.end(),
                [](const kernel::DirectoryEntry& a, const kernel::DirectoryEntry& b) {
                  // By name, then a file before a directory of the same name. Equal entries thus
                  // end up side by side for `std::unique`, while a file `net` and a directory
                  // `net` both remain.
                  return a.name != b.name ? a.name < b.name : !a.is_dir && b.is_dir;
                });
      listing->entries.erase(std::unique(listing->entries.begin(), listing->entries.end()), listing->entries.end());
      return fact;
    }
    case kernel::QueryKind::PhysicalContainment:
      break;
  }
  return under_.respond(request, query);
}

}  // namespace quarn::driver
