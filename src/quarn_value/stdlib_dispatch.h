// The namespace natives of big integers, decimals, dates, math, paths and
// argument lists (`BigInt.parse`, `Math.sqrt`, `Path.from`, `Cli.option`,
// ...) reached by builtin kind. `builtin_data_dispatch` routes these kinds
// here once it has checked the argument count.
#pragma once

#include <span>

#include "quarn_value/builtins.h"
#include "quarn_value/expected.h"
#include "quarn_value/stop.h"
#include "quarn_value/value.h"

namespace quarn::value::detail {

bool is_stdlib_static(Builtin kind);
// The caller has checked the count; a kind outside the list is an internal
// error of the caller.
Expected<Value, RtError> stdlib_static_call(Builtin kind, std::span<const Value> args, Span span);

}  // namespace quarn::value::detail
