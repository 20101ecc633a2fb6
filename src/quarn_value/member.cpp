// Fields, properties, bound methods and indexes.
#include "quarn_value/member.h"

#include "quarn_value/key.h"
#include "quarn_value/message.h"
#include "quarn_value/method_table.h"
#include "quarn_value/ordered_map.h"
#include "quarn_value/render.h"

namespace quarn::value {

using detail::cat;
using detail::type_guard;

namespace {

using MemberResult = Expected<std::optional<Value>, RtError>;

// Lengths reach the program as `int` values, hence the cast from the unsigned size to int64_t.
Value count(size_t n) { return Value::from_int(static_cast<int64_t>(n)); }

// A map's entries as `{ key, value }` records, in insertion order.
Value map_entries(const OrderedMap& m) {
  std::vector<Value> out;
  out.reserve(m.len());
  // The map stores keys in their key form, so each one is turned back into a value before it goes
  // into a record.
  for (const MapEntry& e : m.entries()) out.push_back(Value::record({{"key", key_to_value(e.key)}, {"value", e.value}}));
  return Value::array(std::move(out));
}

std::optional<Value> template_member(const Value& object, std::string_view field) {
  // The payload is held type-erased. If it is not a TemplateData the answer is nothing, the same
  // as for an unknown field.
  const auto* data = object.as_template().as_any<TemplateData>();
  if (!data) return std::nullopt;
  if (field == "tag") return Value::str(data->tag);
  if (field == "parts") {
    std::vector<Value> parts;
    parts.reserve(data->parts.size());
    for (const std::string& p : data->parts) parts.push_back(Value::str(p));
    return Value::array(std::move(parts));
  }
  return std::nullopt;
}

std::optional<Value> match_member(const RegexMatchData& m, std::string_view field) {
  if (field == "start") return Value::from_int(m.start);
  if (field == "end") return Value::from_int(m.end);
  if (field == "text") return Value::str(m.text());
  if (field == "groups") {
    std::vector<Value> groups;
    groups.reserve(m.group_count());
    for (size_t i = 0; i < m.group_count(); ++i) {
      const auto g = m.group(i);
      // A group that took no part becomes None and one that matched empty text becomes Some("").
      // Neither is skipped, so position i in the array stays capturing group i.
      groups.push_back(g ? Value::some(Value::str(*g)) : Value::none());
    }
    return Value::array(std::move(groups));
  }
  if (field == "named") {
    // Stored sorted by name, each name once.
    OrderedMap named;
    for (size_t i = 0; i < m.named_count(); ++i) {
      const auto [name, text] = m.named(i);
      // The key is dereferenced unchecked, which relies on a string always having one. Inserting
      // in stored order makes the map iterate by name.
      named.insert(*canonical_key(Value::str(name)), Value::str(text));
    }
    return Value::new_map(std::move(named));
  }
  return std::nullopt;
}

// The properties of each kind; nothing when the name is none of them.
MemberResult property(const Value& object, std::string_view field, Span span) {
  // Three outcomes: a value, an error (only for `length` on a string), or an empty optional once a
  // case breaks out, which lets the caller go on to methods.
  switch (object.tag()) {
    case ValueTag::Array:
      if (field == "length") return std::optional(count(object.array_length()));
      break;
    case ValueTag::Map: {
      const OrderedMap& m = object.as_map();
      if (field == "keys") return std::optional(Value::array(m.keys()));
      if (field == "values") return std::optional(Value::array(m.values()));
      if (field == "length") return std::optional(count(m.len()));
      if (field == "entries") return std::optional(map_entries(m));
      break;
    }
    case ValueTag::Set:
      if (field == "length") return std::optional(count(object.set_items().len()));
      break;
    case ValueTag::Str:
      // Stops here instead of answering nothing, so the user gets the hint and not the general
      // missing-member fault.
      if (field == "length")
        return unexpected(type_guard(span, "strings expose no `.length`; use `s.scalars().length` (§1)"));
      break;
    case ValueTag::Template: return template_member(object, field);
    case ValueTag::RegexMatch: return match_member(object.as_regex_match(), field);
    default: break;
  }
  return std::optional<Value>();
}

// Whether `property` answers `field` on a receiver of this kind (the
// kinds whose members `plain_method` may skip straight past).
bool is_property(ValueTag tag, std::string_view field) {
  // Must list the same names as `property` for these kinds; a name missing here would let
  // `plain_method` select a method where the property should answer. `length` on a string counts
  // too, although `property` answers it with an error. Templates and matches give false, but
  // `plain_method` returns before asking about them.
  switch (tag) {
    case ValueTag::Array:
    case ValueTag::Set:
    case ValueTag::Str: return field == "length";
    case ValueTag::Map: return field == "keys" || field == "values" || field == "length" || field == "entries";
    default: return false;
  }
}

}  // namespace

std::optional<PlainMethod> plain_method(const Value& object, std::string_view field) {
  // These kinds are left to the member walk whatever the name. A record's fields, for one, are
  // known only from the value, so a field could carry a method's name and has to win.
  switch (object.tag()) {
    case ValueTag::Record:
    case ValueTag::NominalRecord:
    case ValueTag::Namespace:
    case ValueTag::Template:
    case ValueTag::RegexMatch: return std::nullopt;
    default: break;
  }
  if (is_property(object.tag(), field)) return std::nullopt;
  const std::optional<detail::DispatchedMethod> found = detail::dispatched_entry(object.tag(), field);
  if (!found) return std::nullopt;
  return PlainMethod{found->kind, found->mutates};
}

// Records are settled first and never fall through to properties or methods. Other kinds try
// `property`, then a bindable method, and an empty optional means neither matched.
MemberResult detail::member_value_general(const Value& object, std::string_view field, Span span) {
  if (object.is(ValueTag::Record)) {
    if (const Value* v = object.as_record().find(field)) return std::optional(*v);
    return unexpected(fault(codes::GUARD_NO_FIELD, cat("record has no field `", field, "`"), span));
  }
  if (object.is(ValueTag::NominalRecord)) {
    // `member_value` has already tried this lookup, so a call coming from there ends in the fault
    // below; a direct call can still find its field here.
    if (const Value* v = object.nominal_field(field)) return std::optional(*v);
    return unexpected(fault(codes::GUARD_NO_FIELD,
                            cat("record `", object.as_nominal().record_id.view(), "` has no field `", field, "`"), span));
  }
  MemberResult p = property(object, field, span);
  // Returns both an error and a found property; only an empty optional goes on to the methods.
  if (!p || *p) return p;
  if (auto kind = detail::bindable_method(object.tag(), field)) return std::optional(bound_member(object, *kind));
  return std::optional<Value>();
}

RtError no_member_fault(const Value& object, std::string_view field, Span span) {
  return fault(codes::GUARD_NO_FIELD,
               cat("`", object.kind(), "` has no member `", field, "` (or it lands in a later slice)"), span);
}

Expected<Value, RtError> member_value_required(const Value& object, std::string_view field, Span span) {
  MemberResult r = member_value(object, field, span);
  if (!r) return unexpected(std::move(r).error());
  // The outer Expected held no error, but the optional inside is empty: this is where "no pure
  // member" becomes a fault.
  if (!*r) return unexpected(no_member_fault(object, field, span));
  return std::move(**r);
}

// With x = 5, Some(r)?.x is Some(5). With x = Some(5) it stays Some(5), and with x = None it is
// None.
Expected<Value, RtError> optional_member(Value object, std::string_view field, Span span) {
  if (object.is(ValueTag::None) || object.is(ValueTag::Null)) return object;
  if (object.is(ValueTag::Some)) {
    auto r = member_value_required(object.inner(), field, span);
    if (!r) return r;
    return wrap_optional(std::move(*r));
  }
  // A receiver that is not an Option gives the bare member, without a Some around it.
  return member_value_required(object, field, span);
}

Value wrap_optional(Value v) {
  // Null is not an Option here, so it is wrapped like any other value.
  if (v.is(ValueTag::Some) || v.is(ValueTag::None)) return v;
  return Value::some(std::move(v));
}

Value bound_member(const Value& object, Builtin kind) { return Value::bound_builtin(kind, object); }

Expected<Value, RtError> index_value(Value object, Value index, Span span) {
  if (object.is(ValueTag::Array) && index.is(ValueTag::Int)) {
    const size_t len = object.array_length();
    const int64_t i = index.as_int();
    // The sign is tested before the cast to unsigned. For length 3, indexes 0 to 2 pass, while 3
    // and -1 fault.
    if (i >= 0 && static_cast<uint64_t>(i) < len) return object.array_at(static_cast<size_t>(i));
    return unexpected(
        fault(codes::FAULT_INDEX, cat("index ", i, " is out of bounds for an array of length ", len), span));
  }
  if (object.is(ValueTag::Str)) return unexpected(type_guard(span, "strings are not indexable; use `s.scalars()` (§1)"));
  // An array indexed by something other than an int also ends here, since the first test needs
  // both kinds to fit.
  return unexpected(type_guard(span, "cannot index `", object.kind(), "` with `", index.kind(), "`"));
}

// Checks run from base to index kind to bounds, so the first mismatch decides the message. Nothing
// is written here.
Expected<IndexSlot, RtError> index_slot(const Value& base, const Value& index, Span span) {
  if (!base.is(ValueTag::Array))
    return unexpected(
        type_guard(span, "cannot index-assign `", base.kind(), "`; only Array cells are index-assignable (§9)"));
  if (!index.is(ValueTag::Int)) return unexpected(type_guard(span, "array indices are `int`, found `", index.kind(), "`"));
  const int64_t i = index.as_int();
  const size_t len = base.array_length();
  if (i < 0 || static_cast<uint64_t>(i) >= len)
    return unexpected(fault(codes::FAULT_INDEX, cat("index ", i, " out of bounds for length ", len, " (§13a)"), span));
  // The slot shares the array's cell instead of copying elements, so a store through it is seen by
  // every holder of that cell. The position is only as good as the length just read: if the array
  // shrinks before the store, it must be checked again.
  return IndexSlot{base.array_cell(), static_cast<size_t>(i)};
}

Expected<Value, RtError> walk_fields_value(const Value& root, std::span<const std::string_view> fields, Span span) {
  Value current = root;
  for (std::string_view field : fields) {
    // Tested before each step, so everything above the leaf must be a plain Record, and a nominal
    // record faults as well. The leaf itself may be of any kind: for `r.a.b` both `r` and `a` are
    // tested, `b` is not.
    if (!current.is(ValueTag::Record))
      return unexpected(type_guard(span, "`", current.kind(), "` has no assignable member (§4)"));
    const Value* next = current.as_record().find(field);
    if (!next)
      return unexpected(fault(codes::GUARD_NO_FIELD, cat("record has no field `", field, "` (§8: exact field sets)"), span));
    Value child = *next;  // copied before `current` lets go of its record
    current = std::move(child);
  }
  return current;
}

}  // namespace quarn::value
