// What the kernel asks its host and what the host answers: host queries (a
// kind, a mount and a logical path, totally ordered) and host facts, one
// variant per query kind, each with an explicit status. The request stores
// every answered pair; nothing else in the kernel learns about files.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quarn_diag/source_map.h"

namespace quarn::kernel {

enum class QueryKind : uint8_t { ReadSource, ListDirectory, PhysicalContainment };
// "read-source", "list-directory", "physical-containment".
std::string_view as_str(QueryKind kind);

// Ordered by kind, then mount id, then path, both by bytes with a proper
// prefix first.
struct HostQuery {
  QueryKind kind = QueryKind::ReadSource;
  std::string mount_id;
  std::string logical_path;
  friend bool operator==(const HostQuery&, const HostQuery&) = default;
  friend std::strong_ordering operator<=>(const HostQuery&, const HostQuery&) = default;
};

struct DirectoryEntry {
  std::string name;
  bool is_dir = false;
  friend bool operator==(const DirectoryEntry&, const DirectoryEntry&) = default;
};

enum class SourceStatus : uint8_t { Present, Missing, Unreadable, InvalidUtf8 };
enum class DirectoryStatus : uint8_t { Present, Missing, Unreadable };
enum class ContainmentStatus : uint8_t { Inside, Outside, Missing, Unresolved };
// "present", "missing", "unreadable", "invalid-utf8", "inside", "outside",
// "unresolved".
std::string_view as_str(SourceStatus status);
std::string_view as_str(DirectoryStatus status);
std::string_view as_str(ContainmentStatus status);

// `text` only when present (shared with every run that reads it, never
// copied), `reason` only when unreadable.
struct SourceFact {
  SourceStatus status = SourceStatus::Missing;
  diag::SharedText text;
  std::string reason;

  static SourceFact present(std::string text) {
    return SourceFact{SourceStatus::Present, std::make_shared<const std::string>(std::move(text)), {}};
  }
  size_t size() const { return text ? text->size() : 0; }
  // Texts compare by content.
  friend bool operator==(const SourceFact& a, const SourceFact& b) {
    return a.status == b.status && a.reason == b.reason && (a.text == b.text || (a.text && b.text && *a.text == *b.text));
  }
};
struct DirectoryFact {
  DirectoryStatus status = DirectoryStatus::Missing;
  std::vector<DirectoryEntry> entries;
  std::string reason;
  friend bool operator==(const DirectoryFact&, const DirectoryFact&) = default;
};
// `alias_class` only when inside.
struct ContainmentFact {
  ContainmentStatus status = ContainmentStatus::Missing;
  std::string alias_class;
  friend bool operator==(const ContainmentFact&, const ContainmentFact&) = default;
};

// The variant index equals the kind of the query it answers.
using HostFact = std::variant<SourceFact, DirectoryFact, ContainmentFact>;

inline QueryKind answered_kind(const HostFact& fact) { return static_cast<QueryKind>(fact.index()); }

}  // namespace quarn::kernel
