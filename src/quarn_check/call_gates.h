// Builtin call gates: the extra check a few builtin calls get once their
// signature has been applied, for a capability no parameter type can say
// (keys, order, equality, JSON shapes) or for the explicit type argument a
// typed decode needs. A gate only reports; it never changes a call's type.
// Which gate a call gets is decided from the builtin's names here; the
// checker runs it (`ExprChecker::run_call_gate`).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "quarn_check/former.h"
#include "quarn_check/signatures.h"
#include "quarn_check/type.h"
#include "quarn_check/unify.h"
#include "quarn_syntax/ast.h"

namespace quarn::check {

struct CallGate {
  // Equality: `indexOf` looks for an element by equality. KeyUse: a `Set`
  // or `Map` method that turns its argument into a key; it reports nothing
  // (the receiver's type was judged already) but tells what a generic body
  // asks of its type parameters.
  enum class Kind : uint8_t { None, Key, Sort, SortBy, JsonEncode, JsonDecode, Compare, Equality, KeyUse };
  Kind kind = Kind::None;
  // The member or method name as written, for the messages.
  std::string_view name;
  // Sort and Equality: the element type. KeyUse: the key or element type.
  // SortBy: the key function's result, JsonEncode and Compare: the first
  // parameter, each taken from the scheme before it is applied
  // (`take_gate_template`); none when the scheme lacks the shape.
  std::optional<Type> subject;
};

// The gate of a builtin namespace member called as `ns.member(...)`.
CallGate builtin_member_gate(std::string_view ns, std::string_view member);
// The gate of a builtin method called on a receiver of the given type: the
// sorts and `indexOf`, on a receiver that is exactly an `Array`, and the
// key uses of a `Set` or `Map`.
CallGate receiver_method_gate(Type receiver, std::string_view method);
// What the gate needs from the scheme, read before the scheme is applied.
void take_gate_template(CallGate& gate, const Scheme& scheme);

// The key, sort and compare gates: they need only the solved bindings, the
// call's type and the declaration tables. `has_expected` turns the key gate
// off. Reports at `span`; true when something was reported.
bool run_type_gate(Former& former, const CallGate& gate, const Slots& bindings, Type result, bool has_expected,
                   diag::Span span);

}  // namespace quarn::check
