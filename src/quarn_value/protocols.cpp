// Derived protocol methods.
#include "quarn_value/protocols.h"

#include "quarn_value/compare.h"
#include "quarn_value/message.h"
#include "quarn_value/render.h"

namespace quarn::value {

// Picks the derived method by its protocol and method names, reads the arguments by position and
// hands them to the shared render, equality or ordering function. A failed comparison becomes a
// stop at `span`.
Expected<Value, RtError> builtin_protocol_dispatch(std::string_view protocol, std::string_view method,
                                                   std::vector<Value> args, Span span) {
  auto arg = [&](size_t i) { return i < args.size() ? args[i] : Value::unit(); };
  if (protocol == "Show" && method == "show") return Value::str(render(arg(0)));
  if (protocol == "Eq" && method == "equals") {
    auto eq = values_equal(arg(0), arg(1));
    if (!eq) return unexpected(cmp_guard(eq.error(), span));
    return Value::from_bool(*eq);
  }
  if (protocol == "Order" && method == "compare") {
    auto c = values_compare(arg(0), arg(1));
    if (!c) return unexpected(cmp_guard(c.error(), span));
    return Value::from_int(static_cast<int64_t>(*c));
  }
  // Both names must match, so a mixed pair such as "Show" and "equals" also ends here.
  return unexpected(detail::type_guard(span, "no derived protocol method `", protocol, ".", method, "`"));
}

}  // namespace quarn::value
