// The assertions of the `Test` namespace. Both engines send every call of
// them here, however it was written (directly, as a function value, with a
// default or named arguments), so counts, defaults, messages and golden-file
// reading agree. A failed assertion is the fault QRN4007.
#pragma once

#include <vector>

#include "quarn_value/builtins.h"
#include "quarn_value/call.h"
#include "quarn_value/expected.h"
#include "quarn_value/stop.h"
#include "quarn_value/value.h"

namespace quarn::value {

// Checks the count, fills the default message of `Test.assert`, and calls
// the assertion of `kind` (one of TestAssert ... TestAssertGolden) with its
// arguments in parameter order.
Expected<Value, RtError> builtin_test_dispatch(Host& host, Builtin kind, std::vector<Value> args, Span span);

Expected<Value, RtError> builtin_test_assert(Value condition, Value message, Span span);
Expected<Value, RtError> builtin_test_assert_eq(Value actual, Value expected, Span span);
Expected<Value, RtError> builtin_test_assert_ne(Value actual, Value expected, Span span);
Expected<Value, RtError> builtin_test_assert_contains(Value text, Value needle, Span span);
// These four return the unwrapped value (unit for assertNone).
Expected<Value, RtError> builtin_test_assert_ok(Value value, Span span);
Expected<Value, RtError> builtin_test_assert_err(Value value, Span span);
Expected<Value, RtError> builtin_test_assert_some(Value value, Span span);
Expected<Value, RtError> builtin_test_assert_none(Value value, Span span);
// Reads the golden file through the host (open, read, close, whatever the
// read gave) and compares its bytes with `actual`, line endings included.
Expected<Value, RtError> builtin_test_assert_golden(Host& host, Value path, Value actual, Span span);

}  // namespace quarn::value
