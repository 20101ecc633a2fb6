// The exact-name walk over cached, keyed directory listings.
#include "quarn_resolve/collision.h"

#include <algorithm>

#include "quarn_resolve/norm.h"

namespace quarn::resolve {

// Lists and keys `path` on first use, then answers from the cache. The reference survives later
// insertions, as `unordered_map` never moves its elements, but not a `forget_from` that drops this
// path.
const DirectoryIndex::Directory& DirectoryIndex::directory(const std::string& path) {
  auto found = directories_.find(path);
  if (found != directories_.end()) return found->second;
  Directory dir;
  dir.listing = provider_->list(path);
  for (uint32_t i = 0; i < dir.listing.size(); ++i) {
    std::string nfd = norm::nfd(dir.listing[i].name);
    // The collision key is taken first, because the next line moves `nfd` away.
    dir.by_key[norm::casefold(nfd)].push_back(i);
    dir.by_nfd[std::move(nfd)].push_back(i);
  }
  order_.push_back(path);
  return directories_.emplace(path, std::move(dir)).first->second;
}

// Pops the newest paths, keeping `order_` and `directories_` in step; a `count` at or above the
// size changes nothing.
void DirectoryIndex::forget_from(size_t count) {
  while (order_.size() > count) {
    directories_.erase(order_.back());
    order_.pop_back();
  }
}

WalkResult DirectoryIndex::walk(std::string_view root, std::span<const std::string> segments) {
  std::string current(root);
  for (size_t s = 0; s < segments.size(); ++s) {
    const bool last = s + 1 == segments.size();
    const std::string want = last ? segments[s] + ".qrn" : segments[s];
    const std::string want_nfd = norm::nfd(want);
    const std::string want_key = norm::casefold(want_nfd);
    const Directory& dir = directory(current);

    // Entries of the right kind equal to the want name under NFD or under
    // the collision key, in listing order, each once.
    std::vector<uint32_t> hits;
    auto add = [&](const std::unordered_map<std::string, std::vector<uint32_t>>& map, const std::string& k) {
      auto it = map.find(k);
      if (it == map.end()) return;
      for (uint32_t i : it->second)
        if (dir.listing[i].is_dir == !last) hits.push_back(i);
    };
    add(dir.by_nfd, want_nfd);
    add(dir.by_key, want_key);
    // An entry found through both maps appears twice; sorting restores listing order and puts the
    // copies side by side for `unique`.
    std::sort(hits.begin(), hits.end());
    hits.erase(std::unique(hits.begin(), hits.end()), hits.end());

    // Tested before the exact name: with `foo.qrn` and `Foo.qrn` both listed, importing `foo` is a
    // collision even though one matches.
    if (hits.size() > 1) {
      WalkResult result{WalkResult::Kind::Collision, {}};
      for (uint32_t i : hits) result.candidates.push_back(dir.listing[i].name);
      return result;
    }
    // A lone `Foo.qrn` is a hit for `foo.qrn`, yet its bytes differ, so it counts as missing.
    if (hits.empty() || dir.listing[hits[0]].name != want) return WalkResult{WalkResult::Kind::Missing, {}};
    if (!current.empty()) current.push_back('/');
    current.append(segments[s]);
  }
  return WalkResult{WalkResult::Kind::Found, {}};
}

}  // namespace quarn::resolve
