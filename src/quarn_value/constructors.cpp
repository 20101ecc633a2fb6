// Set.of, Map.new, Map.ofEntries and map literals.
#include "quarn_value/constructors.h"

#include "quarn_value/compare.h"
#include "quarn_value/key.h"
#include "quarn_value/message.h"
#include "quarn_value/ordered_map.h"

namespace quarn::value {

using detail::type_guard;

// Forwards the vector's storage, so both entry points share one loop, and an empty list gives an
// empty set.
Expected<Value, RtError> builtin_set_of(const std::vector<Value>& args, Span span) {
  return builtin_set_of_values(args.data(), args.size(), span);
}

Expected<Value, RtError> builtin_set_of_values(const Value* items, size_t n, Span span) {
  OrderedSet set;
  set.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    auto added = set.add_value(items[i]);
    // The first item that `add_value` refuses ends the build, and the partly filled set is dropped
    // with the local.
    if (!added) return unexpected(cmp_guard(added.error(), span));
  }
  return Value::new_set(std::move(set));
}

Value builtin_map_new() { return Value::new_map(); }

Expected<Value, RtError> builtin_map_of_entries(const Value& entries, Span span) {
  if (!entries.is(ValueTag::Array))
    return unexpected(type_guard(span, "`Map.ofEntries` takes an `Array` of `{ key, value }` records, found `",
                                 entries.kind(), "`"));
  OrderedMap map;
  // Inserting runs no user code, so the array cannot change under the walk.
  for (const Value& entry : entries.array_items()) {
    if (!entry.is(ValueTag::Record))
      return unexpected(
          type_guard(span, "`Map.ofEntries` entries must be records `{ key, value }`, found `", entry.kind(), "`"));
    const RecordData& r = entry.as_record();
    const Value* key = r.find("key");
    const Value* value = r.find("value");
    // Presence is tested before the field count, so `{ key, other }` is told that a field is
    // missing, while `{ key, value, extra }` passes here and fails the size test below.
    if (!key || !value) return unexpected(type_guard(span, "`Map.ofEntries` entries must have `key` and `value` fields"));
    if (r.fields.size() != 2)
      return unexpected(type_guard(span, "`Map.ofEntries` entries must have exactly `key` and `value` fields"));
    auto inserted = map.insert_value(*key, *value);
    if (!inserted) return unexpected(cmp_guard(inserted.error(), span));
  }
  return Value::new_map(std::move(map));
}

// Takes the pairs by value so that each value can be moved into the map instead of copied.
Expected<Value, RtError> builtin_map_of(std::vector<std::pair<Value, Value>> pairs, Span span) {
  OrderedMap map;
  for (auto& [k, v] : pairs) {
    // The key is made canonical before the duplicate test, so two spellings that share one
    // canonical key count as a repeat. The first repeat in source order stops the build.
    auto key = canonical_key(k);
    if (!key) return unexpected(cmp_guard(key.error(), span));
    if (!map.try_insert(std::move(*key), std::move(v)))
      return unexpected(fault(codes::FAULT_MAP_DUP_KEY, "duplicate key in `map { … }` literal", span));
  }
  return Value::new_map(std::move(map));
}

}  // namespace quarn::value
