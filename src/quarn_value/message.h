// Building the texts of runtime stops: the pieces of a message appended in
// order into one string, integers written in decimal. Internal to the value
// core; every leaf states its own message text where it raises it.
#pragma once

#include <charconv>
#include <concepts>
#include <string>
#include <string_view>

#include "quarn_value/stop.h"

namespace quarn::value::detail {

inline void append_piece(std::string& out, std::string_view s) { out += s; }
inline void append_piece(std::string& out, char c) { out += c; }
template <std::integral I>
  requires(!std::same_as<I, char> && !std::same_as<I, bool>)
inline void append_piece(std::string& out, I n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

template <class... Pieces>
std::string cat(const Pieces&... pieces) {
  std::string out;
  (append_piece(out, pieces), ...);
  return out;
}

// The QRN5001 guard: a value of a kind the operation does not take.
template <class... Pieces>
RtError type_guard(Span span, const Pieces&... pieces) {
  return fault(codes::GUARD_TYPE, cat(pieces...), span);
}

// A caller broke a leaf's contract (an operator outside a leaf's list, a
// value of a kind the caller promised). Never reached from program input;
// reported as an internal error instead of aborting.
inline RtError internal_error(std::string_view what, Span span) {
  return fault(codes::GUARD_UNIMPLEMENTED, cat("internal error: ", what), span);
}

// The stop of a leaf whose text result would pass MAX_TEXT_BYTES.
inline RtError text_too_long(uint64_t bytes, Span span) {
  return fault(codes::GUARD_UNIMPLEMENTED,
               cat("text of ", bytes, " bytes is longer than the ", MAX_TEXT_BYTES, " bytes one string can hold"), span);
}

}  // namespace quarn::value::detail
