// The member-method preflight: the `call_method` index of the registry with
// the differences of method_preflight.def.
#include "quarn_value/file_methods.h"
#include "quarn_value/member.h"
#include "quarn_value/method_table.h"

namespace quarn::value {

namespace {

// Decides by kind and spelling alone, without looking at arguments, whether a receiver has a
// method. A refused kind fails first, then the dispatch table is asked, then the extra accepted
// rows; a name that none of them knows becomes the no-member fault.
constexpr Builtin ACCEPTED[] = {
#define QUARN_PREFLIGHT_ACCEPT(kind) Builtin::kind,
#include "quarn_value/method_preflight.def"
};

constexpr std::string_view REFUSED[] = {
#define QUARN_PREFLIGHT_REFUSE(owner) owner,
#include "quarn_value/method_preflight.def"
};

bool passes(const Value& recv, std::string_view method) {
  const std::string_view kind = recv.kind();
  for (std::string_view owner : REFUSED)
    if (owner == kind) return false;
  if (detail::dispatched_method(recv.tag(), method)) return true;
  // Owner and spelling must both match, so a spelling accepted for one kind does not pass for
  // another.
  for (Builtin b : ACCEPTED) {
    const BuiltinInfo& info = builtin_info(b);
    if (info.owner == kind && info.spelling == method) return true;
  }
  return false;
}

}  // namespace

Expected<void, RtError> check_member_method(const Value& recv, std::string_view method, Span member_span) {
  if (passes(recv, method)) return {};
  return unexpected(no_member_fault(recv, method, member_span));
}

}  // namespace quarn::value
