// Methods of JSON values, newtypes and the library kinds (bytes, byte
// buffers, paths, regular expressions, URLs, dates, big integers, decimals).
//
// PENDING: only the newtype unwrap runs in this build. The JSON accessors are
// computed over the JSON tree of the data-format library, and every other
// method forwards to the native leaf of its kind; until those leaves are
// wired in here, `library_method_available` answers false for them and
// `call_method` reports such a call as a missing member ("... (or it lands in
// a later slice)") at the member span, before counting its arguments.
#include "quarn_value/member.h"
#include "quarn_value/method_frame.h"
#include "quarn_value/update.h"

namespace quarn::value::detail {

bool library_method_available(Builtin kind) { return kind == Builtin::NewtypeValue; }

MethodResult call_library_method(MethodCall& c) {
  if (c.kind == Builtin::NewtypeValue) return newtype_value(c.recv, c.recv.as_newtype().newtype_id.view(), c.call_span);
  return unexpected(no_member_fault(c.recv, c.name, c.member_span));
}

}  // namespace quarn::value::detail
