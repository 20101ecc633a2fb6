// The exact-name walk of one import: each directory and file on the module
// path must exist with exactly the bytes of its segment, and no other entry
// of the same directory may equal it under NFD or under the collision key
// (NFD, then full case folding). Standard-library modules are exempt.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quarn_resolve/provider.h"

namespace quarn::resolve {

struct WalkResult {
  enum class Kind : uint8_t { Found, Collision, Missing };
  Kind kind = Kind::Missing;
  // For a collision: the colliding names of one directory, in listing order.
  std::vector<std::string> candidates;
};

// Listings with their NFD forms and collision keys, each directory listed
// and keyed once for the life of the index (one resolution, or the repeats
// of a resolution that resumes, see ResolveSession), so that a unit
// of many modules in one directory costs time linear in its size rather than
// one full listing per import.
class DirectoryIndex {
 public:
  explicit DirectoryIndex(const FileProvider& provider) : provider_(&provider) {}
  DirectoryIndex(const DirectoryIndex&) = delete;
  DirectoryIndex& operator=(const DirectoryIndex&) = delete;

  // Walks `segments` from the directory `root` (logical; empty for the
  // provider's root). Every segment but the last names a directory; the last
  // is the module file without its `.qrn`.
  WalkResult walk(std::string_view root, std::span<const std::string> segments);

  // Lists further directories through `provider`; those listed so far stay.
  void rebind(const FileProvider& provider) { provider_ = &provider; }
  // How many directories have been listed.
  size_t size() const { return order_.size(); }
  // Forgets the directories listed after the first `count`, so that they are
  // listed again when next walked.
  void forget_from(size_t count);

 private:
  struct Directory {
    Listing listing;
    // Listing positions by NFD form and by collision key.
    std::unordered_map<std::string, std::vector<uint32_t>> by_nfd;
    std::unordered_map<std::string, std::vector<uint32_t>> by_key;
  };
  const Directory& directory(const std::string& path);

  const FileProvider* provider_;
  std::unordered_map<std::string, Directory> directories_;
  // The keys of `directories_` in the order they were listed.
  std::vector<std::string> order_;
};

}  // namespace quarn::resolve
