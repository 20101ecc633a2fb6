// The builtin methods of each receiver kind, read from the builtin registry:
// a method belongs to the receivers whose kind name is its owner. Internal to
// the value core (member access and method dispatch share it).
#pragma once

#include <optional>
#include <string_view>

#include "quarn_value/builtins.h"
#include "quarn_value/value.h"

namespace quarn::value::detail {

// The methods `call_method` runs on a receiver of this kind: every method
// except those that call a user function (the engines drive them) and those
// that act through the host (file methods).
std::optional<Builtin> dispatched_method(ValueTag receiver, std::string_view name);

// `dispatched_method`, with whether the method changes its receiver.
struct DispatchedMethod {
  Builtin kind;
  bool mutates;
};
std::optional<DispatchedMethod> dispatched_entry(ValueTag receiver, std::string_view name);

// The methods member access hands out as bound values: the dispatched ones
// that do not change their receiver.
std::optional<Builtin> bindable_method(ValueTag receiver, std::string_view name);

}  // namespace quarn::value::detail
