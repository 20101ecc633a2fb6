// The protocol bounds of a generic call: after its arguments are bound, each
// quantified variable's binding must satisfy the protocols that bound it.
#include "quarn_check/codes.h"
#include "quarn_check/expr_checker.h"
#include "quarn_diag/str_cat.h"

namespace quarn::check {

namespace {

enum class BoundVerdict : uint8_t { Satisfied, Missing, Undecided };

// Whether `t` satisfies the protocol `protocol`. The protocol bound check
// plugs in here; until it does, every answer is undecided, which is never a
// failure.
BoundVerdict bound_verdict(Type, std::string_view) { return BoundVerdict::Undecided; }

}  // namespace

// True when no bound certainly fails. Bindings still holding `?` or an
// inference variable are not judged.
bool ExprChecker::call_bounds_hold(const std::vector<std::vector<std::string>>& bounds, const Slots& bindings,
                                   diag::Span span) {
  bool hold = true;
  for (size_t i = 0; i < bounds.size() && i < bindings.size(); ++i) {
    if (bounds[i].empty() || !bindings[i] || bindings[i]->has_unknown()) continue;
    for (const std::string& protocol : bounds[i]) {
      if (bound_verdict(*bindings[i], protocol) != BoundVerdict::Missing) continue;
      former.error(codes::MISSING_PROTOCOL_CONFORMANCE,
                   diag::str_cat({"`", display(*bindings[i]), "` does not satisfy protocol bound `", protocol, "`"}),
                   span);
      hold = false;
    }
  }
  return hold;
}

}  // namespace quarn::check
