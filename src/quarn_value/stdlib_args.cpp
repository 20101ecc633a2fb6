// Shared argument checks of the standard-library natives.
#include "quarn_value/stdlib_args.h"

#include "quarn_value/message.h"

namespace quarn::value {

// Each check tests the argument's tag, then either unwraps the payload or builds a type error
// naming the native, the parameter and the kind found. Nothing is converted, and a returned view
// must not outlive the text it points into.
Expected<std::string_view, RtError> stdlib_string_arg(const Value& arg, std::string_view owner, std::string_view name,
                                                      std::string_view param, Span span) {
  if (arg.is(ValueTag::Str)) return arg.as_str();
  return unexpected(detail::type_guard(span, "`", owner, ".", name, "` takes `", param, ": string`, found `", arg.kind(), "`"));
}

// Only the Int tag passes, so a string such as "12" is refused.
Expected<int64_t, RtError> bigint_int_arg(const Value& arg, std::string_view owner, std::string_view name,
                                          std::string_view param, Span span) {
  if (arg.is(ValueTag::Int)) return arg.as_int();
  return unexpected(detail::type_guard(span, "`", owner, ".", name, "` takes `", param, ": int`, found `", arg.kind(), "`"));
}

}  // namespace quarn::value
