// Selection, argument counting and routing of builtin method calls.
#include "quarn_value/member.h"
#include "quarn_value/message.h"
#include "quarn_value/method_frame.h"
#include "quarn_value/method_table.h"
#include "quarn_value/methods.h"

namespace quarn::value {

namespace detail {

RtError count_fault(Builtin kind, size_t found, Span span) {
  const ArityRange r = arity_range(kind);
  // A fixed count is shown as one number and a range with both ends: "expected 1 argument(s)"
  // against "expected 1..2 argument(s)".
  if (r.max && *r.max == r.min)
    return fault(codes::GUARD_ARITY, cat("expected ", r.min, " argument(s), found ", found), span);
  return fault(codes::GUARD_ARITY, cat("expected ", r.min, "..", r.max.value_or(0), " argument(s), found ", found),
               span);
}

bool count_accepted(Builtin kind, size_t n) { return builtin_accepts_count(kind, n); }

}  // namespace detail

// Selects by receiver kind and method name. An unknown name is reported at the member's span, a
// wrong argument count later at the whole call's span.
Expected<Value, RtError> call_method(Value recv, std::string_view method, std::vector<Value> args, Span member_span,
                                     Span call_span) {
  const std::optional<Builtin> kind = detail::dispatched_method(recv.tag(), method);
  if (!kind) return unexpected(no_member_fault(recv, method, member_span));
  return call_method_kind(*kind, std::move(recv), method, args, member_span, call_span);
}

// `kind` must be one that fits the receiver's tag; it is not looked up again here.
Expected<Value, RtError> call_method_kind(Builtin kind, Value recv, std::string_view method, std::vector<Value>& args,
                                          Span member_span, Span call_span) {
  // A true return makes `out` the final answer and skips the count check below, so the quick path
  // must decline any call whose argument count it does not handle itself.
  if (Value out; detail::quick_collection_method(kind, recv, std::span<Value>(args), out)) return out;
  const ValueTag tag = recv.tag();
  if (!detail::count_accepted(kind, args.size())) return unexpected(detail::count_fault(kind, args.size(), call_span));
  detail::MethodCall call{kind, method, recv, args, member_span, call_span};
  switch (tag) {
    case ValueTag::Str: return detail::call_string_method(call);
    case ValueTag::Int: return detail::call_int_method(call);
    // Some and None are separate tags but share one set of Option methods.
    case ValueTag::Some:
    case ValueTag::None: return detail::call_option_method(call);
    case ValueTag::Array: return detail::call_array_method(call);
    case ValueTag::Map: return detail::call_map_method(call);
    case ValueTag::Set: return detail::call_set_method(call);
    default: return detail::call_library_method(call);
  }
}

Expected<Value, RtError> call_bound_builtin(const Value& bound, std::vector<Value> args, Span span) {
  // The receiver is asked for only on a Builtin; a null one means the builtin is not bound, which
  // callers must rule out.
  const Value* recv = bound.is(ValueTag::Builtin) ? bound.builtin_recv() : nullptr;
  if (!recv) return unexpected(detail::internal_error("call_bound_builtin needs a builtin bound to a receiver", span));
  // Goes back through the method's spelling, so selection by the receiver's kind and the count
  // check run as for a direct call. The single span serves as both member and call span.
  return call_method(*recv, builtin_info(bound.builtin_kind()).spelling, std::move(args), span, span);
}

}  // namespace quarn::value
