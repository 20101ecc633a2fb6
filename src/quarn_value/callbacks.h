// What the value core contributes to the methods that call a user function
// (`map`, `filter`, `reduce`, `sortBy`, `sortedBy`, `retain`, and the map
// methods `update`, `mapValues` and `filter`). Each engine calls the user
// function itself; these leaves take the snapshot the walk works on before
// the calls and assemble or write back the result after them, so the value
// core never runs user code and both engines build identical results.
// (`iterable_items` and `filter_keep` of iteration.h serve `map`, `filter`
// and `reduce`; `sorted_by_keys` of compare.h orders by collected keys.)
#pragma once

#include <optional>
#include <vector>

#include "quarn_value/expected.h"
#include "quarn_value/key.h"
#include "quarn_value/stop.h"
#include "quarn_value/value.h"

namespace quarn::value {

// The elements of an array as they are now; later pushes do not show.
std::vector<Value> array_snapshot(const Value& array);

// `xs.sortedBy(f)`: a new array of `items` ordered by `keys` (keys[i] is
// f(items[i])), stable; QRN5007 when two keys cannot be ordered.
Expected<Value, RtError> array_sorted_by(const std::vector<Value>& items, const std::vector<Value>& keys, Span span);
// `xs.sortBy(f)`: the same order written into the array's cell; on a failed
// comparison the array is left as it was.
Expected<void, RtError> array_sort_by_write_back(const Value& array, const std::vector<Value>& items,
                                                 const std::vector<Value>& keys, Span span);
// `xs.retain(f)`: the items whose flag is set, written into the array's cell
// in their order (`keep[i]` belongs to `items[i]`).
void array_retain_write_back(const Value& array, const std::vector<Value>& items, const std::vector<bool>& keep);

// A map's entries as they are now: frozen keys, the keys as values (what the
// user function receives) and the values, in insertion order.
struct MapSnapshot {
  std::vector<Key> keys;
  std::vector<Value> key_values;
  std::vector<Value> values;
};
MapSnapshot map_snapshot(const Value& map);
// `m.mapValues(f)`: a new map with the snapshot's keys in their order, each
// holding the new value at the same position.
Value map_with_values(const MapSnapshot& snapshot, std::vector<Value> values);
// `m.filter(f)`: a new map of the entries whose flag is set, in order.
Value map_keep(const MapSnapshot& snapshot, const std::vector<bool>& keep);

// `m.update(k, initial, f)`: `map_update_begin` freezes the key and reads
// the value there now; the engine then computes f(existing), or takes
// `initial` when there is none, and `map_update_finish` stores it: in the
// key's slot when the key is present, else appended.
struct MapUpdateSlot {
  Key key;
  std::optional<Value> existing;
};
Expected<MapUpdateSlot, RtError> map_update_begin(const Value& map, const Value& key, Span span);
void map_update_finish(const Value& map, MapUpdateSlot slot, Value value);

}  // namespace quarn::value
