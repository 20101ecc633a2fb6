// The derived methods of the builtin protocols `Show`, `Eq` and `Order`,
// answered by the same leaves as string interpolation, `==` and the ordering
// operators, so a derived method and its operator always agree.
#pragma once

#include <string_view>
#include <vector>

#include "quarn_value/expected.h"
#include "quarn_value/stop.h"
#include "quarn_value/value.h"

namespace quarn::value {

// "Show"/"show" gives a string, "Eq"/"equals" a bool, "Order"/"compare" the
// int -1, 0 or 1; a missing argument is unit, surplus ones are ignored.
Expected<Value, RtError> builtin_protocol_dispatch(std::string_view protocol, std::string_view method,
                                                   std::vector<Value> args, Span span);

}  // namespace quarn::value
