// Record updates, spreads and the newtype unwrap.
#include "quarn_value/update.h"

#include <algorithm>

#include "quarn_value/message.h"

namespace quarn::value {

using detail::cat;
using detail::type_guard;

namespace {

// A record from fields already in ascending name order, each name once.
Value record_from_sorted(std::vector<Field> fields) {
  // Value::record sorts and deduplicates; sorted unique input passes through.
  return Value::record(std::move(fields));
}

// Puts `value` under `name` in a sorted field list, replacing an equal name.
void put_field(std::vector<Field>& fields, const Text& name, Value value) {
  // The binary search relies on the list being in byte order by name; it finds the equal name or
  // the place where the new one belongs.
  auto it = std::lower_bound(fields.begin(), fields.end(), name.view(),
                             [](const Field& f, std::string_view n) { return f.name.view() < n; });
  if (it != fields.end() && it->name.view() == name.view()) {
    it->value = std::move(value);
    return;
  }
  // Inserting at the found position keeps the order: with fields `a` and `c`, putting `b` lands
  // before `c`.
  fields.insert(it, Field{name, std::move(value)});
}

RtError no_assignable_member(const Value& v, Span span) {
  return type_guard(span, "`", v.kind(), "` has no assignable member (§4)");
}

RtError no_exact_field(std::string_view field, Span span) {
  return fault(codes::GUARD_NO_FIELD, cat("record has no field `", field, "` (§8: exact field sets)"), span);
}

}  // namespace

// The kind is checked here once, so `record_update_merge` can read the base's fields without
// testing for a record again.
Expected<RecordBase, RtError> record_update_base(Value base, Span span) {
  if (!base.is(ValueTag::Record))
    return unexpected(type_guard(span, "record update needs a record, found `", base.kind(), "`"));
  return RecordBase(std::move(base));
}

Expected<Value, RtError> record_update_merge(const RecordBase& base, std::vector<std::pair<Text, Value>> fields,
                                             Span span) {
  std::vector<Field> out = base.fields();
  // Taken from the base before the loop, so fields added to an empty base do not close it:
  // updating `{}` with `b` and `a` gives a record of both, while a base holding only `x` refuses
  // `y`.
  const bool closed = !out.empty();
  for (auto& [name, value] : fields) {
    if (closed && !base.has(name.view()))
      return unexpected(fault(codes::GUARD_NO_FIELD, cat("record update names unknown field `", name.view(), "`"), span));
    // A name given twice keeps the later value, since the second put replaces the first.
    put_field(out, name, std::move(value));
  }
  return record_from_sorted(std::move(out));
}

// The id must match exactly; a nominal record with the same fields under another id is refused.
// The caller gets its own field list, to overwrite and build from.
Expected<std::vector<Field>, RtError> nominal_spread_base(const Value& base, std::string_view record_id, Span span) {
  if (base.is(ValueTag::NominalRecord)) {
    const NominalData& n = base.as_nominal();
    if (n.record_id.view() == record_id) return n.fields();
    return unexpected(
        type_guard(span, "record spread `...` needs a `", record_id, "`, found a `", n.record_id.view(), "`"));
  }
  return unexpected(type_guard(span, "record spread `...` needs a `", record_id, "`, found a ", base.kind()));
}

// Takes off one layer only: if the inner value is itself a newtype, it is returned still wrapped.
Expected<Value, RtError> newtype_value(const Value& recv, std::string_view newtype_id, Span span) {
  if (recv.is(ValueTag::Newtype)) {
    const NewtypeData& n = recv.as_newtype();
    if (n.newtype_id.view() == newtype_id) return n.inner;
    return unexpected(type_guard(span, "`.value()` needs a `", newtype_id, "`, found a `", n.newtype_id.view(), "`"));
  }
  return unexpected(type_guard(span, "`.value()` needs a `", newtype_id, "`, found a ", recv.kind()));
}

Expected<Value, RtError> update_fields_value(const Value& current, std::span<const std::string_view> fields, Value value,
                                             Span span) {
  // With no path the new value replaces the whole variable, and `current` is not looked at.
  if (fields.empty()) return value;
  // Check every link from the root down before building anything, then
  // rebuild from the leaf up. Paths are as long as the source wrote them.
  std::vector<Value> chain;  // chain[i] is the record that fields[i] is read from
  chain.reserve(fields.size());
  Value link = current;
  for (std::string_view field : fields) {
    // Tests the record about to be read from, so the old value at the end of the path may be of
    // any kind; only its field has to exist.
    if (!link.is(ValueTag::Record)) return unexpected(no_assignable_member(link, span));
    const Value* next = link.as_record().find(field);
    if (!next) return unexpected(no_exact_field(field, span));
    // `next` points into the record that `link` holds, so the child gets its own handle before
    // `link` moves into the chain.
    Value child = *next;
    chain.push_back(std::move(link));
    link = std::move(child);
  }
  Value rebuilt = std::move(value);
  // Counts down from the last field to 0 without the unsigned index wrapping. For path `a`, `b` on
  // `{a: {b: 1, c: 2}}` with value 5, the first round builds `{b: 5, c: 2}` and the second puts
  // that under `a`.
  for (size_t i = fields.size(); i-- > 0;) {
    // Works on a copy of the field list, so other holders of the old record still see its old
    // fields.
    std::vector<Field> copy = chain[i].as_record().fields;
    put_field(copy, Text(fields[i]), std::move(rebuilt));
    rebuilt = record_from_sorted(std::move(copy));
  }
  return rebuilt;
}

// The kind is checked before `acc` is touched, so a refused spread leaves the elements gathered so
// far as they were.
Expected<void, RtError> array_spread_extend(std::vector<Value>& acc, const Value& value, Span span) {
  if (!value.is(ValueTag::Array))
    return unexpected(type_guard(span, "array spread needs an `Array`, found `", value.kind(), "`"));
  const auto& xs = value.array_items();
  acc.insert(acc.end(), xs.begin(), xs.end());
  return {};
}

// Appends in order just as `array_spread_extend` does; only the stop's message differs, and it
// does not name the kind found.
Expected<void, RtError> call_spread_extend(std::vector<Value>& acc, const Value& value, Span span) {
  if (!value.is(ValueTag::Array)) return unexpected(type_guard(span, "a spread argument must be an Array (§5)"));
  const auto& xs = value.array_items();
  acc.insert(acc.end(), xs.begin(), xs.end());
  return {};
}

}  // namespace quarn::value
