// Builtin methods called on a receiver, `recv.method(args)`: one dispatch for
// every receiver kind that carries builtin methods, shared by both engines.
// The caller has already tried `member_value` (a field or property of the
// name wins) and enforced the `let mut` rule for mutators.
#pragma once

#include <string_view>
#include <vector>

#include "quarn_value/builtins.h"
#include "quarn_value/expected.h"
#include "quarn_value/stop.h"
#include "quarn_value/value.h"

namespace quarn::value {

// Selects the method by receiver kind and name (no such method: QRN5006 at
// `member_span`, arguments unlooked at), checks the argument count, then the
// argument kinds from the last argument to the first, then runs the method.
// Every stop other than the missing method carries `call_span`. Mutators
// change the receiver's shared cell; a failed call leaves it as it was.
Expected<Value, RtError> call_method(Value recv, std::string_view method, std::vector<Value> args, Span member_span,
                                     Span call_span);

// `call_method` with the method already selected: `kind` is what
// `plain_method` gave for this receiver and `method`. The method may take
// the values out of `args`; the list itself, and its memory, stay the
// caller's.
Expected<Value, RtError> call_method_kind(Builtin kind, Value recv, std::string_view method, std::vector<Value>& args,
                                          Span member_span, Span call_span);
// The common collection methods (`push`, `add`, `remove`, `contains`,
// `insert`, `get`, `getOr`, `containsKey`, and `join` of strings) on a
// receiver of their kind with an int or string key, and every string method whose arguments are of the
// kinds it takes, as call_method_kind runs them: the result into `out`,
// true. Any other call returns false having touched nothing. The method may
// take the values out of `args`.
bool quick_method(Builtin kind, const Value& recv, std::span<Value> args, Value& out);
// A call of a receiver-bound builtin value (from `member_value`): the method
// of its kind on its receiver, with the one span of the call.
Expected<Value, RtError> call_bound_builtin(const Value& bound, std::vector<Value> args, Span span);

}  // namespace quarn::value
