// File methods through the host.
#include "quarn_value/file_methods.h"

#include "quarn_value/member.h"
#include "quarn_value/message.h"
#include "quarn_value/method_frame.h"

namespace quarn::value {

// Settles the receiver kind, the name, the count and, for `write`, the argument kind before it
// touches the host, so a call that stops has done nothing to the file.
Expected<Value, RtError> call_resource_method(Host& host, Value recv, std::string_view method, std::vector<Value> args,
                                              Span member_span, Span call_span) {
  if (!recv.is(ValueTag::Resource)) return unexpected(no_member_fault(recv, method, member_span));
  std::optional<Builtin> found;
  for (Builtin b : {Builtin::FileRead, Builtin::FileWrite, Builtin::FileClose})
    if (builtin_info(b).spelling == method) found = b;
  if (!found) return unexpected(no_member_fault(recv, method, member_span));
  const Builtin kind = *found;
  // `write` reads `args[0]` below without a bounds check, so the count has to be settled before
  // the switch.
  if (!detail::count_accepted(kind, args.size())) return unexpected(detail::count_fault(kind, args.size(), call_span));
  const ResourceId handle = recv.resource_id();
  switch (kind) {
    case Builtin::FileRead: {
      auto text = host.read(handle);
      if (!text) return Value::err(Value::str(text.error()));
      return Value::ok(Value::str(*text));
    }
    case Builtin::FileWrite: {
      if (!args[0].is(ValueTag::Str))
        return unexpected(detail::type_guard(call_span, "`file.write` takes a `string`, found `", args[0].kind(), "`"));
      auto done = host.write(handle, args[0].as_str());
      if (!done) return Value::err(Value::str(done.error()));
      return Value::ok(Value::unit());
    }
    // Only `FileClose` gets here, since `found` holds one of the three builtins of the loop above.
    // A fourth one added to that loop without its own case would close the file.
    default: host.close(handle); return Value::unit();
  }
}

}  // namespace quarn::value
