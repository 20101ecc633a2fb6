// Snapshots and result assembly for the callback-driven methods.
#include "quarn_value/callbacks.h"

#include "quarn_value/compare.h"
#include "quarn_value/ordered_map.h"

namespace quarn::value {

// Copies a container's contents before the engine runs user calls, then builds or stores the
// result from that copy. Everything is matched by position: the key, flag or new value at i
// belongs to item i of the snapshot. The array write-backs replace the whole contents, so elements
// a callback pushed meanwhile are lost.
std::vector<Value> array_snapshot(const Value& array) { return array.array_items(); }

Expected<Value, RtError> array_sorted_by(const std::vector<Value>& items, const std::vector<Value>& keys, Span span) {
  auto sorted = sorted_by_keys(items, keys, span);
  if (!sorted) return unexpected(std::move(sorted).error());
  return Value::array(std::move(*sorted));
}

Expected<void, RtError> array_sort_by_write_back(const Value& array, const std::vector<Value>& items,
                                                 const std::vector<Value>& keys, Span span) {
  auto sorted = sorted_by_keys(items, keys, span);
  if (!sorted) return unexpected(std::move(sorted).error());
  // Sorting has already succeeded here, so a failed comparison leaves the cell untouched. The old
  // elements are released only on return, when the cell already holds the new ones.
  std::vector<Value> old = std::move(array.as_array());
  array.as_array() = std::move(*sorted);
  return {};
}

void array_retain_write_back(const Value& array, const std::vector<Value>& items, const std::vector<bool>& keep) {
  std::vector<Value> kept;
  // Stops at the shorter list, so an item without a flag is dropped. Items a, b, c with flags
  // true, false, true leave a, c.
  for (size_t i = 0; i < items.size() && i < keep.size(); ++i)
    if (keep[i]) kept.push_back(items[i]);
  std::vector<Value> old = std::move(array.as_array());
  array.as_array() = std::move(kept);
}

MapSnapshot map_snapshot(const Value& map) {
  MapSnapshot s;
  const auto entries = map.as_map().entries();
  s.keys.reserve(entries.size());
  s.key_values.reserve(entries.size());
  s.values.reserve(entries.size());
  for (const MapEntry& e : entries) {
    s.keys.push_back(e.key);
    s.key_values.push_back(key_to_value(e.key));
    s.values.push_back(e.value);
  }
  return s;
}

Value map_with_values(const MapSnapshot& snapshot, std::vector<Value> values) {
  OrderedMap out;
  for (size_t i = 0; i < snapshot.keys.size() && i < values.size(); ++i)
    out.insert(snapshot.keys[i], std::move(values[i]));
  return Value::new_map(std::move(out));
}

Value map_keep(const MapSnapshot& snapshot, const std::vector<bool>& keep) {
  OrderedMap out;
  for (size_t i = 0; i < snapshot.keys.size() && i < keep.size(); ++i)
    if (keep[i]) out.insert(snapshot.keys[i], snapshot.values[i]);
  return Value::new_map(std::move(out));
}

Expected<MapUpdateSlot, RtError> map_update_begin(const Value& map, const Value& key, Span span) {
  // A key that cannot be frozen stops here, before the engine computes a new value.
  auto k = canonical_key(key);
  if (!k) return unexpected(cmp_guard(k.error(), span));
  std::optional<Value> existing = map.as_map().get(*k);
  return MapUpdateSlot{std::move(*k), std::move(existing)};
}

void map_update_finish(const Value& map, MapUpdateSlot slot, Value value) {
  // The key is looked up afresh, not by a remembered position, so the store still works if the
  // callback changed the map.
  map.as_map().insert(std::move(slot.key), std::move(value));
}

}  // namespace quarn::value
