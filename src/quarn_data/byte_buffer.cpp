// ByteBuffer checks and writes.
#include "quarn_data/byte_buffer.h"

#include <cstring>
#include <new>
#include <stdexcept>

namespace quarn::data {
namespace {

// Every operation here runs a chain of small checks, where an empty ByteCheck means go on and a
// ByteStop is returned at once, so the first failing check decides which message is seen.
// Arguments stay signed 64-bit until their kind and sign have passed; only then are they cast to
// unsigned and compared with buffer sizes. The order of the checks is therefore part of the
// behaviour as well as a condition for the casts.
ByteStop type_stop(std::string message) { return ByteStop{ByteStop::Code::Type, std::move(message)}; }
ByteStop index_stop(std::string message) { return ByteStop{ByteStop::Code::Index, std::move(message)}; }

ByteCheck int_kind(const IntArg& arg, std::string_view label) {
  if (arg.is_int) return std::nullopt;
  return type_stop("`ByteBuffer` " + std::string(label) + " must be `int`, found `" + std::string(arg.kind) + "`");
}

// Call this only after int_kind. IntArg::other stores 0 as the value, so an argument of the wrong
// kind would pass here.
ByteCheck non_negative(const IntArg& arg, std::string_view label) {
  if (arg.value >= 0) return std::nullopt;
  return index_stop("`ByteBuffer` " + std::string(label) + " must be non-negative");
}

// Kind, then sign.
ByteCheck index_arg(const IntArg& arg, std::string_view label) {
  if (auto stop = int_kind(arg, label)) return stop;
  return non_negative(arg, label);
}

// Passing this check is what lets the callers narrow the value to uint8_t without losing bits.
ByteCheck byte_arg(const IntArg& arg) {
  if (auto stop = int_kind(arg, "byte value")) return stop;
  if (arg.value < 0 || arg.value > 255) return type_stop("`ByteBuffer` byte value must be in 0..255");
  return std::nullopt;
}

// start kind, length kind, start sign, length sign, then bounds.
ByteCheck range_arg(const IntArg& start, const IntArg& length, size_t buffer_len) {
  if (auto stop = int_kind(start, "start")) return stop;
  if (auto stop = int_kind(length, "length")) return stop;
  if (auto stop = non_negative(start, "start")) return stop;
  if (auto stop = non_negative(length, "length")) return stop;
  uint64_t s = static_cast<uint64_t>(start.value), l = static_cast<uint64_t>(length.value);
  // Subtracting avoids the overflow that s + l could have, and the first test keeps buffer_len - s
  // from wrapping. For a buffer of 8, start 6 with length 3 stops because 3 > 2, while start 8
  // with length 0 is allowed.
  if (s > buffer_len || l > buffer_len - s) return index_stop("`ByteBuffer` range is out of bounds");
  return std::nullopt;
}

}  // namespace

Result<ByteVec, ByteStop> byte_buffer_allocate(IntArg length, IntArg value) {
  using R = Result<ByteVec, ByteStop>;
  if (auto stop = index_arg(length, "length")) return R::err(std::move(*stop));
  if (auto stop = byte_arg(value)) return R::err(std::move(*stop));
  // More than a vector can hold is more memory than there is.
  if (static_cast<uint64_t>(length.value) > ByteVec().max_size()) throw std::bad_alloc();
  try {
    return R::ok(ByteVec(static_cast<uint64_t>(length.value), static_cast<uint8_t>(value.value)));
  } catch (const std::length_error&) {
    // The vector's constructor reports a length beyond its limit as length_error; turning it into
    // bad_alloc leaves callers a single exception for storage that cannot be had.
    throw std::bad_alloc();
  }
}

Result<uint8_t, ByteStop> byte_buffer_get(const ByteVec& buffer, IntArg index) {
  using R = Result<uint8_t, ByteStop>;
  if (auto stop = index_arg(index, "index")) return R::err(std::move(*stop));
  // The comparison is made in 64 bits, before the index is narrowed to size_t. An empty buffer
  // refuses every index.
  if (static_cast<uint64_t>(index.value) >= buffer.size())
    return R::err(index_stop("`ByteBuffer.get` index is out of bounds"));
  return R::ok(buffer[static_cast<size_t>(index.value)]);
}

ByteCheck byte_buffer_set(ByteVec& buffer, IntArg index, IntArg value) {
  if (auto stop = index_arg(index, "index")) return stop;
  // The value is judged before the upper bound of the index: on a buffer of 4, index 9 with value
  // 300 reports the byte value, not the index.
  if (auto stop = byte_arg(value)) return stop;
  if (static_cast<uint64_t>(index.value) >= buffer.size()) return index_stop("`ByteBuffer.set` index is out of bounds");
  buffer[static_cast<size_t>(index.value)] = static_cast<uint8_t>(value.value);
  return std::nullopt;
}

ByteCheck byte_buffer_fill(ByteVec& buffer, IntArg start, IntArg length, IntArg value) {
  // Here the bounds come before the byte value, the reverse of byte_buffer_set, so a call that is
  // wrong in both ways reports the range.
  if (auto stop = range_arg(start, length, buffer.size())) return stop;
  if (auto stop = byte_arg(value)) return stop;
  // An empty buffer may have a null data pointer, so a zero length skips the memset.
  if (length.value > 0) std::memset(buffer.data() + start.value, static_cast<int>(value.value), static_cast<size_t>(length.value));
  return std::nullopt;
}

ByteCheck byte_buffer_copy(ByteVec& target, const ByteVec& source, IntArg source_start, IntArg target_start,
                           IntArg length) {
  // The length is checked first although it is the last parameter, so a bad length hides a bad
  // start.
  if (auto stop = index_arg(length, "length")) return stop;
  if (auto stop = index_arg(source_start, "source start")) return stop;
  if (auto stop = index_arg(target_start, "target start")) return stop;
  uint64_t ss = static_cast<uint64_t>(source_start.value), ts = static_cast<uint64_t>(target_start.value);
  uint64_t len = static_cast<uint64_t>(length.value);
  // Each start is compared with its own buffer before it is subtracted from that size. With a
  // source of 10, source start 4 and length 7 stop because 7 > 6.
  if (ss > source.size() || len > source.size() - ss || ts > target.size() || len > target.size() - ts)
    return index_stop("`ByteBuffer.copy` range is out of bounds");
  // memmove gives the result of reading the whole source range before the
  // first write, which is what makes overlapping self-copies well defined.
  if (len > 0) std::memmove(target.data() + ts, source.data() + ss, static_cast<size_t>(len));
  return std::nullopt;
}

}  // namespace quarn::data
