// The `ByteBuffer` natives in their two lanes. Both check the buffer
// arguments' kinds here and hand every other argument to the data-format
// library as an IntArg, the tagged lane with the kind it found, the direct
// lane as a plain integer; the library checks them in the order the natives
// report and writes only when every check has passed.
#include <string>

#include "quarn_data/byte_buffer.h"
#include "quarn_value/bytes_natives.h"

namespace quarn::value {

namespace {

using Result = Expected<Value, RtError>;
using data::IntArg;

// Only the library's `Index` code becomes an index fault; other codes are reported as type guards.
// The message is moved out of `stop`.
RtError buffer_stop(data::ByteStop stop, Span span) {
  const Code code = stop.code == data::ByteStop::Code::Index ? codes::FAULT_INDEX : codes::GUARD_TYPE;
  return fault(code, std::move(stop.message), span);
}

// `byte_buffer_arg`: the cell of a `ByteBuffer` argument.
Expected<data::ByteVec*, RtError> buffer_arg(const Value& v, std::string_view operation, Span span) {
  // The pointer is mutable although `v` is const: `set`, `fill` and `copy` write through it into
  // the buffer's own storage.
  if (v.is(ValueTag::ByteBuffer)) return &v.as_byte_buffer();
  return unexpected(fault(codes::GUARD_TYPE, data::byte_buffer_arg_message(operation, v.kind()), span));
}

// For a value that is not an `Int` only its kind is carried along, for the library to report.
// Nothing fails at this point, which lets callers convert arguments before the receiver has been
// checked.
IntArg int_arg(const Value& v) { return v.is(ValueTag::Int) ? IntArg::of(v.as_int()) : IntArg::other(v.kind()); }

// The sense is inverted here: a `ByteCheck` that holds something is a failure, and an empty one
// means the operation was done.
Expected<void, RtError> checked(data::ByteCheck stop, Span span) {
  if (stop) return unexpected(buffer_stop(std::move(*stop), span));
  return {};
}

// Lets the tagged lane reuse the `void` bodies, turning success into the unit value and passing a
// stop on unchanged.
Result unit_or_stop(Expected<void, RtError> r) {
  if (!r) return unexpected(std::move(r).error());
  return Value::unit();
}

// The shared bodies of both lanes.
Expected<int64_t, RtError> get(const Value& recv, IntArg index, Span span) {
  // The receiver's kind is settled before the library sees the index, so a wrong receiver is
  // reported even when the index is wrong as well.
  auto cell = buffer_arg(recv, "get", span);
  if (!cell) return unexpected(std::move(cell).error());
  auto b = data::byte_buffer_get(**cell, index);
  if (!b) return unexpected(buffer_stop(std::move(b).error(), span));
  return static_cast<int64_t>(b.value());
}

Expected<void, RtError> set(const Value& recv, IntArg index, IntArg byte, Span span) {
  auto cell = buffer_arg(recv, "set", span);
  if (!cell) return unexpected(std::move(cell).error());
  return checked(data::byte_buffer_set(**cell, index, byte), span);
}

Expected<void, RtError> fill(const Value& recv, IntArg start, IntArg length, IntArg byte, Span span) {
  auto cell = buffer_arg(recv, "fill", span);
  if (!cell) return unexpected(std::move(cell).error());
  return checked(data::byte_buffer_fill(**cell, start, length, byte), span);
}

Expected<void, RtError> copy(const Value& target, const Value& source, IntArg source_start, IntArg target_start,
                             IntArg length, Span span) {
  // The target is checked before the source, and both before the offsets and the length. Nothing
  // here rejects the same buffer given as both, so `byte_buffer_copy` can be handed overlapping
  // ranges.
  auto to = buffer_arg(target, "copy", span);
  if (!to) return unexpected(std::move(to).error());
  auto from = buffer_arg(source, "copy", span);
  if (!from) return unexpected(std::move(from).error());
  return checked(data::byte_buffer_copy(**to, **from, source_start, target_start, length), span);
}

}  // namespace

Result builtin_byte_buffer_allocate(const Value& length, const std::optional<Value>& value, Span span) {
  // Only an absent fill value becomes 0. One that is present but not an `Int` still reaches the
  // library as its kind instead of being replaced.
  auto buffer = data::byte_buffer_allocate(int_arg(length), value ? int_arg(*value) : IntArg::of(0));
  if (!buffer) return unexpected(buffer_stop(std::move(buffer).error(), span));
  return Value::byte_buffer(std::move(buffer).value());
}

Result builtin_byte_buffer_from_bytes(const Value& value, Span span) {
  // The kind stop names the `Bytes` member, as the `Bytes` natives' do.
  if (!value.is(ValueTag::Bytes))
    return unexpected(fault(codes::GUARD_TYPE, data::bytes_arg_message("fromBytes", value.kind()), span));
  const auto bytes = value.as_bytes();
  // Builds a new vector from the range, so later writes to the buffer leave the `Bytes` value as
  // it was.
  return Value::byte_buffer(data::ByteVec(bytes.begin(), bytes.end()));
}

Result builtin_byte_buffer_length(const Value& recv, Span span) {
  // The tagged form wraps the direct one, so the receiver check and its message exist once for
  // both lanes.
  auto n = builtin_byte_buffer_length_i64(recv, span);
  if (!n) return unexpected(std::move(n).error());
  return Value::from_int(*n);
}

Result builtin_byte_buffer_get(const Value& recv, const Value& index, Span span) {
  auto b = builtin_byte_buffer_get_i64(recv, index, span);
  if (!b) return unexpected(std::move(b).error());
  return Value::from_int(*b);
}

Result builtin_byte_buffer_set(const Value& recv, const Value& index, const Value& value, Span span) {
  // The `int_arg` calls run before `set` checks the receiver, but they only record what they find,
  // so a wrong receiver is still the first stop reported.
  return unit_or_stop(set(recv, int_arg(index), int_arg(value), span));
}

Result builtin_byte_buffer_fill(const Value& recv, const Value& start, const Value& length, const Value& value,
                                Span span) {
  return unit_or_stop(fill(recv, int_arg(start), int_arg(length), int_arg(value), span));
}

Result builtin_byte_buffer_copy(const Value& target, const Value& source, const Value& source_start,
                                const Value& target_start, const Value& length, Span span) {
  // From here on the order is source start, then target start, the reverse of the two buffers
  // before them.
  return unit_or_stop(copy(target, source, int_arg(source_start), int_arg(target_start), int_arg(length), span));
}

Result builtin_byte_buffer_to_bytes(const Value& recv, Span span) { return builtin_byte_buffer_to_bytes_ref(recv, span); }

Expected<int64_t, RtError> builtin_byte_buffer_length_i64(const Value& recv, Span span) {
  auto cell = buffer_arg(recv, "length", span);
  if (!cell) return unexpected(std::move(cell).error());
  return static_cast<int64_t>((*cell)->size());
}

// Half direct: the result is a plain integer but the index is still a tagged value, so it can be
// of the wrong kind. `builtin_byte_buffer_get_raw_i64` is the form for an index already known to
// be an integer.
Expected<int64_t, RtError> builtin_byte_buffer_get_i64(const Value& recv, const Value& index, Span span) {
  return get(recv, int_arg(index), span);
}

Expected<int64_t, RtError> builtin_byte_buffer_get_raw_i64(const Value& recv, int64_t index, Span span) {
  return get(recv, IntArg::of(index), span);
}

// `byte` is passed on at full width, not narrowed to 8 bits, so the library sees 256 as 256 and
// not as 0.
Expected<void, RtError> builtin_byte_buffer_set_i64(const Value& recv, int64_t index, int64_t byte, Span span) {
  return set(recv, IntArg::of(index), IntArg::of(byte), span);
}

Expected<void, RtError> builtin_byte_buffer_fill_i64(const Value& recv, int64_t start, int64_t length, int64_t byte,
                                                     Span span) {
  return fill(recv, IntArg::of(start), IntArg::of(length), IntArg::of(byte), span);
}

// The three trailing integers share one type, so swapping them at a call still compiles; the order
// must match that of `copy`.
Expected<void, RtError> builtin_byte_buffer_copy_i64(const Value& target, const Value& source, int64_t source_start,
                                                     int64_t target_start, int64_t length, Span span) {
  return copy(target, source, IntArg::of(source_start), IntArg::of(target_start), IntArg::of(length), span);
}

Result builtin_byte_buffer_to_bytes_ref(const Value& recv, Span span) {
  auto cell = buffer_arg(recv, "toBytes", span);
  if (!cell) return unexpected(std::move(cell).error());
  // The vector is passed as an lvalue, not moved from, so the buffer keeps its contents and stays
  // usable after the conversion.
  return Value::bytes(**cell);
}

}  // namespace quarn::value
