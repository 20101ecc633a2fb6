// The byte-level operations of `ByteBuffer`, the fixed-length mutable byte
// array. Each runs its argument checks in the order the native reports them,
// all before the first write, so a call that stops leaves the buffer as it
// was. The value-facing natives check the buffer arguments' kinds
// (byte_buffer_arg_message), turn the other arguments into IntArgs and call
// these.
#pragma once

#include <optional>
#include <string>

#include "quarn_data/bytes.h"

namespace quarn::data {

// A stop of a buffer native: `Type` is the wrong-kind guard QRN5001 (also used
// for a byte value outside 0..255 and an allocation failure), `Index` the
// bounds fault QRN4001 (negative index, start or length; out of bounds).
struct ByteStop {
  enum class Code : uint8_t { Type, Index } code;
  std::string message;
  friend bool operator==(const ByteStop&, const ByteStop&) = default;
};
using ByteCheck = std::optional<ByteStop>;

// `ByteBuffer.allocate(length, value = 0)`: length kind and sign, value kind
// and range; storage that cannot be had throws `std::bad_alloc`, which ends
// the run as running out of memory anywhere else ends it.
Result<ByteVec, ByteStop> byte_buffer_allocate(IntArg length, IntArg value = IntArg::of(0));

// `get(index)`: index kind and sign, then "`ByteBuffer.get` index is out of bounds".
Result<uint8_t, ByteStop> byte_buffer_get(const ByteVec& buffer, IntArg index);

// `set(index, value)`: index kind and sign, byte kind and range, then
// "`ByteBuffer.set` index is out of bounds"; then the write.
ByteCheck byte_buffer_set(ByteVec& buffer, IntArg index, IntArg value);

// `fill(start, length, value)`: start kind, length kind, start sign, length
// sign, "`ByteBuffer` range is out of bounds", byte kind and range; then the
// writes.
ByteCheck byte_buffer_fill(ByteVec& buffer, IntArg start, IntArg length, IntArg value);

// `copy(source, sourceStart, targetStart, length)` on `target`: length,
// source start, target start (each kind then sign), then "`ByteBuffer.copy`
// range is out of bounds". `source` and `target` may be the same buffer; the
// whole source range is read before anything is written.
ByteCheck byte_buffer_copy(ByteVec& target, const ByteVec& source, IntArg source_start, IntArg target_start,
                           IntArg length);

}  // namespace quarn::data
