// The companions of `call_method` for bound-method calls: the methods of an
// open file, run through the run's host, and the preflight that tells a
// caller, before it evaluates a call's arguments, whether the receiver has a
// builtin method of that name.
#pragma once

#include <string_view>
#include <vector>

#include "quarn_value/call.h"
#include "quarn_value/expected.h"
#include "quarn_value/stop.h"
#include "quarn_value/value.h"

namespace quarn::value {

// `read()`, `write(s)` and `close()` of a `File`. A receiver that is not a
// file, or another name, is the no-member stop at `member_span`; a wrong
// count or a non-string for `write` stops at `call_span` without calling the
// host. A host refusal is `Err(message)` for the program; `close` is always
// unit.
Expected<Value, RtError> call_resource_method(Host& host, Value recv, std::string_view method, std::vector<Value> args,
                                              Span member_span, Span call_span);

// Succeeds exactly when the receiver carries a builtin method of this name
// that `call_method` or `call_resource_method` runs, or `okOrElse` on an
// option; a byte buffer passes for no name. Otherwise the no-member stop at
// `member_span`. Looks at the receiver only.
Expected<void, RtError> check_member_method(const Value& recv, std::string_view method, Span member_span);

}  // namespace quarn::value
