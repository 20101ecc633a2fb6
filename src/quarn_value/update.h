// Building values from other values without changing them: structural record
// updates `{ ...base, f: v }`, nominal spreads `User { ...base }`, the newtype
// unwrap `.value()`, the rewrite of a member path (`r.a.b = v`), and spreads
// into array literals and argument lists.
#pragma once

#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn_value/expected.h"
#include "quarn_value/stop.h"
#include "quarn_value/value.h"

namespace quarn::value {

// The field map of an update's base record, shared with the base (not copied).
class RecordBase {
 public:
  explicit RecordBase(Value record) : record_(std::move(record)) {}
  const std::vector<Field>& fields() const { return record_.as_record().fields; }
  bool has(std::string_view name) const { return record_.as_record().find(name) != nullptr; }

 private:
  Value record_;
};

// First stage of a record update, before any field value is evaluated.
Expected<RecordBase, RtError> record_update_base(Value base, Span span);
// Second stage: the fields in source order, a later duplicate winning. A
// non-empty base accepts only the names it has; an empty one accepts any.
Expected<Value, RtError> record_update_merge(const RecordBase& base, std::vector<std::pair<Text, Value>> fields,
                                             Span span);

// The fields of a nominal spread's base, in declaration order, when the base
// is a nominal record named `record_id`.
Expected<std::vector<Field>, RtError> nominal_spread_base(const Value& base, std::string_view record_id, Span span);

// `.value()` on a newtype named `newtype_id`: the wrapped value.
Expected<Value, RtError> newtype_value(const Value& recv, std::string_view newtype_id, Span span);

// `current` rebuilt with the member path `fields` holding `value`; records
// along the path are copied once, everything off the path is shared, nothing
// is built when a link is bad.
Expected<Value, RtError> update_fields_value(const Value& current, std::span<const std::string_view> fields,
                                             Value value, Span span);

// `[...e]` and spread arguments: the elements of an array, appended to `acc`
// as they are now. Nothing is appended when `value` is not an array.
Expected<void, RtError> array_spread_extend(std::vector<Value>& acc, const Value& value, Span span);
Expected<void, RtError> call_spread_extend(std::vector<Value>& acc, const Value& value, Span span);

}  // namespace quarn::value
