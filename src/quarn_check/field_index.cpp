// Field lookups in declared records. A record of a few fields is scanned;
// a larger one gets a sorted index of its field positions on first use, so
// that records of thousands of fields cost a binary search per access.
#include <algorithm>

#include "quarn_check/infos.h"

namespace quarn::check {

namespace {

// Up to this many fields a scan beats building and searching an index.
constexpr size_t SCANNED_FIELDS = 8;

}  // namespace

std::optional<size_t> RecordInfo::field_position(std::string_view wanted) const {
  if (fields.size() <= SCANNED_FIELDS) {
    for (size_t i = 0; i < fields.size(); ++i)
      if (fields[i].name == wanted) return i;
    return std::nullopt;
  }
  std::vector<uint32_t>& sorted = index.sorted_;
  if (sorted.size() != fields.size()) {
    sorted.resize(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) sorted[i] = static_cast<uint32_t>(i);
    // Stable, so that of equal names the first declared comes first.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](uint32_t a, uint32_t b) { return fields[a].name < fields[b].name; });
  }
  auto it = std::lower_bound(sorted.begin(), sorted.end(), wanted,
                             [&](uint32_t pos, std::string_view n) { return fields[pos].name < n; });
  if (it == sorted.end() || fields[*it].name != wanted) return std::nullopt;
  return *it;
}

}  // namespace quarn::check
