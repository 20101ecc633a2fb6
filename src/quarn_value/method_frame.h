// The shared frame of the builtin methods, internal to the value core: one
// selected call, and the helpers every method family uses for its argument
// checks and results.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quarn_value/builtins.h"
#include "quarn_value/expected.h"
#include "quarn_value/stop.h"
#include "quarn_value/value.h"

namespace quarn::value::detail {

// A call whose method is selected and whose argument count is checked.
struct MethodCall {
  Builtin kind;
  std::string_view name;
  Value& recv;
  std::vector<Value>& args;
  Span member_span;
  Span call_span;
};

using MethodResult = Expected<Value, RtError>;

inline Value option_of(std::optional<Value> v) { return v ? Value::some(std::move(*v)) : Value::none(); }
inline Value int_value(size_t n) { return Value::from_int(static_cast<int64_t>(n)); }

// The method families; each checks its own argument kinds, last to first.
MethodResult call_string_method(MethodCall& c);
MethodResult call_int_method(MethodCall& c);
MethodResult call_option_method(MethodCall& c);
MethodResult call_array_method(MethodCall& c);
MethodResult call_map_method(MethodCall& c);
MethodResult call_set_method(MethodCall& c);

// The most common collection methods (`push`, `pop`, `add`, `remove`,
// `contains`, `insert`, `get`, `getOr`, `containsKey`) with the argument count they take
// and an int or string key, and `join` of an array of strings: runs the method into `out` and returns true.
// Every other call returns false untouched, for the general path, which
// would give the same result.
bool quick_collection_method(Builtin kind, const Value& recv, std::span<Value> args, Value& out);

// The string methods on the text `s` with the count and the kinds of
// arguments they take: runs the method into `out` and returns true. Any
// other call, and one that stops (an empty separator, a result too long),
// returns false untouched, for the general path, which stops with the
// fault.
bool quick_string_method(Builtin kind, std::string_view s, std::span<const Value> args, Value& out);

// The argument count of a call of `kind` against the registry, and the
// QRN5004 stop of a count outside it: "expected {n} argument(s), found {}",
// or "expected {min}..{max} argument(s), found {}" for a range.
bool count_accepted(Builtin kind, size_t found);
RtError count_fault(Builtin kind, size_t found, Span span);

// JSON accessors, the newtype unwrap and the methods of the library kinds.
MethodResult call_library_method(MethodCall& c);
MethodResult call_json_method(MethodCall& c);

}  // namespace quarn::value::detail
