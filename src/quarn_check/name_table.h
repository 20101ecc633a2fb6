// The names one module's check has met, each interned once under a dense id
// with its innermost declaration (the scopes keep every declaration on one
// stack, see scopes.cpp). A module of a few hundred thousand names is read
// here for nearly every identifier, so the table is flat: one array of
// slots, each holding part of its name's hash and its id, probed in
// sequence, and one array of entries by id. A lookup reads one slot line and
// the entry of the name it finds; no name is a heap block of its own, and
// the texts live in a few large blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "quarn_check/table.h"

namespace quarn::check {

class NameTable {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  // The id of `name`, interned on first sight.
  uint32_t intern(const HashedText& name);
  uint32_t intern(std::string_view name) { return intern(HashedText(name)); }
  // The id of `name`, or kNone when it was never interned.
  uint32_t find(const HashedText& name) const;
  uint32_t find(std::string_view name) const { return find(HashedText(name)); }

  std::string_view text(uint32_t id) const { return {entries_[id].text, entries_[id].length}; }
  // The innermost declaration of the name, or kNone.
  uint32_t& innermost(uint32_t id) { return entries_[id].innermost; }
  uint32_t innermost(uint32_t id) const { return entries_[id].innermost; }
  size_t size() const { return entries_.size(); }
  // Room for `names` names in all without growing.
  void reserve(size_t names);

 private:
  struct Entry {
    const char* text;
    uint32_t length;
    uint32_t innermost;
  };
  // A slot: the hash's upper half, then the id + 1; 0 when empty.
  static uint64_t slot_of(size_t hash, uint32_t id) { return (uint64_t{static_cast<uint32_t>(hash >> 32)} << 32) | (id + 1); }
  static bool same_hash(uint64_t slot, size_t hash) { return (slot >> 32) == static_cast<uint32_t>(hash >> 32); }
  void grow_slots(size_t at_least);
  const char* keep(std::string_view text);

  std::vector<Entry> entries_;
  // A power of two long, at most three quarters full: a probe rarely leaves
  // its cache line, and a smaller array stays in cache better.
  std::vector<uint64_t> slots_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;
  size_t left_ = 0;
  size_t block_bytes_ = 0;  // the size of the last block
};

}  // namespace quarn::check
