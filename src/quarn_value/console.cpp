// `print` and `input`: the two host effects every program may use.
#include "quarn_value/constructors.h"
#include "quarn_value/message.h"

namespace quarn::value {

Expected<Value, RtError> builtin_print(Host& host, const Value& arg, Span span) {
  if (!arg.is(ValueTag::Str))
    return unexpected(
        detail::type_guard(span, "`print` is string-only; interpolate `", arg.kind(), "` instead (§22.2)"));
  host.print(arg.as_str());
  return Value::unit();
}

Expected<Value, RtError> builtin_input(Host& host, Span span) {
  auto text = host.input();
  if (!text) return unexpected(fault(codes::GUARD_UNIMPLEMENTED, std::move(text).error(), span));
  return Value::str(std::move(*text));
}

}  // namespace quarn::value
