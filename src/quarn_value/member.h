// Member access and indexing on finished values: record fields, read-only
// properties, receiver methods handed out as bound values, `?.`, index reads,
// the slot an index assignment writes and the leaf a member-path update reads.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "quarn_value/builtins.h"
#include "quarn_value/expected.h"
#include "quarn_value/stop.h"
#include "quarn_value/value.h"

namespace quarn::value {

// The pure member of `object.field`: a record field (a missing one faults at
// once), a property (`length`, `keys`, match and template fields, ...) or a
// read-only method bound to the receiver. Nothing when no pure member
// matches, so that an engine can try its other member forms (mutators,
// callback methods, file methods) before `no_member_fault`.
// A field of a nominal record, the most common member read, is answered
// where the engine asks; everything else by the general walk.
namespace detail {
Expected<std::optional<Value>, RtError> member_value_general(const Value& object, std::string_view field, Span span);
}  // namespace detail
inline Expected<std::optional<Value>, RtError> member_value(const Value& object, std::string_view field, Span span) {
  if (const Value* v = object.nominal_field(field)) return std::optional<Value>(*v);
  return detail::member_value_general(object, field, span);
}

// QRN5006 "`{kind}` has no member `{field}` (or it lands in a later slice)".
RtError no_member_fault(const Value& object, std::string_view field, Span span);

// `member_value`, with nothing turned into `no_member_fault`.
Expected<Value, RtError> member_value_required(const Value& object, std::string_view field, Span span);

// `object?.field`: None and null pass through untouched; a Some is opened,
// and the member wrapped again, adding at most one Option layer.
Expected<Value, RtError> optional_member(Value object, std::string_view field, Span span);

// `v` in Some unless it already is an Option.
Value wrap_optional(Value v);

// The builtin method a call `object.field(…)` runs when no field or property
// of that name answers first: the kind `call_method` would select for it, and
// whether it changes its receiver. Nothing for records, namespaces, templates
// and regex matches, for a property name, and for a name no method has, so
// the caller falls back to `member_value`.
struct PlainMethod {
  Builtin kind;
  bool mutates;
};
std::optional<PlainMethod> plain_method(const Value& object, std::string_view field);

// A builtin bound to a receiver, sharing the receiver's payload.
Value bound_member(const Value& object, Builtin kind);

// `object[index]`: array elements only; a negative index is out of bounds.
Expected<Value, RtError> index_value(Value object, Value index, Span span);

// Where `xs[i] = ...` writes: the array's shared cell and a position checked
// against its length now. The caller stores the value.
struct IndexSlot {
  Rc<ArrayStore> cell;
  size_t position;
};
Expected<IndexSlot, RtError> index_slot(const Value& base, const Value& index, Span span);

// The leaf of the member path `fields` below `root` (`r.a.b` reads
// `walk_fields_value(r, {a, b})`); an empty path gives `root`.
Expected<Value, RtError> walk_fields_value(const Value& root, std::span<const std::string_view> fields, Span span);

}  // namespace quarn::value
